#!/usr/bin/env python3
"""Prices the commands a run sent to a volume the way a flash card would.

Each command costs a latency plus its bytes over the bandwidth; a write
programs every flash page it touches, whole. The commands come from an strace
record (-f -y) of the run: every pread64/pwrite64 (and vector form) on a
descriptor of the image file is one command to the medium.

    card_model.py price --trace T --image IMG --before B --after A \
        --reserved R --per-fat N --case NAME      # one JSON line
    card_model.py table FILE...                     # the table of JSON lines

The floor for the same changes: both FAT copies read once in 1 MiB commands,
the changed sectors of each copy written by the best plan of write commands
(a gap between two changed sectors is written too where that costs less than
a new command), and the two writes of the FSInfo sector.
"""
import argparse
import json
import re
import sys

SECTOR = 512
MIB = 1024 * 1024

# Latency of a command in seconds and bandwidth in bytes a second.
PROFILES = {
    # Class figures of an A1 microSD card.
    "A1 microSD": {"read_latency": 0.0005, "read_bw": 40e6,
                   "write_latency": 0.002, "write_bw": 15e6, "page": 4096},
    # A cheap USB stick. Its makers publish write figures only; the read
    # figures are a guess from the same class: 1 ms a command, 25 MB/s.
    "USB stick": {"read_latency": 0.001, "read_bw": 25e6,
                  "write_latency": 0.015, "write_bw": 8e6, "page": 16384},
}

CALL = re.compile(
    r"^(?:\[pid\s+)?(?:\d+\]?\s+)?(pread64|pwrite64|preadv2?|pwritev2?|read|write)"
    r"\((\d+)<([^>]*)>, (.*)\) += (-?\d+)")


def commands(trace, image):
    """(kind, offset, length) of each transfer on the image, in order."""
    found = []
    unplaced = 0
    with open(trace, encoding="utf-8", errors="replace") as lines:
        for line in lines:
            m = CALL.match(line)
            if not m or m.group(3) != image:
                continue
            name, args, moved = m.group(1), m.group(4), int(m.group(5))
            if moved <= 0:
                continue
            kind = "write" if "write" in name else "read"
            if name in ("read", "write"):
                unplaced += 1  # no offset: counted, not placed
                found.append((kind, -1, moved))
                continue
            fields = args.rsplit(",", 2)
            offset = int(fields[-2] if name.endswith("2") else fields[-1])
            found.append((kind, offset, moved))
    return found, unplaced


def pages(offset, length, page):
    return (offset + length + page - 1) // page - offset // page


def command_cost(kind, offset, length, p):
    if kind == "read":
        return p["read_latency"] + length / p["read_bw"]
    if offset < 0:
        touched = (length + p["page"] - 1) // p["page"]
    else:
        touched = pages(offset, length, p["page"])
    return p["write_latency"] + touched * p["page"] / p["write_bw"]


def changed_sectors(before, after, first_sector):
    """Medium sector numbers (from the start of the image) that differ."""
    out = []
    for i in range(0, min(len(before), len(after)), SECTOR):
        if before[i:i + SECTOR] != after[i:i + SECTOR]:
            out.append(first_sector + i // SECTOR)
    return out


def best_write_plan(sectors, p):
    """Cost and command count of the best plan for sorted changed sectors.

    Costs add up per gap: bridging a gap programs the pages strictly between
    the pages of its two sectors; splitting there costs a command, and a page
    that both neighbours touch is programmed twice. Each gap is decided alone.
    """
    if not sectors:
        return 0.0, 0
    per_page = p["page"] // SECTOR
    page_time = p["page"] / p["write_bw"]
    cost = p["write_latency"] + page_time
    count = 1
    for a, b in zip(sectors, sectors[1:]):
        bridge = (b // per_page - a // per_page) * page_time
        split = p["write_latency"] + page_time
        if bridge <= split:
            cost += bridge
        else:
            cost += split
            count += 1
    return cost, count


def price(args):
    with open(args.before, "rb") as f:
        before = f.read()
    with open(args.after, "rb") as f:
        after = f.read()
    per_fat_bytes = args.per_fat * SECTOR
    cmds, unplaced = commands(args.trace, args.image)
    reads = [c for c in cmds if c[0] == "read"]
    writes = [c for c in cmds if c[0] == "write"]
    result = {
        "case": args.case,
        "reads": len(reads),
        "read_bytes": sum(c[2] for c in reads),
        "writes": len(writes),
        "write_bytes": sum(c[2] for c in writes),
        "unplaced": unplaced,
        "profiles": {},
    }
    changed = []
    for copy in range(2):
        at = copy * per_fat_bytes
        changed.append(changed_sectors(before[at:at + per_fat_bytes],
                                       after[at:at + per_fat_bytes],
                                       args.reserved + copy * args.per_fat))
    result["changed_sectors"] = len(changed[0]) + len(changed[1])
    for name, p in PROFILES.items():
        run = sum(command_cost(k, o, n, p) for k, o, n in cmds)
        read_commands = 2 * ((per_fat_bytes + MIB - 1) // MIB)
        floor = 2 * (per_fat_bytes // MIB) * (p["read_latency"] + MIB / p["read_bw"])
        rest = per_fat_bytes % MIB
        if rest:
            floor += 2 * (p["read_latency"] + rest / p["read_bw"])
        floor_writes = 0
        for sectors in changed:
            cost, count = best_write_plan(sectors, p)
            floor += cost
            floor_writes += count
        if changed[0] or changed[1]:
            floor += 2 * (p["write_latency"] + p["page"] / p["write_bw"])
            floor_writes += 2
        result["profiles"][name] = {
            "seconds": run,
            "floor": floor,
            "floor_reads": read_commands,
            "floor_writes": floor_writes,
        }
    print(json.dumps(result))


def table(args):
    rows = []
    for path in args.files:
        with open(path, encoding="utf-8") as f:
            rows += [json.loads(line) for line in f if line.strip()]
    print("| case | reads (MiB) | writes (MiB) | changed sectors | profile | model s "
          "| floor s (reads + writes) | x floor |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        for name, p in r["profiles"].items():
            print("| %s | %d (%.1f) | %d (%.2f) | %d | %s | %.2f | %.2f (%d + %d) | %.2f |" % (
                r["case"], r["reads"], r["read_bytes"] / MIB, r["writes"],
                r["write_bytes"] / MIB, r["changed_sectors"], name, p["seconds"], p["floor"],
                p["floor_reads"], p["floor_writes"],
                p["seconds"] / p["floor"] if p["floor"] > 0 else 0.0))
        if r["unplaced"]:
            print("| %s: %d of the commands are read() or write() without an offset "
                  "(the file system probe at opening) | | | | | | | |" % (r["case"], r["unplaced"]))


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="verb", required=True)
    p = sub.add_parser("price")
    p.add_argument("--trace", required=True)
    p.add_argument("--image", required=True)
    p.add_argument("--before", required=True)
    p.add_argument("--after", required=True)
    p.add_argument("--reserved", type=int, required=True)
    p.add_argument("--per-fat", type=int, required=True)
    p.add_argument("--case", required=True)
    t = sub.add_parser("table")
    t.add_argument("files", nargs="+")
    args = parser.parse_args()
    if args.verb == "price":
        price(args)
    else:
        table(args)


if __name__ == "__main__":
    sys.exit(main())
