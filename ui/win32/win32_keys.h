// Keyboard helpers of the Win32 forms: access keys of the buttons, where the
// focus goes when its control is disabled, and multi-line edits that leave
// Tab, Escape and Enter to the window's dialog keys.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <string>

#include "ui/core/form_description.h"

// A button's caption with the marker of its access key, when it has one.
inline std::wstring with_access_key(const std::wstring& caption) {
    for (const form_access_key& key : button_access_keys()) {
        if (caption == key.caption) {
            std::wstring keyed = caption;
            keyed.insert(static_cast<size_t>(key.index), 1, L'&');
            return keyed;
        }
    }
    return caption;
}

// Before `target` is disabled: when it holds the focus, the focus moves to
// the next control of the tab order that takes it, or to the window itself
// when none does, so that the window's keys keep working.
inline void move_focus_off(HWND root, HWND target) {
    HWND focus = GetFocus();
    if (focus == nullptr || (focus != target && IsChild(target, focus) == FALSE)) {
        return;
    }
    HWND next = GetNextDlgTabItem(root, target, FALSE);
    SetFocus(next != nullptr && next != target ? next : root);
}

// After `target` was enabled: a focus left on the window itself (or lost
// while the window is the active one) goes to it, when it is a tab stop.
inline void take_stray_focus(HWND root, HWND target) {
    HWND focus = GetFocus();
    const bool stray = focus == root || (focus == nullptr && GetActiveWindow() == root);
    if (stray && IsWindowVisible(target) &&
        (GetWindowLongPtrW(target, GWL_STYLE) & WS_TABSTOP) != 0) {
        SetFocus(target);
    }
}

// A multi-line edit takes every key by itself: Escape would close its parent
// (a page of the wizard: the page would be destroyed) and Tab would stay in
// it. With this, Tab and Shift+Tab move on, Escape and Enter are the window's.
inline LRESULT CALLBACK dialog_keys_edit(HWND edit, UINT message, WPARAM w, LPARAM l, UINT_PTR id,
                                         DWORD_PTR) {
    if (message == WM_GETDLGCODE && l != 0) {
        const auto* key = reinterpret_cast<const MSG*>(l);
        LRESULT code = DefSubclassProc(edit, message, w, l);
        if (key->message == WM_KEYDOWN &&
            (key->wParam == VK_TAB || key->wParam == VK_ESCAPE || key->wParam == VK_RETURN)) {
            code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS | DLGC_WANTMESSAGE | DLGC_WANTTAB);
        }
        return code;
    }
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(edit, dialog_keys_edit, id);
    }
    return DefSubclassProc(edit, message, w, l);
}

inline void leave_dialog_keys(HWND edit) {
    SetWindowSubclass(edit, dialog_keys_edit, 1, 0);
}
