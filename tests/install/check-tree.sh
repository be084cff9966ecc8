#!/usr/bin/env bash
# Checks an installed toolkit as a newcomer would use it, from a scratch
# folder outside the repository and with nothing but the installed tree:
#     check-tree.sh PREFIX "NAME VERSION TK LIBRARY ..."
# PREFIX is what was installed under (or the usr/ of an unpacked .deb); the
# second argument lists every Tcl package (TK is 1 when it needs Tk; LIBRARY
# the package whose folder and library provide it).
# - the layout: versioned libimage, the archives, the public headers and
#   nothing else under include/, one folder with its own index per package;
# - every header compiles alone in C, and all together in C++;
# - a fresh tclsh and wish load every package from the tree (TCLLIBPATH
#   alone), and wish reads a TIFF and an SGI file;
# - C programs for the SGI, matrix and region libraries built with a plain
#   pkg-config --cflags --libs (normalised paths), then the same through
#   find_package, and run;
# - imagetoolkit runs a recipe over a TIFF with the installed packages;
# - the installed viewer starts headless and writes its screenshot.
set -euo pipefail
prefix=$(cd "$1" && pwd)
read -ra packages <<< "$2"  # name version tk library, per package
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
unset TOOLKIT_LIB_DIR LD_LIBRARY_PATH LD_PRELOAD TCLLIBPATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR \
  CMAKE_PREFIX_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH LIBRARY_PATH

