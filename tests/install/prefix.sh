#!/usr/bin/env bash
# cmake --install of the build folder into a scratch prefix, then every
# check of check-tree.sh against it.
#     prefix.sh BUILD_DIR "NAME VERSION TK LIBRARY ..."
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake --install "$1" --prefix "$scratch/prefix" > "$scratch/install.log" ||
  { cat "$scratch/install.log"; exit 1; }
bash "$here/check-tree.sh" "$scratch/prefix" "$2"
