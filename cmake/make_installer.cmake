# Makes the Windows installer, run by the build as a script:
#   cmake -DWIXL=… -DMSIBUILD=… -DSTAGE=DIR -DOUTPUT=FILE.msi -DVERSION=V
#         -DSOURCE_DIR=… -P make_installer.cmake
# STAGE holds the files the package carries. wixl makes the package; msibuild
# (msitools) adds the installer's own small dialog, which wixl cannot describe:
# a welcome page with Install and Cancel, progress, and a closing page. With /qn
# none of it is shown.
foreach(needed WIXL MSIBUILD STAGE OUTPUT VERSION SOURCE_DIR)
    if(NOT DEFINED ${needed})
        message(FATAL_ERROR "make_installer.cmake needs -D${needed}=")
    endif()
endforeach()

# The uninstall entry's size, in KiB of the installed files.
set(bytes 0)
foreach(file quorvane.exe quorvane-cli.exe quorvane-cli.txt)
    file(SIZE ${STAGE}/${file} size)
    math(EXPR bytes "${bytes} + ${size}")
endforeach()
math(EXPR kib "(${bytes} + 1023) / 1024")

file(REMOVE ${OUTPUT})
execute_process(
    COMMAND ${WIXL} -a x64 -D Version=${VERSION} -D SizeKiB=${kib} -o ${OUTPUT}
        ${SOURCE_DIR}/cmake/quorvane.wxs
    WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "wixl could not make ${OUTPUT}")
endif()

set(tables ${SOURCE_DIR}/cmake/installer)
set(ui_steps
    "INSERT INTO `InstallUISequence` (`Action`, `Condition`, `Sequence`) VALUES ('WelcomeDlg', 'NOT Installed', 1230)"
    "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('ProgressDlg', 1280)"
    "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('ExitDlg', -1)"
    "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('UserExitDlg', -2)"
    "INSERT INTO `InstallUISequence` (`Action`, `Sequence`) VALUES ('FatalErrorDlg', -3)"
    "INSERT INTO `Property` (`Property`, `Value`) VALUES ('DefaultUIFont', 'Normal')")
set(arguments)
foreach(table TextStyle Dialog Control ControlCondition ControlEvent EventMapping)
    list(APPEND arguments -i ${tables}/${table}.idt)
endforeach()
foreach(step IN LISTS ui_steps)
    list(APPEND arguments -q "${step}")
endforeach()
execute_process(COMMAND ${MSIBUILD} ${OUTPUT} ${arguments} RESULT_VARIABLE failed)
if(failed)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "msibuild could not add the installer's dialog to ${OUTPUT}")
endif()
