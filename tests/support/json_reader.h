// A small JSON reader of the tests' own, to check the tool's JSON documents
// without the library that wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace json_reader {

struct value {
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    bool flag = false;
    std::string text;                                    // string; number as written
    std::vector<value> items;                            // array
    std::vector<std::pair<std::string, value>> members;  // object, in document order

    // The member of an object; throws std::out_of_range when missing.
    const value& operator[](const std::string& key) const;
    bool has(const std::string& key) const;
    // A number that is an integer; throws std::invalid_argument otherwise.
    int64_t integer() const;
};

// The document, or none with `error` set (position and reason) when the text
// is not exactly one JSON value with optional white space around it.
std::optional<value> parse(const std::string& text, std::string& error);

}  // namespace json_reader
