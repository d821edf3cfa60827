#!/bin/sh
# Renders docs/screenshot.png: the window on the demo disk under a virtual X server.
#   docs/make-screenshot.sh [BUILD_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
cmake --build "$build" --target tw_gui_screenshot >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" "$build/tests/tw_gui_screenshot" "$here/screenshot.png"
echo "$here/screenshot.png"
