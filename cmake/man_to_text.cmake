# Formats the man page as plain ASCII text for the Windows zip, which has no
# man (and whose Notepad may not take the page's UTF-8 for what it is):
#   cmake -DGROFF=... -DINPUT=man/qbtool.1 -DOUTPUT=qbtool.txt -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${INPUT}
                OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "groff failed on ${INPUT}")
endif()
