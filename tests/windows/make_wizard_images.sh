#!/usr/bin/env bash
# The images of the wizard core's tests under Wine, made with mkfs.fat before
# the run (a Windows program cannot start this Linux tool): FAT32 volumes of
# 40000 KiB labelled CARD with the serial numbers the tests use, and a FAT16
# volume. Usage: make_wizard_images.sh FOLDER
set -euo pipefail
folder=$1
rm -rf "$folder"
mkdir -p "$folder"
for serial in 0000CA01 0000CA02 0000CA03; do
    mkfs.fat -F 32 -C -S 512 -s 1 -n CARD -i "$serial" "$folder/fat32-$serial.img" 40000 >/dev/null
done
mkfs.fat -F 16 -n SMALL16 -C "$folder/small16.img" 20000 >/dev/null
