# Renders a man page as the plain-text manual shipped for Windows:
# cmake -DSCDOC= -DGROFF= -DSOURCE=NAME.1.scd -DOUTPUT=NAME.txt -P manual_text.cmake.
# scdoc makes the troff page, groff lays it out as plain ASCII (no bold,
# underline or colour escapes), and the lines end in CR LF, as Notepad and
# every Windows editor read them.
execute_process(COMMAND "${SCDOC}"
    INPUT_FILE "${SOURCE}" OUTPUT_VARIABLE troff ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${error}")
endif()
set(page "${OUTPUT}.man")
file(WRITE "${page}" "${troff}")
execute_process(COMMAND "${GROFF}" -t -man -Tascii -P-bcou -rLL=78n -rHY=0 "${page}"
    OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
file(REMOVE "${page}")
if(NOT result EQUAL 0 OR text STREQUAL "")
    message(FATAL_ERROR "groff failed on ${SOURCE}: ${error}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
