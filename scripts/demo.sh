#!/usr/bin/env bash
# Sets everything up, builds the Tcl packages the viewer loads (nothing
# else: no tests), and runs the image viewer. Without a display it
# runs on a private Xvfb display on a generated sample image (or the file
# named), draws regions, and saves a screenshot to build/demo.png.
set -euo pipefail
# File names on the command line are taken from where the script was run.
args=()
for arg in "$@"; do
  if [[ $arg != /* && -e $arg ]]; then
    arg=$PWD/$arg
  fi
  args+=("$arg")
done
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target toolkit_packages
export TOOLKIT_LIB_DIR=$PWD/build/lib
if [[ -n "${DISPLAY:-}" ]]; then
  exec wish8.6 demo/viewer.tcl "${args[@]}"
fi
sh tests/with-xvfb.sh wish8.6 demo/viewer.tcl --screenshot build/demo.png "${args[@]}"
echo "demo: screenshot saved to build/demo.png"
