# cmake -DWKGET=<program> -DOUT=<file> -P wkget_man.cmake
# Writes wkget's manual page (wkget --man, made from its help text) to OUT.
execute_process(COMMAND ${WKGET} --man OUTPUT_FILE ${OUT}.tmp RESULT_VARIABLE Result)
if(NOT Result EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "${WKGET} --man failed: ${Result}")
endif()
file(RENAME ${OUT}.tmp ${OUT})
