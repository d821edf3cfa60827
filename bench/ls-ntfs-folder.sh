#!/usr/bin/env bash
# `tarnwell ls -r` of an NTFS volume with a folder of 100,000 entries (made through an
# ntfs-3g mount by tests/fixtures/ntfs-image.sh), one build against another, warm.
#   bench/ls-ntfs-folder.sh BEFORE [AFTER [FOLDER [RUNS]]]
# BEFORE and AFTER are tarnwell programs (AFTER default build/bin/tarnwell); the ratio
# AFTER/BEFORE below 1 is the speed-up. Needs ntfs-3g and /dev/fuse.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
before=$(realpath "$1")
after=$(realpath "${2:-$here/../build/bin/tarnwell}")
folder=${3:-/tmp}
runs=${4:-7}
dir=$(mktemp -d "$folder/tarnwell-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT
bash "$here/../tests/fixtures/ntfs-image.sh" "$dir" 4096 big 100000 >/dev/null
cmp <("$before" --disk "$dir/disk.img" ls 128 1 -r) <("$after" --disk "$dir/disk.img" ls 128 1 -r)
echo "entries: $("$after" --disk "$dir/disk.img" ls 128 1 -r | wc -l)"
"$here/ab.sh" "$runs" warm "$after --disk $dir/disk.img ls 128 1 -r" "$before --disk $dir/disk.img ls 128 1 -r" \
  "$dir/disk.img"
