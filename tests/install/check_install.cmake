# Installs the build tree into a staging prefix, checks what landed where, then builds and runs
# a consumer project against it.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DSAMPLE=... -DREADME=... -DGENERATOR=...
#         -DCXX_COMPILER=... [-DCXX_FLAGS=...] -DLIBDIR=... -DPROGRAMS=a;b -P check_install.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/stage)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

set(expected
  include/d88/d88_image.h include/d88/extract.h include/d88/memory_sink.h ${LIBDIR}/libd88.a
  ${LIBDIR}/libextract.a include/d88/file_system.h include/d88/disk_sectors.h ${LIBDIR}/libfilesys.a
  ${LIBDIR}/cmake/d88/d88Config.cmake ${LIBDIR}/cmake/d88/d88ConfigVersion.cmake
  ${LIBDIR}/cmake/d88/d88Targets.cmake
  share/doc/d88tools/README.md share/doc/d88tools/LICENSE)
foreach(program IN LISTS PROGRAMS)
  list(APPEND expected bin/${program} share/man/man1/${program}.1.gz)
endforeach()
# Every picture that the installed README shows, where its link points.
file(STRINGS ${README} pictureLines REGEX "!\\[[^]]*\\]\\([^)]*\\)")
if(NOT pictureLines)
  message(FATAL_ERROR "no picture found in ${README}")
endif()
foreach(line IN LISTS pictureLines)
  string(REGEX MATCHALL "!\\[[^]]*\\]\\([^)]*\\)" links "${line}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^.*\\(([^)]*)\\)$" "\\1" picture "${link}")
    list(APPEND expected share/doc/d88tools/${picture})
  endforeach()
endforeach()
foreach(file IN LISTS expected)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# Debian's own files go only into the .deb.
foreach(file IN ITEMS share/doc/d88tools/copyright share/doc/d88tools/changelog.Debian.gz)
  if(EXISTS ${prefix}/${file})
    message(FATAL_ERROR "installed although only the .deb should have it: ${file}")
  endif()
endforeach()

run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX_COMPILER} "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
execute_process(COMMAND ${WORK_DIR}/consumer/list_disks ${SAMPLE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
string(CONCAT want "SAMPLE DISK 1: HELLO   BAS at 9\nSAMPLE DISK 2: GAME        at 20\n"
       "HELLO.BAS: 512 bytes from disk 1\nREADME.TXT: 512 bytes from disk 1\n"
       "DATA.BIN: 1536 bytes from disk 1\nGAME: 512 bytes from disk 2\n"
       "disk 1: lsn, 3 entries\ndisk 2: lsn, 1 entry\n")
if(NOT status EQUAL 0 OR NOT out STREQUAL want)
  message(FATAL_ERROR "list_disks gave status ${status}:\n${out}${err}\nwanted:\n${want}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