fail() { echo "check-tree: $*" >&2; exit 1; }
expect() {  # expect WHAT EXPECTED ACTUAL
  [[ "$3" == "$2" ]] || fail "$1: expected [$2], got [$3]"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here"/sgi_info.c "$here"/region_area.c "$here"/installed.tcl "$root"/demo/matrix_example.c "$work"
cp -r "$here"/consumer "$work"
cp "$work"/*.c "$work"/consumer
cd "$work"

libdir=$prefix/lib/$(cc -print-multiarch)
tcldir=$prefix/lib/tcltk
include=$prefix/include/imagetoolkit

echo "== layout"
expect "libimage SONAME" "libimage.so.1" \
  "$(readelf -d "$libdir/libimage.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
expect "libimage links" "libimage.so.1 libimage.so.1.0" \
  "$(readlink "$libdir/libimage.so") $(readlink "$libdir/libimage.so.1")"
for a in libmatrix.a libbase_region.a pkgconfig/imagetoolkit-image.pc pkgconfig/imagetoolkit-matrix.pc \
    pkgconfig/imagetoolkit-region.pc cmake/imagetoolkit/imagetoolkitConfig.cmake; do
  [[ -f $libdir/$a ]] || fail "missing $libdir/$a"
done
expect "headers" "base/base.h base/list.h base/polygon.h base/region.h base/regionLabel.h base/regionShape.h base/vector.h base/vectorI.h matrix.h matrixI.h matrixSparseP.h sgiimage.h" \
  "$(cd "$include" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | xargs)"
listing() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f\n' | LC_ALL=C sort | xargs; }
folders=()
for ((i = 0; i < ${#packages[@]}; i += 4)); do
  [[ ${packages[i]} == "${packages[i + 3]}" ]] || continue  # provided by another's library
  folder=${packages[i]}${packages[i + 1]}
  folders+=("$folder")
  expect "$folder" "lib${packages[i]}.so pkgIndex.tcl" "$(listing "$tcldir/$folder")"
done
folders+=(viewer1)  # the viewer's scripts
expect "package folders" "$(printf '%s\n' "${folders[@]}" | LC_ALL=C sort | xargs)" "$(listing "$tcldir")"
[[ -f $tcldir/viewer1/pkgIndex.tcl && -f $tcldir/viewer1/tools/select.tcl ]] || fail "no viewer package"
[[ -x $prefix/bin/imageviewer && -f $prefix/share/imagetoolkit/viewer.tcl ]] || fail "no viewer"
[[ -x $prefix/bin/imagetoolkit && -f $prefix/share/imagetoolkit/batch-worker.tcl ]] || fail "no imagetoolkit"
ls "$prefix"/share/doc/imagetoolkit/*.md >/dev/null || fail "no manuals"

echo "== headers"
for h in $(cd "$include" && find . -name '*.h' | sed 's|^\./||'); do
  echo "#include \"$h\"" | cc -std=c11 -Wall -Wextra -Werror -fsyntax-only -I"$include" -x c - \
    || fail "$h does not compile alone"
done
(cd "$include" && find . -name '*.h' | sed 's|^\./\(.*\)|#include "\1"|') |
  c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$include" -x c++ - || fail "headers in C++"

echo "== Tcl packages"
convert -size 4x3 'xc:#102030' -type TrueColor -depth 8 scan.tif
convert -size 4x3 'xc:#405060' -type TrueColor -depth 8 -compress RLE picture.sgi
expect "tclsh" ok "$(TCLLIBPATH=$tcldir tclsh8.6 installed.tcl "$tcldir" scan.tif picture.sgi "${packages[@]}")"
expect "wish" ok "$(TCLLIBPATH=$tcldir sh "$root/tests/with-xvfb.sh" \
  wish8.6 installed.tcl "$tcldir" scan.tif picture.sgi "${packages[@]}")"

echo "== imagetoolkit"
cat > recipe.tcl <<'TCL'
package require typedImage
proc analyse {path} {
    set image [typedimage create -file $path -format tiff]
    set width [$image cget -width]
    typedimage delete $image
    list [dict create width $width pages [batch::pages $path]]
}
TCL
"$prefix/bin/imagetoolkit" batch recipe.tcl scan.tif -o table.csv --quiet || fail "imagetoolkit batch failed"
expect "imagetoolkit table" "file,width,pages scan.tif,4,1" "$(tr -d '\r' < table.csv | xargs)"

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
# The .pc files name the prefix installed to. An unpacked .deb says /usr
# but lies elsewhere; only there is the prefix redefined.
pc=(pkg-config)
[[ $(pkg-config --variable=prefix imagetoolkit-image) == "$prefix" ]] ||
  pc+=(--define-variable=prefix="$prefix")
for name in image matrix region; do
  # Normalised paths, nothing like lib/pkgconfig/../../include.
  expect "imagetoolkit-$name cflags" "-I$include" "$("${pc[@]}" --cflags imagetoolkit-$name | xargs)"
  [[ $("${pc[@]}" --libs imagetoolkit-$name) == "-L$libdir "* ]] ||
    fail "imagetoolkit-$name libs: $("${pc[@]}" --libs imagetoolkit-$name)"
done
flags="-std=c11 -Wall -Wextra -Werror"
# Plain --libs, no --static: the archives' own needs are in Libs.
# shellcheck disable=SC2046,SC2086
cc $flags sgi_info.c $("${pc[@]}" --cflags --libs imagetoolkit-image) \
  -Wl,-rpath,"$("${pc[@]}" --variable=libdir imagetoolkit-image)" -o sgi_info
# shellcheck disable=SC2046,SC2086
cc $flags matrix_example.c $("${pc[@]}" --cflags --libs imagetoolkit-matrix) -o matrix_example
# shellcheck disable=SC2046,SC2086
cc $flags region_area.c $("${pc[@]}" --cflags --libs imagetoolkit-region) -o region_area
unset PKG_CONFIG_PATH
run_programs() {  # run_programs DIR
  expect "$1/sgi_info" "4 3 3 64 80 96" "$("$1"/sgi_info picture.sgi)"
  expect "$1/matrix_example" $'det(A) = 8\nx = 1 1 2\n-log p(x) = 2.720517' \
    "$(OPENBLAS_NUM_THREADS=1 "$1"/matrix_example)"
  expect "$1/region_area" "area 100 contains 1 0" "$("$1"/region_area)"
}
run_programs .

echo "== find_package"
cmake -S consumer -B consumer-build -DCMAKE_PREFIX_PATH="$prefix" > cmake.log ||
  { cat cmake.log; fail "consumer project does not configure"; }
grep -q "imagetoolkit config: $libdir/cmake/imagetoolkit" cmake.log || { cat cmake.log; fail "config found elsewhere"; }
cmake --build consumer-build > build.log || { cat build.log; fail "consumer project does not build"; }
run_programs consumer-build

echo "== viewer"
sh "$root/tests/with-xvfb.sh" "$prefix/bin/imageviewer" --screenshot "$work/shot.png" > viewer.log 2>&1 ||
  { cat viewer.log; fail "viewer failed"; }
expect "screenshot" "89504e47" "$(head -c4 shot.png | od -An -tx1 | tr -d ' \n')"
echo "check-tree: $prefix is fine"
