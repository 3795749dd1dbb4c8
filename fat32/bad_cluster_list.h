// Lists of bad clusters: runs of cluster numbers as the bad-cluster listing,
// the backup and the restore exchange them, lists of bad blocks (fixed-size
// blocks counted from the first byte of the volume, one decimal number per
// line) and their place among the clusters, and the optional steps an
// un-marking walk runs before it frees a cluster.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cluster_runs.h"
#include "engine/text_lines.h"
#include "fat32/fat_results.h"
#include "fat32/io_point.h"

// Block sizes a block list may use: a power of two from 512 to 65536 bytes.
constexpr int64_t smallest_block_size = 512;
constexpr int64_t largest_block_size = 65536;
bool block_size_usable(int64_t bytes);

// The blocks of block_size bytes that the clusters of the runs cover, in
// ascending runs (a block shared by two clusters of different runs appears
// once). Runs must be ascending and within the volume's clusters.
std::vector<block_run> blocks_of_clusters(const std::vector<cluster_run>& runs,
                                          const cluster_geometry& geometry, int64_t block_size);

// Where one block lies: its sectors, the clusters it touches (none when
// first_cluster > last_cluster), and whether some of its sectors lie before
// cluster 2 (boot sector, reserved sectors, FAT) or after the last cluster.
struct block_place {
    int64_t first_sector = 0;
    int64_t last_sector = 0;
    int64_t first_cluster = 0;
    int64_t last_cluster = -1;
    bool before_clusters = false;
    bool past_clusters = false;
};
block_place place_of_block(int64_t block, const cluster_geometry& geometry, int64_t block_size);

// Reads a block list line by line as its bytes arrive: one decimal block
// number per line, blanks around it allowed, blank lines skipped; LF, CR LF
// and CR end lines, a UTF-8 byte-order mark at the start is skipped. Memory
// holds one line and the runs of consecutive blocks listed, not the text. The
// blocks come back as ascending runs, each block once. False, with
// "line N: reason" in error(), at the first other line, at a number whose
// byte offset does not fit 63 bits, or at a line longer than
// text_line_limit (reading stops there). Control bytes of a line quoted in
// the reason are escaped.
class block_list_reader {
public:
    explicit block_list_reader(int64_t block_size);
    block_list_reader(const block_list_reader&) = delete;
    block_list_reader& operator=(const block_list_reader&) = delete;

    // The next piece of the file; false: stop reading, error() says why.
    bool feed(std::string_view bytes);
    // After the last piece: the runs of listed blocks, or false.
    bool finish(std::vector<block_run>& blocks);
    const std::string& error() const { return error_; }

private:
    bool take(std::string_view line, int64_t number);

    line_splitter lines_;
    int64_t highest_;
    std::vector<block_run> runs_;
    std::string error_;
};

// The whole text at once, as block_list_reader reads it.
bool parse_block_list(std::string_view text, int64_t block_size, std::vector<block_run>& blocks,
                      std::string& error);

// Why a listed cluster kept its entry when the list was marked bad.
enum class listed_refusal {
    outside,     // the volume has no such cluster
    holds_data,  // an entry of either FAT copy says it holds data
    referenced,  // free in both copies, but the file system refers to it
};

// Receives each listed cluster (or, for outside, each run of them) that
// keeps its entry, as the marking walk meets it.
class listed_refusals {
public:
    virtual void refused(int64_t first, int64_t last, listed_refusal why) = 0;

protected:
    ~listed_refusals() = default;
};

// What marking a list bad did: clusters marked now, clusters whose mark was
// there in both copies already, clusters that kept their entry.
struct listed_marking {
    int64_t marked = 0;
    int64_t already = 0;
    int64_t refused = 0;
};

// What the caller of an un-marking adds to the walk. Both steps run only for
// a cluster that is about to be freed: marked bad and referred to by nothing.
class unmark_steps {
public:
    // Once, before the first such cluster is tested or freed: 0 goes on; any
    // other value ends the walk with that result before anything is freed.
    virtual int32_t before_freeing() = 0;
    // Whether the walk tests clusters (the count line then tells the failures).
    virtual bool tests_clusters() const = 0;
    // Decides whether the cluster may be freed: 0 yes; 1 no, it keeps its bad
    // mark (the step has written the log line); -5 the task was cancelled.
    // holds_data: one FAT copy says the cluster holds data (the other one
    // marks it bad), so the cluster must not be written.
    virtual int32_t test(int64_t cluster, bool holds_data) = 0;

protected:
    ~unmark_steps() = default;
};
