# Formats the man page as plain text for the Windows zip, which has no man:
#   cmake -DGROFF=... -DINPUT=man/qbtool.1 -DOUTPUT=qbtool.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tutf8 -P-cbou ${INPUT}
                OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "groff failed on ${INPUT}")
endif()
