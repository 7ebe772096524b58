# Cross build for Windows with Debian's mingw-w64 (x86_64).
set(MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
