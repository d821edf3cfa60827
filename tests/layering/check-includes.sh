#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own. The kernel's layers, lowest
# first: core, devices, filesystems, scan, editing, interfaces; app stands above them, cli
# and the window above app. The command line reaches the kernel through its interfaces
# and core types alone. Run from anywhere: it checks the tree it lives in.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root" || exit 2

# allowed[folder]: the include prefixes (below the project root) a folder's files may use.
declare -A allowed=(
  [kernel/core]="kernel/core"
  [kernel/devices]="kernel/core kernel/devices"
  [kernel/filesystems]="kernel/core kernel/devices kernel/filesystems"
  [kernel/scan]="kernel/core kernel/devices kernel/filesystems kernel/scan"
  [kernel/editing]="kernel/core kernel/devices kernel/filesystems kernel/scan kernel/editing"
  [kernel/interfaces]="kernel/"
  [cli]="kernel/core kernel/interfaces app/ cli/"
)
# denied[folder]: prefixes a folder may not include although its layer is below: editing
# asks the device to write, never the platform.
declare -A denied=(
  [kernel/editing]="kernel/devices/platform"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    line=${rest%%:*}
    # Bash's own match: a process per include made this check slower than the suites.
    [[ $rest =~ \#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]] || continue
    target=${BASH_REMATCH[1]}
    ok=0
    for prefix in ${allowed[$folder]}; do
      case "$target" in "$prefix"*) ok=1 ;; esac
    done
    for prefix in ${denied[$folder]:-}; do
      case "$target" in "$prefix"*) ok=0 ;; esac
    done
    # Includes of generated headers and of the project's resources are not layers.
    case "$target" in resources/*|generated/*) ok=1 ;; esac
    if [ $ok -eq 0 ]; then
      echo "$file:$line includes $target, above its layer ($folder)"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include "(kernel|app|cli)/' "$folder" --include='*.h' --include='*.cpp')
done
[ $status -eq 0 ] && echo "layers: no include runs upward"
exit $status
