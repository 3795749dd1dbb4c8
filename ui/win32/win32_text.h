// Small helpers of the Win32 forms: their fonts and the texts of edits.
#pragma once

#include <windows.h>

#include <string>

// A font of the forms: a face at a height in pixels of a 96-dpi screen.
inline HFONT form_font_px(const wchar_t* face, int pixels_at_96, int dpi, bool bold = false) {
    return CreateFontW(-MulDiv(pixels_at_96, dpi, 96), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL,
                       FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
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
