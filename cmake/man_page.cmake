# Builds one man page: cmake -DSCDOC= -DGZIP= -DSOURCE=NAME.1.scd -DOUTPUT=NAME.1
# -DBINDIR= -DDATADIR= -P man_page.cmake. Writes OUTPUT (troff) and OUTPUT.gz
# (gzip -9n, as Debian installs man pages). The sources name /usr/bin and
# /usr/share; an install elsewhere gets its own folders written in.
file(READ "${SOURCE}" text)
string(REPLACE "/usr/share/" "${DATADIR}/" text "${text}")
string(REPLACE "/usr/bin/" "${BINDIR}/" text "${text}")
set(prepared "${OUTPUT}.scd")
file(WRITE "${prepared}" "${text}")

execute_process(COMMAND "${SCDOC}"
    INPUT_FILE "${prepared}" OUTPUT_FILE "${OUTPUT}" ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}")
    message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${error}")
endif()
execute_process(COMMAND "${GZIP}" -9nc "${OUTPUT}"
    OUTPUT_FILE "${OUTPUT}.gz" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    file(REMOVE "${OUTPUT}.gz")
    message(FATAL_ERROR "gzip failed on ${OUTPUT}")
endif()
