// Small helpers of the Win32 forms: their fonts and the texts of edits.
#pragma once

#include <windows.h>

#include <string>

// A font of the forms: a face at a height in pixels of a 96-dpi screen.
inline HFONT form_font_px(const wchar_t* face, int pixels_at_96, int dpi, bool bold = false) {
    return CreateFontW(-MulDiv(pixels_at_96, dpi, 96), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE,
                       FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Tahoma 8 point is 11 pixels high on a 96-dpi screen.
inline HFONT form_font_pt(const wchar_t* face, int points, int dpi) {
    return form_font_px(face, MulDiv(points, 96, 72), dpi, false);
}

// An edit control breaks lines at CR LF only.
inline std::wstring with_crlf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) {
            out += L'\r';
        }
        out += text[i];
    }
    return out;
}

// Adds a line at the end of a multi-line edit.
inline void append_memo_line(HWND edit, const std::wstring& line) {
    const int length = GetWindowTextLengthW(edit);
    const std::wstring added = (length > 0 ? L"\r\n" : L"") + with_crlf(line);
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

// Moves and sizes every control below a window for another screen density,
// and gives each the font of the new density that stands for its old one.
struct rescale_job {
    int from_dpi;
    int to_dpi;
    const HFONT* old_fonts;
    const HFONT* new_fonts;
    int font_count;
};

inline BOOL CALLBACK rescale_child(HWND child, LPARAM data) {
    const auto& job = *reinterpret_cast<const rescale_job*>(data);
    RECT at;
    GetWindowRect(child, &at);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&at), 2);
    auto scaled = [&job](LONG value) { return MulDiv(value, job.to_dpi, job.from_dpi); };
    SetWindowPos(child, nullptr, scaled(at.left), scaled(at.top), scaled(at.right - at.left),
                 scaled(at.bottom - at.top), SWP_NOZORDER | SWP_NOACTIVATE);
    const auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    for (int i = 0; i < job.font_count; ++i) {
        if (font == job.old_fonts[i]) {
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(job.new_fonts[i]), TRUE);
        }
    }
    return TRUE;
}

inline void rescale_children(HWND parent, const rescale_job& job) {
    EnumChildWindows(parent, rescale_child, reinterpret_cast<LPARAM>(&job));
}
