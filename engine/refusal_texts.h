// What a refusal or failure means in a user's words: one sentence per tag
// (refusal_tags.h), kept in one table so that every front end shows the same
// words, and the record of a reason that carries the tag up.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/refusal_tags.h"

// The sentence of a tag filled with its value lines ("{1}" the first, "{2}"
// the second, "{*}" all of them joined by ", "); when the tag has fewer value
// lines than its sentence needs, its shorter sentence. Empty for an unknown tag.
std::string refusal_sentence(std::string_view tag, const std::vector<std::string>& values);

// Whether the tag is in the table.
bool is_refusal_tag(std::string_view tag);

// What a path given as a volume is when it cannot be one, said before any
// task text is made.
enum class unusable_path {
    none,
    folder,  // a folder that is no volume's mount point
    fifo,    // a named pipe
    socket,
    character_device,  // a character device (no disk is one here)
    name_not_utf8,     // a file name the task language cannot carry
};
// The sentence for the path (shown as given, control and invalid bytes escaped).
std::string unusable_path_sentence(unusable_path kind, const std::string& path);

// Said of a range that was refused because it holds data (the task log has
// no tag for it).
extern const char* const range_refused_sentence;

// Why a piece of work refused or failed, recorded as a value where that was
// decided (the volume opening, the boot-sector checks, the FAT engine, the
// jobs) and carried up with its result; the front ends choose the sentence
// from it, and the debug trace is written from it.
struct refusal_reason {
    refusal_reason() = default;
    refusal_reason(const char* tag_, std::vector<std::string> values_ = {},
                   std::string system_error_ = {})
        : tag(tag_), values(std::move(values_)), system_error(std::move(system_error_)) {}

    const char* tag = nullptr;  // one of refusal_tags; none when null
    // The value lines, as the trace writes them.
    std::vector<std::string> values;
    // The system's error text when a system call failed; the trace's last line.
    std::string system_error;

    bool recorded() const { return tag != nullptr; }
};
// The sentence of a recorded reason (its values, then the system's error
// text, fill the sentence); empty for none.
std::string refusal_reason_sentence(const refusal_reason& reason);

// Writes the reason to the debug output, one line each: the tag, "ERROR:" and
// the message, the value lines, the system's error text.
void trace_refusal(const refusal_reason& reason, const wchar_t* message);
// Writes the reason to the task log: ";Error " and the tag, then each value
// line after ";".
void write_logged_refusal(const refusal_reason& reason);
// A value as the trace writes a hexadecimal one: "0x%08X".
std::string trace_hex(uint32_t value);

// The reasons a task met, from which its closing sentence is chosen: the last
// one its task log named; else the last one only traced, other than the
// generic "cannot open" that closes every failed opening; else that one.
class refusal_record {
public:
    // A reason the debug trace carries.
    void traced(refusal_reason reason);
    // A reason the task log names (";Error {TAG}").
    void logged(refusal_reason reason);
    // Adds the reasons of a record kept meanwhile by a part of the work,
    // as if they came after the ones here.
    void take(const refusal_record& later);
    // The reason to say; none when nothing was recorded.
    const refusal_reason& chosen() const;
    // The reason to say from the trace alone (the task log not seen).
    const refusal_reason& traced_reason() const;

private:
    refusal_reason logged_;
    refusal_reason traced_;
    refusal_reason cannot_open_;
};
