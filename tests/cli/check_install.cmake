# cmake -DBUILD=<build folder> -DPREFIX=<scratch folder> -P check_install.cmake
# Installs the build into PREFIX and checks that wkget and its manual page are
# where a shell and man look, that the installed program runs, and that the page is
# the one it writes from its help text and reads without roff warnings.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE Result
                OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${Result}")
endif()
foreach(File bin/wkget share/man/man1/wkget.1)
  if(NOT EXISTS ${PREFIX}/${File})
    message(FATAL_ERROR "not installed: ${File}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/wkget --man OUTPUT_VARIABLE Page RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the installed wkget --man failed: ${Result}")
endif()
file(READ ${PREFIX}/share/man/man1/wkget.1 Installed)
if(NOT Page STREQUAL Installed)
  message(FATAL_ERROR "the installed page is not the one wkget writes from its help text")
endif()
find_program(Groff groff)
if(Groff)
  execute_process(COMMAND ${Groff} -man -ww -z ${PREFIX}/share/man/man1/wkget.1 ERROR_VARIABLE Warnings
                  RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0 OR NOT Warnings STREQUAL "")
    message(FATAL_ERROR "groff warns about the page: ${Warnings}")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
