#!/usr/bin/env bash
# Installs every system package the build, the tests, the demo and the
# benchmarks need, from Debian. Idempotent: packages already present are
# left alone, and nothing is fetched when all of them are installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config ccache clang-format
  tcl8.6-dev tk8.6-dev tcl tk
  libtiff-dev libtiff-tools libjpeg-dev libjpeg-turbo-progs
  liblapack-dev libblas-dev libopenblas0-pthread
  libgtest-dev googletest libbenchmark-dev libeigen3-dev clang libclang-rt-14-dev
  xvfb xauth x11-utils
  imagemagick netpbm libtk-img python3-pil python3-numpy tcl-vfs
  python3-tifffile python3-skimage python3-opencv
  slurm-wlm munge
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
else
  echo "setup: all packages present"
fi
