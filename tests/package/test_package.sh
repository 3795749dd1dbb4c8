#!/usr/bin/env bash
# Tests the Debian package without installing it:
#   bash tests/package/test_package.sh [PACKAGE.deb]
# Without an argument it builds one with scripts/package.sh first. The package
# is unpacked with dpkg-deb -x into a temporary folder; its control fields,
# files, library dependencies, man pages and programs are checked there, and
# its quorvane-cli frees the bad marks of a small mkfs.fat image.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)

if [[ $# -ge 1 ]]; then
    pkg=$(realpath "$1")
else
    pkg=$(bash "$top/scripts/package.sh" | tail -n 1)
fi
version=$(sed -nE 's/^project\(quorvane VERSION ([0-9.]+).*/\1/p' "$top/CMakeLists.txt")
if [[ -z $version ]]; then
    echo "FAIL: no version in the project line of CMakeLists.txt" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
pass() { echo "ok: $*"; }
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...: passes when the command succeeds
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

echo "package: $pkg"
dpkg-deb -x "$pkg" "$root"

# Control fields.
field() { dpkg-deb -f "$pkg" "$1"; }
check "Package is quorvane" test "$(field Package)" = quorvane
check "Version is $version" test "$(field Version)" = "$version"
check "Section is utils" test "$(field Section)" = utils
check "Maintainer is set" test -n "$(field Maintainer)"
check "Description has a summary and a long text" test "$(field Description | wc -l)" -ge 2
depends=$(field Depends)
echo "Depends: $depends"
# The package names of Depends, one a line, without versions.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/^ *([^ (]+).*/\1/')
check "Depends names Qt 6" grep -qE '^libqt6(core|gui|widgets)6$' <<<"$depends_names"
check "Depends names libblkid" grep -qx libblkid1 <<<"$depends_names"

# The files the install rules put in.
files=(
    usr/bin/quorvane-cli
    usr/bin/quorvane
    usr/share/applications/quorvane.desktop
    usr/share/icons/hicolor/scalable/apps/quorvane.svg
    usr/share/metainfo/io.quorvane.wizard.metainfo.xml
    usr/share/man/man1/quorvane-cli.1.gz
    usr/share/man/man1/quorvane.1.gz
    usr/share/polkit-1/actions/io.quorvane.wizard.policy
)
for file in "${files[@]}"; do
    check "/$file is in the package" test -f "$root/$file"
done
for program in quorvane-cli quorvane; do
    check "/usr/bin/$program is executable" test -x "$root/usr/bin/$program"
done

# The desktop entry starts a program of the package with its icon, and the
# polkit action names the wizard where the package puts it.
desktop=$root/usr/share/applications/quorvane.desktop
exec_word=$(sed -nE 's/^Exec=([^ ]+).*/\1/p' "$desktop" 2>/dev/null || true)
icon=$(sed -nE 's/^Icon=(.*)/\1/p' "$desktop" 2>/dev/null || true)
check "the desktop entry's Exec ($exec_word) is in /usr/bin" test -n "$exec_word" -a -x "$root/usr/bin/$exec_word"
check "the desktop entry's Icon ($icon) is the package's icon" \
    test -n "$icon" -a -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg"
exec_path=$(sed -nE 's|.*"org.freedesktop.policykit.exec.path">([^<]+)<.*|\1|p' \
    "$root/usr/share/polkit-1/actions/io.quorvane.wizard.policy" 2>/dev/null || true)
check "the polkit action names /usr/bin/quorvane" test "$exec_path" = /usr/bin/quorvane
check "the polkit action's program is in the package" test -n "$exec_path" -a -x "$root$exec_path"
# The desktop entry passes files and names the disk-image types, so file
# managers offer the wizard for images; the AppStream metadata, as software
# centres read it, points at that entry.
check "the desktop entry takes disk images (%F, MimeType)" \
    grep -qx 'MimeType=application/x-raw-disk-image;application/vnd.efi.img;' "$desktop"
check "the desktop entry validates" desktop-file-validate "$desktop"
check "the AppStream metadata validates with its desktop entry" \
    appstreamcli validate-tree --no-net "$root"

# Every library a program links directly comes from a package that Depends
# names (libc6 included), and none is missing on this machine.
before=$failures
for program in quorvane-cli quorvane; do
    binary=$root/usr/bin/$program
    if ldd "$binary" | grep -q 'not found'; then
        fail "$program: libraries not found: $(ldd "$binary" | grep 'not found' | tr -s ' \t' ' ')"
    fi
    while read -r soname; do
        path=$(ldd "$binary" | awk -v name="$soname" '$1 == name { print $3 }')
        # Debian's merged /usr: the package lists may name the /lib path.
        owner=
        real=$(realpath "$path")
        for candidate in "$path" "$real" "${real#/usr}" "${path#/usr}"; do
            owner=$(dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
            [[ -n $owner ]] && break
        done
        if [[ -z $owner ]] || ! grep -qxF "$owner" <<<"$depends_names"; then
            fail "$program needs $soname (package ${owner:-unknown}), which Depends does not name"
        fi
    done < <(readelf -d "$binary" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]/\1/p')
done
if ((failures == before)); then
    pass "the directly linked libraries of both programs come from packages Depends names"
fi

# The version the program gives is the project's.
said=$("$root/usr/bin/quorvane-cli" --version)
check "quorvane-cli --version says 'quorvane-cli $version' (said '$said')" \
    test "$said" = "quorvane-cli $version"

# Man pages render without a warning.
for page in quorvane-cli quorvane; do
    file=$root/usr/share/man/man1/$page.1.gz
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null || echo "man failed")
    if [[ -n $warnings ]]; then
        fail "man page $page.1 renders with warnings: $warnings"
    else
        pass "man page $page.1 renders without warnings"
    fi
    check "man page $page.1 has its NAME line" \
        grep -q "^ *$page - " <(MANWIDTH=80 man -l "$file" 2>/dev/null)
done
if bash "$here/check_help_man.sh" "$root/usr/bin/quorvane-cli" \
    "$root/usr/share/man/man1/quorvane-cli.1.gz"; then
    pass "quorvane-cli --help and its man page agree"
else
    fail "quorvane-cli --help and its man page disagree"
fi

# The packaged quorvane-cli frees bad marks: a FAT32 image with a file, five
# clusters marked bad in two runs, then unmark.
image=$work/card.img
cli=$root/usr/bin/quorvane-cli
export XDG_STATE_HOME=$work/state
mkfs.fat -F 32 -s 1 -S 512 -n CARD -C "$image" 40960 >/dev/null
head -c 300000 /dev/urandom >"$work/data.bin"
mcopy -i "$image" "$work/data.bin" ::/DATA.BIN
# The bad clusters of each FAT copy, read from the boot sector's fields.
bad_clusters() {
    python3 - "$1" <<'EOF'
import struct, sys
with open(sys.argv[1], "rb") as f:
    boot = f.read(512)
    bytes_per_sector = struct.unpack_from("<H", boot, 11)[0]
    sectors_per_cluster = boot[13]
    reserved = struct.unpack_from("<H", boot, 14)[0]
    fat_count = boot[16]
    total_sectors = struct.unpack_from("<I", boot, 32)[0]
    fat_sectors = struct.unpack_from("<I", boot, 36)[0]
    clusters = (total_sectors - reserved - fat_count * fat_sectors) // sectors_per_cluster
    for copy in range(fat_count):
        f.seek((reserved + copy * fat_sectors) * bytes_per_sector)
        fat = f.read(fat_sectors * bytes_per_sector)
        bad = [n for n in range(2, clusters + 2)
               if struct.unpack_from("<I", fat, 4 * n)[0] & 0x0FFFFFFF == 0x0FFFFFF7]
        print("copy %d:%s" % (copy + 1, "".join(" %d" % n for n in bad)))
EOF
}
for task in "cluster 20000 count 3" "clusters 30000-30001"; do
    # shellcheck disable=SC2086 # each word of the task is one argument
    if ! "$cli" run --mark as bad $task on volume "$image" >"$work/mark.log" 2>&1; then
        fail "marking $task bad: $(tail -n 3 "$work/mark.log")"
    fi
done
expected=$'copy 1: 20000 20001 20002 30000 30001\ncopy 2: 20000 20001 20002 30000 30001'
marked=$(bad_clusters "$image")
check "five clusters marked bad in both FAT copies" test "$marked" = "$expected"
if "$cli" unmark "$image" >"$work/unmark.log" 2>"$work/unmark.err"; then
    pass "quorvane-cli unmark exits with 0"
else
    fail "quorvane-cli unmark exits with $?: $(tail -n 3 "$work/unmark.err")"
fi
left=$(bad_clusters "$image")
check "no bad mark left in either FAT copy (left: ${left//$'\n'/; })" test "$left" = $'copy 1:\ncopy 2:'
if fsck.fat -n "$image" >"$work/fsck.log" 2>&1; then
    pass "fsck.fat -n passes"
else
    fail "fsck.fat -n: $(cat "$work/fsck.log")"
fi
mcopy -i "$image" ::/DATA.BIN "$work/data.back"
check "the file reads back unchanged" cmp -s "$work/data.bin" "$work/data.back"
backups=("$XDG_STATE_HOME"/quorvane/backups/*.txt)
check "the automatic backup was written to \$XDG_STATE_HOME/quorvane/backups" test -f "${backups[0]}"
check "the automatic backup lists both runs" \
    test "$(grep -E '^[0-9]' "${backups[0]}" 2>/dev/null | tr '\n' ' ')" = "20000-20002 30000-30001 "

if ((failures > 0)); then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "package checks passed: $pkg"
