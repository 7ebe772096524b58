# Read by cpack for each generator. Debian keeps its licence in doc/copyright, the archives
# carry LICENSE as it is, and an archive unpacks into one directory of its own.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENTS_ALL Unspecified debian)
else()
  set(CPACK_COMPONENTS_ALL Unspecified license)
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
