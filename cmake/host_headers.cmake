# nlohmann-json and CLI11 are header-only. Debian installs them for the host, in /usr/include,
# beside the host's C library headers, which a cross build must never see: there they are
# reached through a copy of their own directories, and only that copy is on the include path.
# Included once at the top of a build; link the interface target host_headers to use them.
if(NOT TARGET host_headers)
  find_package(nlohmann_json 3 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  find_package(CLI11 2 CONFIG REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  add_library(host_headers INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    set(headerCopy ${PROJECT_BINARY_DIR}/host-headers)
    foreach(library IN ITEMS nlohmann_json::nlohmann_json:nlohmann CLI11::CLI11:CLI)
      string(REGEX REPLACE ":[^:]*$" "" target ${library})
      string(REGEX REPLACE "^.*:" "" directory ${library})
      get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
      find_path(source ${directory} PATHS ${includes} NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
      file(COPY ${source}/${directory} DESTINATION ${headerCopy})
      unset(source CACHE)
    endforeach()
    target_include_directories(host_headers SYSTEM INTERFACE ${headerCopy})
  else()
    target_link_libraries(host_headers INTERFACE nlohmann_json::nlohmann_json CLI11::CLI11)
  endif()
endif()
