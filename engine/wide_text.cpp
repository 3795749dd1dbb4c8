// Conversions between wide texts, UTF-16 and UTF-8, and the escapes that
// show control characters and invalid bytes on a terminal.
#include "engine/wide_text.h"

namespace {
// One character decoded from the start of a UTF-8 text.
struct utf8_char {
    char32_t code = 0;
    size_t length = 0;  // bytes; 0 when the first byte starts no valid sequence
};

// The character at the start of text, which is not empty. A sequence is
// valid when it is the shortest form of a code point up to U+10FFFF and not a
// surrogate; otherwise length is 0.
utf8_char decode_utf8(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return {lead, 1};
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        code = lead & 0x07;
    } else {
        return {};
    }
    for (size_t k = 1; k <= extra; ++k) {
        if (k >= text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
            return {};
        }
        code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    }
    const bool overlong = (extra == 2 && code < 0x800) || (extra == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return {};
    }
    return {code, extra + 1};
}

// The escape of a control character, or empty when it is none.
std::string control_escape(char32_t code) {
    switch (code) {
        case U'\n': return "\\n";
        case U'\r': return "\\r";
        case U'\t': return "\\t";
        default: break;
    }
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0)) {
        static const char digits[] = "0123456789ABCDEF";
        std::string text = "\\x";
        if (code >= 0x100) {
            return {};
        }
        text += digits[(code >> 4) & 0xF];
        text += digits[code & 0xF];
        return text;
    }
    return {};
}

void append_utf8(std::string& out, char32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
    }
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}
}  // namespace

std::string to_utf8(std::wstring_view text) {
    if constexpr (sizeof(wchar_t) == 2) {
        // Windows: wide texts are UTF-16.
        return utf16_to_utf8(std::u16string(text.begin(), text.end()));
    }
    std::string out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        append_utf8(out, static_cast<char32_t>(ch));
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, code);
    }
    return out;
}

std::wstring from_utf8(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    while (!text.empty()) {
        const utf8_char ch = decode_utf8(text);
        if (ch.length == 0) {
            // A byte that starts no character stands for one U+FFFD.
            out += L'\uFFFD';
            text.remove_prefix(1);
            continue;
        }
        if (sizeof(wchar_t) == 2 && ch.code >= 0x10000) {
            // Windows: a surrogate pair.
            out += static_cast<wchar_t>(0xD800 + ((ch.code - 0x10000) >> 10));
            out += static_cast<wchar_t>(0xDC00 + ((ch.code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<wchar_t>(ch.code);
        }
        text.remove_prefix(ch.length);
    }
    return out;
}

bool is_valid_utf8(std::string_view text) {
    while (!text.empty()) {
        const size_t length = decode_utf8(text).length;
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

std::wstring escaped_controls(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (wchar_t ch : text) {
        const std::string escape = control_escape(static_cast<char32_t>(ch));
        if (escape.empty()) {
            out += ch;
        } else {
            out.append(escape.begin(), escape.end());
        }
    }
    return out;
}

std::string escaped_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const utf8_char ch = decode_utf8(text);
        size_t length = ch.length;
        if (length == 0) {
            // A byte that starts no character: shown by its value.
            static const char digits[] = "0123456789ABCDEF";
            const auto byte = static_cast<unsigned char>(text[0]);
            out += "\\x";
            out += digits[byte >> 4];
            out += digits[byte & 0xF];
            length = 1;
        } else if (length == 1) {
            const std::string escape = control_escape(static_cast<unsigned char>(text[0]));
            out += escape.empty() ? std::string(1, text[0]) : escape;
        } else {
            // C1 controls (U+0080..U+009F) are two-byte sequences.
            const std::string escape = control_escape(ch.code);
            out += escape.empty() ? std::string(text.substr(0, length)) : escape;
        }
        text.remove_prefix(length);
    }
    return out;
}
