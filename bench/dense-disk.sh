#!/usr/bin/env bash
# Builds a dense disk file (every sector written) with four volumes whose table is gone:
# FAT16, FAT32 at a 1 MiB step, NTFS, and FAT32 at a track start.
#   bench/dense-disk.sh FILE GIB     (GIB at least 2)
# Needs openssl, sfdisk, mkfs.fat and mkntfs.
set -euo pipefail
img=$1
gib=${2:-8}
[ "$gib" -ge 2 ] || { echo "GIB must be at least 2" >&2; exit 2; }
g=2097152  # sectors per GiB
total=$((gib * g))
fat16=$((total / 8))
fat32=$((total * 3 / 8 + 2048))
ntfs=$((total * 5 / 8))
fat32b=$(((total * 7 / 8) / 63 * 63))
rm -f "$img"
# Noise that no detector takes for a boot sector, written to every sector.
# (openssl ends on the closed pipe; the size check below says whether the file is whole.)
{ openssl enc -aes-128-ctr -pass pass:tarnwell -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } |
  head -c $((gib * 1024 * 1024 * 1024)) >"$img"
[ "$(stat -c %s "$img")" -eq $((gib * 1024 * 1024 * 1024)) ] || { echo "cannot write $img" >&2; exit 1; }
printf 'label: dos\nunit: sectors\n%s,65536,6\n%s,131072,c\n%s,262144,7\n%s,131040,c\n' \
  "$fat16" "$fat32" "$ntfs" "$fat32b" | sfdisk -q --no-reread "$img"
mkfs.fat -F 16 -g 64/32 -n BENCH16 --offset="$fat16" "$img" 32768 >/dev/null
mkfs.fat -F 32 -s 1 -g 64/32 -n BENCH32 --offset="$fat32" "$img" 65536 >/dev/null
mkfs.fat -F 32 -s 1 -g 255/63 -n BENCH32B --offset="$fat32b" "$img" 65520 >/dev/null
part=$(mktemp "$img.ntfs.XXXXXX")
truncate -s $((262144 * 512)) "$part"
mkntfs -F -Q -q -s 512 -p "$ntfs" -H 255 -S 63 "$part" >/dev/null 2>&1
dd if="$part" of="$img" bs=1M seek=$((ntfs / 2048)) conv=notrunc status=none
rm -f "$part"
# The table goes; the disk stays dense.
dd if=/dev/zero of="$img" bs=1 seek=446 count=64 conv=notrunc status=none
