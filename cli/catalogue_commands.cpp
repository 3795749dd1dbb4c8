// quorvane-cli list and info: the volume list and the information of one
// volume, as the wizard's volume pages show them.
#include <algorithm>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "cli/task_running.h"
#include "cli/verb_options.h"
#include "engine/debug_output.h"
#include "engine/task_log.h"
#include "engine/wide_text.h"
#include "engine/refusal_texts.h"
#include "platform/block_device.h"
#include "platform/debugger_output.h"
#include "platform/path_separator.h"
#include "platform/volume_management.h"
#include "platform/volume_name.h"
#include "volume/catalogue_rows.h"
#include "volume/entry_texts.h"
#include "volume/volume_catalogue.h"

namespace {

int32_t drop_line(const char16_t*, int32_t) {
    return 0;
}
// Without the log, the catalogue's debug lines reach the system's debugger
// channel only.
void debug_to_system_only(const wchar_t* text) {
    send_to_system_debugger(text);
}

// A line of text output: control characters (ESC, line feeds in a label) are
// shown escaped, so that a line stays one line and the terminal obeys none.
void print_line(const std::wstring& line) {
    std::string text = to_utf8(escaped_controls(line));
    text += '\n';
    put_output(text);
}

// Lists the catalogue as the wizard does (at most 20 entries). The catalogue's
// lines reach the task log only when show_log is set.
int run_listing(bool show_log) {
    line_sink_fn saved_sink = line_sink;
    debug_sink_fn saved_debug = debug_sink;
    if (!show_log) {
        line_sink = drop_line;
        debug_sink = debug_to_system_only;
    }
    // Listing only reads: a volume the user cannot write is shown too.
    set_catalogue_takes_read_only(true);
    volume_catalogue[0].selected = -1;
    volume_catalogue[0].limit = 20;
    volume_catalogue[0].count = 0;
    int result = list_volumes(volume_catalogue);
    std::fflush(stdout);
    line_sink = saved_sink;
    debug_sink = saved_debug;
    return result;
}

// The volumes the list's limit left out, said on standard error after the
// list, so that a cut list never passes for the whole machine.
void say_left_out() {
    int left_out = 0;
    std::string limit;
    for (const catalogue_skip& skip : catalogue_skips()) {
        if (skip.tag == catalogue_full_tag) {
            ++left_out;
            limit = skip.values.empty() ? std::string() : skip.values.front();
        }
    }
    if (left_out == 0) {
        return;
    }
    const std::string line = std::to_string(left_out) +
                             (left_out == 1 ? " more volume was" : " more volumes were") +
                             " left out: " + refusal_sentence(catalogue_full_tag, {limit}) + ".\n";
    std::fputs(line.c_str(), stderr);
}

std::wstring without_trailing_slash(std::wstring path) {
    if (path.size() > 1 && (path.back() == L'/' || path.back() == path_separator)) {
        path.pop_back();
    }
    return path;
}

// The table of the list: its header, then one line per catalogue row.
std::vector<std::vector<std::wstring>> list_table() {
    std::vector<std::vector<std::wstring>> table;
    table.push_back(
        {L"Root", L"Label", L"File system", L"Serial number", L"Physical location", L"Guid"});
    for (const catalogue_row& row : catalogue_rows(volume_catalogue)) {
        table.push_back({row.root_directory, row.label, row.file_system, row.serial_text,
                         row.location_text, row.volume_name});
    }
    return table;
}

void put_text(const std::string& text) {
    put_output(text);
}

void print_table(std::vector<std::vector<std::wstring>> rows) {
    for (auto& row : rows) {
        for (std::wstring& cell : row) {
            cell = escaped_controls(cell);
        }
    }
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (size_t column = 0; column < row.size(); ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    for (const auto& row : rows) {
        std::wstring line;
        for (size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) {
                line.append(widths[column] - row[column].size() + 2, L' ');
            }
        }
        print_line(line);
    }
}

// The catalogue index of the entry a volume argument names: by volume name
// (device, image or mount path) or by root directory; -1 when none.
int32_t find_entry(const std::wstring& volume) {
    std::wstring name;
    wchar_t buffer[candidate_name_length];
    if (volume_name_for_candidate(volume.c_str(), buffer, candidate_name_length)) {
        name = buffer;
    }
    const std::wstring root = without_trailing_slash(volume);
    for (uint32_t i = 0; i < volume_catalogue[0].count && i < volume_catalogue_capacity; ++i) {
        const RT_P_INFO& entry = volume_catalogue[i];
        if ((!name.empty() && entry.volume_name == name) ||
            without_trailing_slash(entry.root_directory) == root) {
            return static_cast<int32_t>(i);
        }
    }
    // Another spelling of a listed name, as the task parser takes it (on
    // Windows a drive letter in either case, or the list's own "\\.\X:\").
    std::wstring spelled;
    if (volume_name_for_mount_point(volume, spelled) && spelled != name) {
        for (uint32_t i = 0; i < volume_catalogue[0].count && i < volume_catalogue_capacity; ++i) {
            const RT_P_INFO& entry = volume_catalogue[i];
            if (entry.volume_name == spelled || entry.root_directory == spelled) {
                return static_cast<int32_t>(i);
            }
        }
    }
    return -1;
}

}  // namespace

