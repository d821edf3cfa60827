#!/usr/bin/env bash
# Times two commands as whole processes, alternating A B A B, and prints each one's
# median wall time and peak memory and the median of the pairwise ratios A/B.
#   bench/ab.sh RUNS cold|warm 'COMMAND A' 'COMMAND B' FILE...
# cold: before every run the FILEs' pages are dropped (posix_fadvise DONTNEED through
# dd iflag=nocache, no root needed); warm: the FILEs are read once first.
# Needs GNU time (/usr/bin/time) and GNU dd.
set -euo pipefail
runs=$1 mode=$2 a=$3 b=$4
shift 4
files=("$@")
prepare() {
  if [ "$mode" = cold ]; then
    for f in "${files[@]}"; do dd if="$f" iflag=nocache count=0 status=none; done
  fi
}
sync "${files[@]}"
if [ "$mode" = warm ]; then for f in "${files[@]}"; do cat "$f" >/dev/null; done; fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ta=() tb=() ma=() mb=()
for ((i = 0; i < runs; i++)); do
  for which in a b; do
    cmd=$a
    [ $which = b ] && cmd=$b
    prepare
    /usr/bin/time -f '%e %M' -o "$out" sh -c "$cmd" >/dev/null 2>&1 || { echo "failed: $cmd" >&2; exit 1; }
    read -r wall peak <"$out"
    if [ $which = a ]; then ta+=("$wall"); ma+=("$peak"); else tb+=("$wall"); mb+=("$peak"); fi
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ratios=()
for ((i = 0; i < runs; i++)); do
  ratios+=("$(awk -v x="${ta[i]}" -v y="${tb[i]}" 'BEGIN {printf "%.3f", (y > 0 ? x / y : 0)}')")
done
printf 'A %-6s %8.3f s  %7d KiB  %s\n' "$mode" "$(median "${ta[@]}")" "$(median "${ma[@]}")" "$a"
printf 'B %-6s %8.3f s  %7d KiB  %s\n' "$mode" "$(median "${tb[@]}")" "$(median "${mb[@]}")" "$b"
printf 'A/B %s median %s  (pairs: %s)\n' "$mode" "$(median "${ratios[@]}")" "${ratios[*]}"
