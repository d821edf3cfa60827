#!/usr/bin/env bash
# `tarnwell cat` of a fragmented 1 GiB file on FAT32 and on NTFS against
# `dd bs=1M` of the same bytes, warm and cold; warm also against `dd bs=1M` of 1 GiB of
# the volume's own image file: how pages came into memory (in large pieces by the
# system's own read-ahead or large writes, or page by page) changes what reading them
# back costs, whoever reads them, and big.bin's came in large pieces.
#   bench/cat-fragmented.sh [FOLDER [RUNS]]     (default /tmp, 5 runs)
# FAT32: 1 MiB files with every other one deleted (mtools) leave the holes the file
# fills (the volume's next-free hint is cleared first, or mtools would put the file
# after the last pad in one piece). NTFS: the file's clusters are allocated 4 MiB at a
# time, alternating with another file's (ntfsfallocate), then written (ntfscp).
# TARNWELL names the program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tarnwell=$(realpath "${TARNWELL:-$here/../build/bin/tarnwell}")
folder=${1:-/tmp}
runs=${2:-5}
dir=$(mktemp -d "$folder/tarnwell-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export MTOOLS_SKIP_CHECK=1
noise() { { openssl enc -aes-128-ctr -pass "pass:$1" -nosalt -pbkdf2 </dev/zero 2>/dev/null || true; } | head -c "$2"; }
noise data $((1 << 30)) >big.bin
noise fat $((1600 << 20)) >fat.img
printf 'label: dos\nunit: sectors\n2048,,c\n' | sfdisk -q --no-reread fat.img
mkfs.fat -F 32 -s 8 --offset=2048 fat.img $(((1600 << 10) - 1024)) >/dev/null
mkdir pads
head -c 1M /dev/urandom >pads/p0
for i in $(seq 1 300); do ln pads/p0 "pads/p$i"; done
rm pads/p0
mcopy -i fat.img@@1048576 pads/* ::/
for i in $(seq 1 2 300); do echo "::/p$i"; done | xargs mdel -i fat.img@@1048576
# FSInfo (the volume's sector 1) keeps the next free cluster at byte 492; unknown
# (all ones) makes mtools look for free clusters from the start, in the holes.
printf '\377\377\377\377' | dd of=fat.img bs=1 seek=$((1048576 + 512 + 492)) conv=notrunc status=none
mcopy -i fat.img@@1048576 big.bin ::/BIG.BIN
echo "FAT32 file: fragments: $(mshowfat -i fat.img@@1048576 ::/BIG.BIN | grep -o '<' | wc -l)"
rm -rf pads
noise ntfs $((2600 << 20)) >ntfs.img
mkntfs -F -Q -q -s 512 -c 4096 ntfs.img >/dev/null 2>&1
: >empty
ntfscp -q ntfs.img empty BIG.BIN >/dev/null 2>&1
ntfscp -q ntfs.img empty PAD >/dev/null 2>&1
for i in $(seq 0 255); do
  ntfsfallocate -q -o $((i << 22)) -l $((1 << 22)) ntfs.img BIG.BIN 2>/dev/null
  ntfsfallocate -q -o $((i << 22)) -l $((1 << 22)) ntfs.img PAD 2>/dev/null
done
ntfscp -q ntfs.img big.bin BIG.BIN >/dev/null 2>&1
echo "NTFS file: $(ntfsinfo -v -F /BIG.BIN ntfs.img 2>/dev/null | grep -o 'fragments: [0-9]*')"
"$tarnwell" --disk fat.img cat 128 1 /BIG.BIN | cmp - big.bin
"$tarnwell" --disk ntfs.img cat 128 0 /BIG.BIN | cmp - big.bin
dd="dd if=big.bin of=/dev/null bs=1M status=none"
for mode in warm cold; do
  "$here/ab.sh" "$runs" $mode "$tarnwell --disk fat.img cat 128 1 /BIG.BIN >/dev/null" "$dd" fat.img big.bin
  "$here/ab.sh" "$runs" $mode "$tarnwell --disk ntfs.img cat 128 0 /BIG.BIN >/dev/null" "$dd" ntfs.img big.bin
done
for img in fat.img ntfs.img; do
  part=$([ $img = fat.img ] && echo 1 || echo 0)
  "$here/ab.sh" "$runs" warm "$tarnwell --disk $img cat 128 $part /BIG.BIN >/dev/null" \
    "dd if=$img of=/dev/null bs=1M skip=256 count=1024 status=none" $img
done