void add_catalogue_commands(CLI::App& app) {
    struct list_options {
        bool show_log = false;
        bool json = false;
        std::vector<std::string> images;
    };
    auto list_state = std::make_shared<list_options>();
    CLI::App* list =
        app.add_subcommand("list",
                           "List the volumes, and the image files given, as the wizard does");
    list->add_flag("--log", list_state->show_log, "Also print the catalogue's log lines");
    list->add_flag("--json", list_state->json,
                   "Print one JSON document instead of the table: {\"volumes\": [...]}, one "
                   "object per row (fields in README)");
    list->add_option("IMAGE", list_state->images,
                     "Disk image files to list after the devices (a partitioned image as its "
                     "partitions, IMAGE@N)");
    list->callback([list_state] {
        // An image that is missing or can be no volume is said, each in its
        // line, and nothing is listed.
        bool usable = true;
        for (const auto& image : list_state->images) {
            if (const unusable_path kind = unusable_volume_path(image);
                kind != unusable_path::none) {
                say_refusal(unusable_path_sentence(kind, image));
                usable = false;
            } else if (const system_failure error = path_open_error(image); error.failed()) {
                say_refusal(escaped_bytes(image) + ": " + error.text);
                usable = false;
            }
        }
        if (!usable) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        std::vector<std::wstring> images;
        for (const auto& image : list_state->images) {
            images.push_back(from_utf8(image));
        }
        set_catalogue_images(images);
        int result = run_listing(list_state->show_log);
        if (result != 0 && !list_state->show_log) {
            std::fputs("No volumes found!\n", stderr);
        }
        if (list_state->json) {
            put_text(volumes_document(catalogue_rows(volume_catalogue)));
        } else {
            print_table(list_table());
        }
        std::fflush(stdout);
        say_left_out();
        cli_exit_status = result == 0 ? 0 : 1;
    });

    struct info_options {
        bool show_log = false;
        bool json = false;
        std::string volume;
    };
    auto info_state = std::make_shared<info_options>();
    CLI::App* info =
        app.add_subcommand("info", std::string("Show the information of a FAT32 volume: ") +
                                       volume_kinds_help);
    info->add_flag("--log", info_state->show_log, "Also print the catalogue's log lines");
    info->add_flag("--json", info_state->json,
                   "Print one JSON document instead of the lines: {\"volumes\": [...]} with "
                   "the one volume (fields in README)");
    info->add_option("VOLUME", info_state->volume, volume_argument_help)->required();
    info->callback([info_state] {
        if (!volume_argument_usable(info_state->volume)) {
            cli_exit_status = unusable_volume_status;
            return;
        }
        std::wstring volume = from_utf8(info_state->volume);
        std::vector<std::wstring> images;
        if (is_image_file(volume)) {
            images.push_back(volume);
        }
        set_catalogue_images(images);
        run_listing(info_state->show_log);
        // Only a FAT32 volume can be selected, as on the wizard's list page;
        // of another, what it holds is said.
        int32_t index = find_entry(volume);
        if (index >= 0 && volume_catalogue[index].file_system != L"FAT32") {
            const std::wstring& held = volume_catalogue[index].file_system;
            say_refusal(held.empty() ? refusal_sentence(refusal_tags::volume_unknown_file_system,
                                                        {escaped_bytes(info_state->volume)})
                                     : refusal_sentence(refusal_tags::volume_not_fat32,
                                                        {escaped_bytes(info_state->volume),
                                                         to_utf8(escaped_controls(held))}));
            index = -1;
        } else if (index < 0 && !images.empty()) {
            say_refusal(refusal_sentence(refusal_tags::volume_unknown_file_system,
                                         {escaped_bytes(info_state->volume)}));
        }
        volume_catalogue[0].selected = index;
        if (index < 0) {
            if (info_state->json) {
                std::fputs("You must select volume!\n", stderr);
                put_text(volumes_document({}));
            } else {
                print_line(L"You must select volume!");
            }
            cli_exit_status = 1;
        } else if (info_state->json) {
            RT_P_INFO& entry = volume_catalogue[index];
            fill_entry_texts(entry);
            put_text(info_document(entry));
            cli_exit_status = 0;
        } else {
            RT_P_INFO& entry = volume_catalogue[index];
            fill_entry_texts(entry);
            for (const auto& line : information_lines(entry)) {
                print_line(line);
            }
            if (entry.read_only) {
                print_line(L"Access: read-only");
            }
            cli_exit_status = 0;
        }
        std::fflush(stdout);
    });
}
