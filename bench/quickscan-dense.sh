#!/usr/bin/env bash
# QuickScan of a dense disk file (every sector written, four volumes, table gone)
# against `cat` of the same file and TestDisk's quick search, cold and warm, and the
# scan's peak memory on a disk of a quarter the size.
#   bench/quickscan-dense.sh [FOLDER [GIB [RUNS]]]    (default /tmp, 8 GiB, 3 runs)
# TARNWELL names the program (default build/bin/tarnwell). The disk files are deleted
# at the end. Needs openssl, sfdisk, mkfs.fat, mkntfs, testdisk and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tarnwell=$(realpath "${TARNWELL:-$here/../build/bin/tarnwell}")
folder=${1:-/tmp}
gib=${2:-8}
runs=${3:-3}
dir=$(mktemp -d "$folder/tarnwell-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
"$here/dense-disk.sh" disk.img "$gib"
scan="$tarnwell --disk disk.img --json quickscan 128"
testdisk="testdisk /log /cmd disk.img partition_i386,analyze"
$scan >scan.json
echo "QuickScan found $(grep -c '"start"' scan.json) volumes, read mode when warm: $(grep -o '"read_mode": "[a-z]*"' scan.json)"
dd if=disk.img iflag=nocache count=0 status=none
$scan >scan.json
echo "read mode when cold: $(grep -o '"read_mode": "[a-z]*"' scan.json)"
for mode in cold warm; do
  "$here/ab.sh" "$runs" $mode "$scan" "cat disk.img" disk.img
  "$here/ab.sh" "$runs" $mode "$scan" "$testdisk" disk.img
done
rm -f testdisk.log
echo "TestDisk found $($testdisk >/dev/null 2>&1; grep -cE '^ *[0-9]+ [*PLE ] ' testdisk.log) volumes"
# Memory flat in the disk size: the peak (KiB, above) against the same scan's on a
# disk a quarter the size.
small=$((gib / 4 > 2 ? gib / 4 : 2))
rm -f disk.img
"$here/dense-disk.sh" small.img "$small"
"$here/ab.sh" 1 cold "$tarnwell --disk small.img --json quickscan 128" "cat small.img" small.img
