// The task language parser: reads a task's words into a `Ttask_mark` and
// echoes every word, with what it was taken for, to the task log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "task/task_mark.h"

// The volume-name query the parser asks about a word that may name a volume:
// true and `name` set to the volume name (ending in "/") when `path` names one,
// `name` untouched otherwise. Process-wide, like the log's line sink; it starts
// as the system's answer (`volume_name_for_mount_point`), and the tests and the
// fuzzer install their own so that parsing needs no operating system.
using volume_name_query_fn = bool (*)(const std::wstring& path, std::wstring& name);
extern volume_name_query_fn volume_name_query;

// Stores the words in the record and parses them from word 1 on (word 0 is
// the program word). 0 success, -1 parsing broke on an error, 1 the first word
// after the program word is not a command. A `word_count` outside 0 to the
// number of words is taken as the number of words.
int32_t parse_task(Ttask_mark* task, int32_t word_count, std::vector<std::wstring> words);

// Consumes the next word as one of the allowed kinds and returns the kind
// (task_code::arg_*), or writes "error: expected ..." and returns -1. Results
// are left in arg_file_name, arg_number, arg_range_end and arg_id.
int32_t read_argument(Ttask_mark* task, bool allow_number, bool allow_file, bool allow_volume,
                      bool allow_media, bool allow_range);

// Each returns the kind found, or 0 (writing nothing) when the word is not of
// that kind. `read_file_name` removes the closing quote of a quoted name from
// the word, and `read_number` with a range cuts the word at its first "-".
int32_t read_volume_id(Ttask_mark* task, std::wstring& word);
int32_t read_file_name(Ttask_mark* task, std::wstring& word);
int32_t read_number(Ttask_mark* task, std::wstring& word, bool allow_range);
