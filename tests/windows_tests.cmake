# The test programs of the Windows build, run under Wine by CTest: those that
# need no Linux tool or kernel interface (no mkfs.fat or mcopy by shell, no loop
# devices, no sysfs or procfs trees, no FUSE). The rest stay Linux tests.
set(windows_test_programs
    test_command_line_split
    test_wide_text
    test_progress
    test_refusal_texts
    test_task_log
    test_task_check
    test_fat32_fat_access
    test_fat32_marking
    test_fat32_references
    # On image files made in process (fat_image::make builds them without
    # mkfs.fat in the Windows build).
    test_task_runner_threads
    test_fat32_mount
    test_raw_volume
)
set(test_sources)
foreach(name ${windows_test_programs})
    list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()
set(support_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/support/log_capture.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/memory_volume.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/support/fat_image.cpp)

# The Windows platform's own tests.
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_windows_platform.cpp)
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_system_split.cpp)
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_debugger_output.cpp)
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_windows_backup_path.cpp)
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_windows_label.cpp)

# The platform reading replies shaped as Windows gives them: a drive answered
# in the system's place (answering_drive) over a small file as its medium.
add_library(quorvane_answering_drive STATIC ${CMAKE_CURRENT_SOURCE_DIR}/windows/answering_drive.cpp)
target_link_libraries(quorvane_answering_drive PUBLIC quorvane_platform)
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_system_answers.cpp)
cmake_language(DEFER CALL target_link_libraries test_system_answers PRIVATE
    quorvane_answering_drive)
# The wizard's core un-marking drive X: so answered.
list(APPEND test_sources ${CMAKE_CURRENT_SOURCE_DIR}/windows/test_wizard_answered_drive.cpp)
cmake_language(DEFER CALL target_link_libraries test_wizard_answered_drive PRIVATE
    quorvane_answering_drive quorvane_wizard_core)

