#!/usr/bin/env bash
# Builds the Debian package with cpack from the build folder, checks its
# metadata and contents with dpkg-deb, unpacks it into a scratch root (no
# system install) and runs every check of check-tree.sh against root/usr.
#     deb.sh BUILD_DIR "NAME VERSION TK ..."
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
packages=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "deb: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/pkg" > "$scratch/cpack.log") ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
debs=("$scratch"/pkg/*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || fail "expected one .deb, got ${debs[*]}"
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# The stub-linked Tcl packages need the interpreters; the rest comes from
# the shared libraries the package links and libmatrix.a's link line.
for dep in tcl8.6 tk8.6 libtiff6 libjpeg62-turbo liblapack3 libblas3 libc6 libstdc\\+\\+6; do
  grep -Eq "(^|, )$dep( |,|$)" <<< "$depends" || fail "Depends lacks $dep"
done
[[ $(dpkg-deb -f "$deb" Package) == imagetoolkit ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] || fail "architecture"

multiarch=$(cc -print-multiarch)
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/imageviewer ./usr/lib/$multiarch/libimage.so.1.0 \
    ./usr/lib/$multiarch/pkgconfig/imagetoolkit-matrix.pc ./usr/lib/tcltk/picFmt1/pkgIndex.tcl \
    ./usr/include/imagetoolkit/sgiimage.h ./usr/share/imagetoolkit/viewer.tcl \
    ./usr/lib/tcltk/viewer1/pkgIndex.tcl; do
  grep -qx -- "$path" <<< "$contents" || fail "$path missing from the package"
done
# Everything under /usr, nothing from the build tree or a second prefix.
if grep -v -e '^\./$' -e '^\./usr/' <<< "$contents"; then
  fail "files outside /usr"
fi
if grep -e '/local/' -e '/build/' <<< "$contents"; then
  fail "build or /usr/local paths in the package"
fi

dpkg-deb -x "$deb" "$scratch/root"
bash "$here/check-tree.sh" "$scratch/root/usr" "$packages"
