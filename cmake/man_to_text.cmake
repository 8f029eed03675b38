# Formats the man page as plain ASCII text for the Windows zip, which has no
# man (and whose Notepad may not take the page's UTF-8 for what it is):
#   cmake -DGROFF=... -DINPUT=man/qbtool.1 [-DWINDOWS=man/windows.roff] -DOUTPUT=qbtool.txt -P man_to_text.cmake
# WINDOWS is a section that goes in front of the synopsis, so that the text
# opens with what reads differently on Windows and the page itself stays one.
set(page ${INPUT})
if(WINDOWS)
  file(READ ${INPUT} text)
  file(READ ${WINDOWS} section)
  string(FIND "${text}" "\n.SH SYNOPSIS\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no SYNOPSIS section in ${INPUT}")
  endif()
  math(EXPR at "${at} + 1")
  string(SUBSTRING "${text}" 0 ${at} head)
  string(SUBSTRING "${text}" ${at} -1 tail)
  set(page ${OUTPUT}.roff)
  file(WRITE ${page} "${head}${section}${tail}")
endif()
execute_process(COMMAND ${GROFF} -man -Tascii -P-cbou ${page}
                OUTPUT_FILE ${OUTPUT} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "groff failed on ${page}")
endif()