# quorvane-cli's own code with drive X: answered in the system's place: the
# same sources, its main renamed so that the test program's main installs
# the answers first. Built for the tests only; never installed or packed.
file(GLOB answered_cli_sources ${CMAKE_SOURCE_DIR}/cli/*.cpp)
list(REMOVE_ITEM answered_cli_sources ${CMAKE_SOURCE_DIR}/cli/main.cpp)
add_library(answered_cli_main OBJECT ${CMAKE_SOURCE_DIR}/cli/main.cpp)
target_compile_definitions(answered_cli_main PRIVATE main=quorvane_cli_main
    QUORVANE_VERSION="${PROJECT_VERSION}")
target_link_libraries(answered_cli_main PRIVATE quorvane_task CLI11::CLI11
    nlohmann_json::nlohmann_json)
add_executable(answered_cli ${CMAKE_CURRENT_SOURCE_DIR}/windows/answered_cli.cpp
    ${answered_cli_sources} $<TARGET_OBJECTS:answered_cli_main>)
target_compile_definitions(answered_cli PRIVATE QUORVANE_VERSION="${PROJECT_VERSION}")
target_link_libraries(answered_cli PRIVATE quorvane_answering_drive quorvane_task CLI11::CLI11
    nlohmann_json::nlohmann_json)
add_test(NAME answered_drive
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/answered_drive.sh $<TARGET_FILE:answered_cli>)
set_tests_properties(answered_drive PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")

# quorvane-cli.exe under Wine against a Linux build's quorvane-cli on copies
# of the same mkfs.fat images (needs dosfstools, mtools and python3 here).
set(QUORVANE_LINUX_CLI "" CACHE FILEPATH "A Linux build's quorvane-cli to compare unmark runs with")
if(QUORVANE_LINUX_CLI)
    add_test(NAME unmark_matches_linux
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/unmark_matches_linux.sh
            $<TARGET_FILE:quorvane-cli> ${QUORVANE_LINUX_CLI} $<TARGET_FILE:answered_cli>)
    set_tests_properties(unmark_matches_linux PROPERTIES LABELS unit TIMEOUT 300
        ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()

# quorvane-cli.exe on an image whose path passes 260 characters, and a backup
# FILE with a 250-character name.
add_test(NAME long_path
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/long_path.sh $<TARGET_FILE:quorvane-cli>)
set_tests_properties(long_path PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")

# quorvane-cli.exe on a drive letter mapped to a loop device in the prefix
# (needs root, losetup, dosfstools, mtools and python3; skipped otherwise).
add_test(NAME drive_letter_loop
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/drive_letter_loop.sh
        $<TARGET_FILE:quorvane-cli>)
set_tests_properties(drive_letter_loop PROPERTIES LABELS unit TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
# quorvane-cli.exe backup to a file another program holds open (hold_file.exe
# holds it), to device names, and an un-marking without LOCALAPPDATA.
add_executable(hold_file ${CMAKE_CURRENT_SOURCE_DIR}/windows/hold_file.cpp)
target_link_options(hold_file PRIVATE -municode)
add_test(NAME backup_targets
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/backup_targets.sh
        $<TARGET_FILE:quorvane-cli> $<TARGET_FILE:hold_file>)
set_tests_properties(backup_targets PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")

# The help texts and the manual of the Windows build describe Windows.
add_test(NAME help_texts
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/help_texts.sh
        $<TARGET_FILE:quorvane-cli> ${CMAKE_BINARY_DIR}/quorvane-cli.txt)
set_tests_properties(help_texts PROPERTIES LABELS unit TIMEOUT 300
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
# The wizard core's programs with their recording views. The pages' images
# are made here by mkfs.fat before the run and copied by each test.
list(APPEND test_sources
    ${CMAKE_CURRENT_SOURCE_DIR}/test_wizard_core_pages.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/test_wizard_core_dialog.cpp)
list(APPEND support_sources ${CMAKE_CURRENT_SOURCE_DIR}/support/fat_image.cpp)
set(wizard_core_images ${CMAKE_BINARY_DIR}/wizard-core-images)
add_test(NAME wizard_core_images
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_wizard_images.sh ${wizard_core_images})
set_tests_properties(wizard_core_images PROPERTIES FIXTURES_SETUP wizard_core_images)
# The immutable image is freed again after the run, so the build tree can be removed.
add_test(NAME wizard_core_images_unlocked
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_wizard_images.sh ${wizard_core_images}
        --unlock)
set_tests_properties(wizard_core_images_unlocked PROPERTIES FIXTURES_CLEANUP wizard_core_images)
# The programs' own tests are added after this file is read.
cmake_language(DEFER CALL set_tests_properties test_wizard_core_pages PROPERTIES
    FIXTURES_REQUIRED wizard_core_images
    ENVIRONMENT "QUORVANE_WIZARD_IMAGES=${wizard_core_images}")

# quorvane.exe walked with xdotool on a virtual X display (Xvfb, openbox);
# skipped where no X server can be started.
add_test(NAME wizard_gui_unmark
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wizard_gui.sh $<TARGET_FILE:quorvane>)
set_tests_properties(wizard_gui_unmark PROPERTIES LABELS unit TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")

# quorvane.exe walked by keyboard alone, to the finished dialog (closed by
# Enter, by Escape in its log, by the frame) and out.
add_test(NAME wizard_gui_keyboard
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/wizard_keyboard.sh $<TARGET_FILE:quorvane>)
set_tests_properties(wizard_gui_keyboard PROPERTIES LABELS unit TIMEOUT 300 SKIP_RETURN_CODE 77
    RESOURCE_LOCK virtual_display RUN_SERIAL TRUE
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")

# The installer under Wine: its dialog walked by keyboard, a silent install,
# the uninstall entry, both programs started, the uninstall.
if(QUORVANE_MSI)
    add_test(NAME windows_installer
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/windows/installer.sh ${QUORVANE_MSI}
            ${PROJECT_VERSION})
    set_tests_properties(windows_installer PROPERTIES LABELS unit TIMEOUT 300
        RESOURCE_LOCK virtual_display ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()
# The wizard lists the prefix's drives when it starts: it must not meet the
# drive that drive_letter_loop maps to a loop device for a while.
set_tests_properties(wizard_gui_unmark drive_letter_loop PROPERTIES RESOURCE_LOCK virtual_display)
# Under a parallel load of other Wine programs the wizard's window failed to
# appear within two minutes (the walk and the installer's start, once each);
# the tests that open the wizard's window run alone.
set_tests_properties(wizard_gui_unmark PROPERTIES RUN_SERIAL TRUE)
# The drive letter is seen only by a Wine server started after it was
# mapped: that test too runs alone, and waits for the running server to end.
set_tests_properties(drive_letter_loop PROPERTIES RUN_SERIAL TRUE)
if(QUORVANE_MSI)
    set_tests_properties(windows_installer PROPERTIES RUN_SERIAL TRUE)
endif()
