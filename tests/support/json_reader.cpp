/*
 * Parses JSON text by recursive descent into json_reader::value trees, for tests that check
 * documents on their own terms. One reader walks the text with a single cursor, `at`. Each parsing
 * method consumes what it recognises and returns false on the first problem. The first failure's
 * position and reason are kept and handed back by parse(). Strings are decoded into UTF-8. Numbers
 * are kept exactly as written and only turned into integers on request by value::integer().
 */
#include "tests/support/json_reader.h"

#include <cstring>
#include <stdexcept>

namespace json_reader {

namespace {

// Borrows the text by reference, so the string passed to parse() must outlive the reader; `at`
// only moves forward.
struct reader {
    const std::string& text;
    size_t at = 0;
    std::string error;

    // Keeps only the first message, so the innermost failure's position survives the false returns
    // that carry it up the recursion. Always returns false, so callers can write `return
    // fail(...)`.
    bool fail(const char* reason) {
        if (error.empty()) {
            error = "at " + std::to_string(at) + ": " + reason;
        }
        return false;
    }
    void skip_space() {
        // Only the four JSON white-space characters are skipped; strchr's match on the terminating
        // NUL cannot happen because a NUL byte in the text is never tested against it here... the
        // loop stops only at the four listed characters or the end.
        while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr) {
            ++at;
        }
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        // compare clamps the count at the end of the text, so a truncated word such as "tru"
        // compares unequal and fails instead of reading past the end.
        if (text.compare(at, n, word) != 0) {
            return fail("unknown word");
        }
        at += n;
        return true;
    }
    // Encodes one code point as 1 to 4 bytes by its range, e.g. 0xE9 becomes 0xC3 0xA9:
    // 0xC0|(0xE9>>6) and 0x80|(0xE9&0x3F).
    static void put_utf8(std::string& out, uint32_t code) {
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
    // Consumes exactly four characters and builds the value four bits at a time. It fails before
    // reading anything when fewer than four remain.
    bool hex4(uint32_t& code) {
        if (at + 4 > text.size()) {
            return fail("short \\u escape");
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                code |= static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                code |= static_cast<uint32_t>(c - 'A' + 10);
            } else {
                return fail("bad \\u escape");
            }
        }
        return true;
    }
    bool string(std::string& out) {
        // Precondition: `at` is on the opening quote. The closing quote is consumed, and the
        // decoded text is appended to `out`.
        ++at;  // the opening quote
        while (at < text.size()) {
            const char c = text[at++];
            if (c == '"') {
                return true;
            }
            // Raw bytes of 0x80 and above pass through untouched, so invalid UTF-8 inside a string
            // is copied as it is.
            if (static_cast<unsigned char>(c) < 0x20) {
                return fail("control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            // A backslash as the last character leaves the loop and is reported as an unterminated
            // string.
            if (at >= text.size()) {
                break;
            }
            const char e = text[at++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t code = 0;
                    if (!hex4(code)) {
                        return false;
                    }
                    if (code >= 0xD800 && code < 0xDC00) {
                        uint32_t low = 0;
                        if (text.compare(at, 2, "\\u") != 0) {
                            return fail("lone surrogate");
                        }
                        at += 2;
                        if (!hex4(low) || low < 0xDC00 || low >= 0xE000) {
                            return fail("bad surrogate pair");
                        }
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, code);
                    break;
                }
                default: return fail("unknown escape");
            }
        }
        return fail("unterminated string");
    }
    // Precondition: `at` is inside the text, which any() has checked. The grammar is an optional
    // minus, digits, an optional fraction and an optional exponent. The matched span, e.g.
    // "-12.5e+3", is stored verbatim.
    bool number(value& out) {
        const size_t start = at;
        if (text[at] == '-') {
            ++at;
        }
        // Consumes a run of decimal digits and reports whether at least one was found.
        auto digits = [this] {
            const size_t first = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                ++at;
            }
            return at > first;
        };
        if (!digits()) {
            return fail("number without digits");
        }
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (!digits()) {
                return fail("fraction without digits");
            }
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
                ++at;
            }
            if (!digits()) {
                return fail("exponent without digits");
            }
        }
        out.kind = value::number;
        out.text = text.substr(start, at - start);
        return true;
    }
    bool any(value& out, int depth) {
        // Bounds recursion. The top value has depth 0, and a value nested at depth 65 or more is
        // refused.
        if (depth > 64) {
            return fail("nested too deep");
        }
        skip_space();
        if (at >= text.size()) {
            return fail("value expected");
        }
        const char c = text[at];
        if (c == 'n') {
            out.kind = value::null;
            return literal("null");
        }
        if (c == 't' || c == 'f') {
            out.kind = value::boolean;
            out.flag = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == '"') {
            out.kind = value::string;
            return string(out.text);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return number(out);
        }
        if (c == '[') {
            out.kind = value::array;
            ++at;
            skip_space();
            // White space between the brackets still counts as an empty array.
            if (at < text.size() && text[at] == ']') {
                ++at;
                return true;
            }
            while (true) {
                value item;
                if (!any(item, depth + 1)) {
                    return false;
                }
                out.items.push_back(std::move(item));
                skip_space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                } else if (at < text.size() && text[at] == ']') {
                    ++at;
                    return true;
                } else {
                    return fail("',' or ']' expected");
                }
            }
        }
        if (c == '{') {
            out.kind = value::object;
            ++at;
            skip_space();
            if (at < text.size() && text[at] == '}') {
                ++at;
                return true;
            }
            while (true) {
                skip_space();
                if (at >= text.size() || text[at] != '"') {
                    return fail("member name expected");
                }
                std::string key;
                if (!string(key)) {
                    return false;
                }
                skip_space();
                if (at >= text.size() || text[at] != ':') {
                    return fail("':' expected");
                }
                ++at;
                value member;
                if (!any(member, depth + 1)) {
                    return false;
                }
                // The duplicate check runs after the member's value has been parsed, so the
                // reported position is just past that value. It is linear per member, so quadratic
                // in the member count.
                for (const auto& [name, unused] : out.members) {
                    if (name == key) {
                        return fail("member named twice");
                    }
                }
                out.members.emplace_back(std::move(key), std::move(member));
                skip_space();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                } else if (at < text.size() && text[at] == '}') {
                    ++at;
                    return true;
                } else {
                    return fail("',' or '}' expected");
                }
            }
        }
        return fail("value expected");
    }
};

}  // namespace

