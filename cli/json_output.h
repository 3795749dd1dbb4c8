// The JSON documents that list, info and bad-runs print with --json. Field
// names are part of the tool's interface (see README.md) and stay stable.
#pragma once

#include <string>
#include <vector>

struct catalogue_row;
struct RT_P_INFO;
struct bad_mark_output;

// {"volumes": [row, ...]}: the rows `list` prints, in the same order.
std::string volumes_document(const std::vector<catalogue_row>& rows);
// {"volumes": [volume]}: the volume `info` describes, with what its lines say.
std::string info_document(const RT_P_INFO& entry);
// {"volume": ..., "runs": [{"first", "last", "count"}, ...], "bad_clusters": N}.
std::string runs_document(const std::string& volume, const bad_mark_output& found);
