#!/usr/bin/env bash
# Sets everything up, builds the Tcl packages the viewer loads (nothing
# else: no tests), and runs the image viewer. Without a display it
# runs on a private Xvfb display on a generated sample image, draws regions,
# and saves a screenshot to build/demo.png.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DTOOLKIT_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target toolkit_packages
export TOOLKIT_LIB_DIR=$PWD/build/lib
if [[ -n "${DISPLAY:-}" ]]; then
  exec wish8.6 demo/viewer.tcl "$@"
fi
sh tests/with-xvfb.sh wish8.6 demo/viewer.tcl --screenshot build/demo.png "$@"
echo "demo: screenshot saved to build/demo.png"
