#!/usr/bin/env bash
# The images of the wizard core's tests under Wine, made with mkfs.fat before
# the run (a Windows program cannot start this Linux tool): FAT32 volumes of
# 40000 KiB labelled CARD with the serial numbers the tests use, a FAT16
# volume, and locked.img, a FAT32 volume made immutable (chattr +i) where the
# file system allows it: one the user may read but not write, whatever its
# permissions say. Usage: make_wizard_images.sh FOLDER [--unlock]
# --unlock only lifts the immutable flag, so that the folder can be removed.
set -euo pipefail
folder=$1
if [[ -f $folder/locked.img ]]; then
    chattr -i "$folder/locked.img" 2>/dev/null || true
fi
if [[ ${2:-} == --unlock ]]; then
    exit 0
fi
rm -rf "$folder"
mkdir -p "$folder"
for serial in 0000CA01 0000CA02 0000CA03; do
    mkfs.fat -F 32 -C -S 512 -s 1 -n CARD -i "$serial" "$folder/fat32-$serial.img" 40000 >/dev/null
done
mkfs.fat -F 16 -n SMALL16 -C "$folder/small16.img" 20000 >/dev/null
cp "$folder/fat32-0000CA03.img" "$folder/locked.img"
if ! chattr +i "$folder/locked.img" 2>/dev/null; then
    # Without the flag the test that needs it skips itself.
    rm -f "$folder/locked.img"
fi