// Linear search in document order; parsing guarantees names are unique, so the first match is the
// only one.
const value& value::operator[](const std::string& key) const {
    for (const auto& [name, member] : members) {
        if (name == key) {
            return member;
        }
    }
    throw std::out_of_range("no member " + key);
}

bool value::has(const std::string& key) const {
    for (const auto& member : members) {
        if (member.first == key) {
            return true;
        }
    }
    return false;
}

// Refuses non-numbers and any text with a fraction or exponent. std::stoll throws
// std::out_of_range for values outside int64_t.
int64_t value::integer() const {
    if (kind != number || text.find_first_of(".eE") != std::string::npos) {
        throw std::invalid_argument("not an integer: " + text);
    }
    return std::stoll(text);
}

// The whole text must be exactly one value. Leading space is skipped by any() and trailing space
// below.
std::optional<value> parse(const std::string& text, std::string& error) {
    reader r{text, 0, {}};
    value out;
    if (!r.any(out, 0)) {
        error = r.error;
        return std::nullopt;
    }
    r.skip_space();
    // Text after the value gets its own message; the reader's error stays empty in this case.
    if (r.at != text.size()) {
        error = "at " + std::to_string(r.at) + ": text after the value";
        return std::nullopt;
    }
    return out;
}

}  // namespace json_reader
