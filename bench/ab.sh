#!/usr/bin/env bash
# Times two commands as whole processes, alternating A B A B, and prints each one's
# median wall time, CPU time (user + system) and peak memory, and the medians of the
# pairwise ratios A/B of both (on a loaded machine the CPU ratio is the steadier one).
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
ta=() tb=() ma=() mb=() ca=() cb=()
for ((i = 0; i < runs; i++)); do
  for which in a b; do
    cmd=$a
    [ $which = b ] && cmd=$b
    prepare
    /usr/bin/time -f '%e %M %U %S' -o "$out" sh -c "$cmd" >/dev/null 2>&1 || { echo "failed: $cmd" >&2; exit 1; }
    read -r wall peak user sys <"$out"
    cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
    if [ $which = a ]; then ta+=("$wall"); ma+=("$peak"); ca+=("$cpu"); else tb+=("$wall"); mb+=("$peak"); cb+=("$cpu"); fi
  done
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
ratio() { awk -v x="$1" -v y="$2" 'BEGIN {printf "%.3f", (y > 0 ? x / y : 0)}'; }
ratios=() cratios=()
for ((i = 0; i < runs; i++)); do
  ratios+=("$(ratio "${ta[i]}" "${tb[i]}")")
  cratios+=("$(ratio "${ca[i]}" "${cb[i]}")")
done
printf 'A %-6s %8.3f s  cpu %7.3f s  %7d KiB  %s\n' "$mode" "$(median "${ta[@]}")" "$(median "${ca[@]}")" "$(median "${ma[@]}")" "$a"
printf 'B %-6s %8.3f s  cpu %7.3f s  %7d KiB  %s\n' "$mode" "$(median "${tb[@]}")" "$(median "${cb[@]}")" "$(median "${mb[@]}")" "$b"
printf 'A/B %s median %s  (pairs: %s)  cpu median %s  (load %s)\n' "$mode" "$(median "${ratios[@]}")" "${ratios[*]}" \
  "$(median "${cratios[@]}")" "$(cut -d' ' -f1 /proc/loadavg)"
