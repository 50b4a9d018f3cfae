# cmake -DBUILD=<build folder> -DPREFIX=<scratch folder> -P check_install.cmake
# Installs the build into PREFIX and checks that the desktop finds the program:
# its desktop entry (which starts it by the name it is installed under) and its
# icon at every size the entry's Icon name is looked up in.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX} RESULT_VARIABLE Result
                OUTPUT_QUIET)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${Result}")
endif()
foreach(File bin/wkdownload share/applications/wkdownload.desktop share/icons/hicolor/scalable/apps/wkdownload.svg
             share/icons/hicolor/48x48/apps/wkdownload.png share/icons/hicolor/256x256/apps/wkdownload.png)
  if(NOT EXISTS ${PREFIX}/${File})
    message(FATAL_ERROR "not installed: ${File}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/wkdownload.desktop Entry)
foreach(Line "Exec=wkdownload %U" "Icon=wkdownload" "Type=Application")
  list(FIND Entry "${Line}" Found)
  if(Found LESS 0)
    message(FATAL_ERROR "the desktop entry lacks '${Line}'")
  endif()
endforeach()
find_program(Validate desktop-file-validate)
if(Validate)
  execute_process(COMMAND ${Validate} ${PREFIX}/share/applications/wkdownload.desktop RESULT_VARIABLE Result)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate refuses the entry")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
