// The desktop program on Windows: the wizard window and its progress dialog.
//
// quorvane [IMAGE...]: image files named on the command line are listed with
// the machine's volumes. Without the rights to open the machine's drives the
// volume page offers to start the program again as administrator.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <string>
#include <vector>

#include "engine/debug_output.h"
#include "engine/wide_text.h"
#include "platform/debugger_output.h"
#include "ui/core/wizard_core.h"
#include "ui/win32/wizard_window.h"
#include "volume/volume_catalogue.h"

namespace {

// An argument as the program's own command line quotes it.
std::wstring quoted(const std::wstring& argument) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

// Starts this program again through the elevation prompt with the same
// images, and waits for it while the window's messages are handled.
wizard_core::restart_result restart_elevated(wizard_window& window) {
    std::wstring program(MAX_PATH, L'\0');
    program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
    std::wstring parameters;
    for (const std::wstring& image : wizard_core::remembered_images()) {
        parameters += (parameters.empty() ? L"" : L" ") + quoted(image);
    }
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    start.fMask = SEE_MASK_NOCLOSEPROCESS;
    start.hwnd = window.handle();
    start.lpVerb = L"runas";
    start.lpFile = program.c_str();
    start.lpParameters = parameters.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&start)) {
        const DWORD error = GetLastError();
        if (error == ERROR_CANCELLED) {
            return {false, L"The restart with administrator rights was cancelled."};
        }
        return {false, L"The wizard could not be started with administrator rights (error " +
                           std::to_wstring(error) + L")."};
    }
    DWORD status = 1;
    if (start.hProcess != nullptr) {
        while (MsgWaitForMultipleObjects(1, &start.hProcess, FALSE, INFINITE, QS_ALLINPUT) ==
               WAIT_OBJECT_0 + 1) {
            window.process_messages();
        }
        GetExitCodeProcess(start.hProcess, &status);
        CloseHandle(start.hProcess);
    } else {
        status = 0;  // started through another process that is not ours to wait for
    }
    if (status != 0) {
        return {false, L"The wizard with administrator rights ended with status " +
                           std::to_wstring(status) + L"."};
    }
    return {true, L""};
}

// The images given, as absolute paths.
std::vector<std::wstring> image_arguments() {
    std::vector<std::wstring> images;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; arguments != nullptr && i < count; ++i) {
        std::wstring full(32768, L'\0');
        const DWORD length =
            GetFullPathNameW(arguments[i], static_cast<DWORD>(full.size()), full.data(), nullptr);
        full.resize(length > 0 && length < full.size() ? length : 0);
        images.push_back(full.empty() ? std::wstring(arguments[i]) : full);
    }
    LocalFree(arguments);
    return images;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_PROGRESS_CLASS | ICC_BAR_CLASSES |
                                                       ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // A windowed program has no standard error: its trace goes to the
    // system's debugger channel, where a debug-output viewer reads it.
    debug_sink = send_to_system_debugger;

    const std::vector<std::wstring> images = image_arguments();
    set_catalogue_images(images);
    wizard_core::remember_images(images);
    try {
        wizard_window window;
        window.core().restart_as_administrator = [&window] { return restart_elevated(window); };
        window.core().FormCreate();
        return window.run();
    } catch (const std::exception& error) {
        MessageBoxW(nullptr, from_utf8(error.what()).c_str(), wizard_core::product_title,
                    MB_OK | MB_ICONERROR);
    }
    return 1;
}
