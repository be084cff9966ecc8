# Reading TIFF and JPEG files into photos, and writing TIFF, against the Tk
# "Img" package on the same files and against Tk's own ppm reader on the same
# pixels (the floor), at 2048 x 2048 and 4096 x 4096, in one Tk process.
#
# Img registers its formats under the same names as ours, and Tk picks the
# most recently registered of equal names, so Img's cases run first, right
# after Img is loaded, and ours after formatTiff/formatJpeg put ours in front.

source [file join [file dirname [info script]] .. common bench.tcl]
package require picFmt

set sizes {2048 4096}

# The test pictures: smooth colour with some noise, as photographs have, and
# an 8-bit palette picture; every file has a ppm twin with the same pixels.
proc makeFiles {size} {
    set dir [bench::tmpfile $size]
    file mkdir $dir
    exec /usr/bin/python3 -c {
import sys
import numpy as np
from PIL import Image
size, out = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(7)
y, x = np.mgrid[0:size, 0:size].astype(np.float32) / size
rgb = np.stack([128 + 100 * np.sin(7 * x + 3 * y), 128 + 100 * np.cos(5 * y - 2 * x),
                128 + 100 * np.sin(9 * x * y)], axis=-1)
rgb = np.clip(rgb + rng.normal(0, 6, rgb.shape), 0, 255).astype(np.uint8)
Image.fromarray(rgb).save(out + "/rgb.ppm")
Image.fromarray(rgb).save(out + "/plain.tif")
index = ((x * 255 + rng.integers(0, 8, x.shape)) % 256).astype(np.uint8)
palette = rng.integers(0, 256, (256, 3), dtype=np.uint8)
pal = Image.fromarray(index, "P")
pal.putpalette(palette.flatten().tolist())
pal.save(out + "/palette.tif")
Image.fromarray(palette[index]).save(out + "/palette.ppm")
} $size $dir
    exec tiffcp [file join $dir plain.tif] [file join $dir strips.tif]
    exec tiffcp -t -w 256 -l 256 [file join $dir plain.tif] [file join $dir tiles.tif]
    exec cjpeg -quality 90 -outfile [file join $dir colour.jpg] [file join $dir rgb.ppm]
    exec djpeg -outfile [file join $dir colour.ppm] [file join $dir colour.jpg]
    return $dir
}

foreach size $sizes {
    set dir($size) [makeFiles $size]
}

# name -> {file format ppm twin}
set reads {
    tiff-strips  {strips.tif  tiff rgb.ppm}
    tiff-tiles   {tiles.tif   tiff rgb.ppm}
    tiff-palette {palette.tif tiff palette.ppm}
    jpeg-colour  {colour.jpg  jpeg colour.ppm}
}

proc readCase {group name reference path format} {
    bench::case $group $name $reference \
        [list image create photo bench::photo -file $path -format $format] \
        -cleanup {image delete bench::photo}
}

proc writeCase {group name reference format size} {
    set source [file join $::dir($size) rgb.ppm]
    set out [bench::tmpfile out-$name.tif]
    bench::case $group $name $reference [list bench::photo write $out -format $format] \
        -setup [list image create photo bench::photo -file $source -format ppm] \
        -cleanup {image delete bench::photo}
}

# Tk's ppm reader: the floor.
foreach size $sizes {
    foreach {name entry} $reads {
        lassign $entry file format twin
        readCase $name-$size ppm - [file join $dir($size) $twin] ppm
    }
}

# A 512 x 512 region of a 20000 x 20000 tiled, deflate-compressed TIFF
# against a whole 512 x 512 file of the same encoding: the cost of a region
# must follow the region, not the file. Both files are written tile by tile
# (256 x 256, Deflate) by a small writer, so the large one never exists
# uncompressed.
proc makeTiledDeflate {path size} {
    exec /usr/bin/python3 -c {
import struct, sys, zlib
import numpy as np
path, size, tile = sys.argv[1], int(sys.argv[2]), 256
across = (size + tile - 1) // tile
rng = np.random.default_rng(11)
ty, tx = np.mgrid[0:tile, 0:tile].astype(np.float32)
noise = rng.normal(0, 6, (tile, tile, 3)).astype(np.float32)
chunks, offsets, counts, at = [], [], [], 8
for row in range(across):
    for col in range(across):
        y = (ty + row * tile) / 997.0
        x = (tx + col * tile) / 991.0
        rgb = np.stack([128 + 100 * np.sin(7 * x + 3 * y), 128 + 100 * np.cos(5 * y - 2 * x),
                        128 + 100 * np.sin(9 * x * y)], axis=-1) + np.roll(noise, row + col, 0)
        data = zlib.compress(np.clip(rgb, 0, 255).astype(np.uint8).tobytes(), 1)
        chunks.append(data); offsets.append(at); counts.append(len(data)); at += len(data)
n = len(offsets)
extra = at + 2 + 12 * 11 + 4
bits = extra; offs = bits + 6; cnts = offs + 4 * n
entries = [(256, 4, 1, size), (257, 4, 1, size), (258, 3, 3, bits), (259, 3, 1, 8),
           (262, 3, 1, 2), (277, 3, 1, 3), (284, 3, 1, 1), (322, 3, 1, tile),
           (323, 3, 1, tile), (324, 4, n, offs), (325, 4, n, cnts)]
with open(path, "wb") as f:
    f.write(b"II*\0" + struct.pack("<I", at))
    for c in chunks:
        f.write(c)
    f.write(struct.pack("<H", len(entries)))
    for tag, kind, count, value in entries:
        f.write(struct.pack("<HHI", tag, kind, count))
        f.write(struct.pack("<HH" if kind == 3 and count == 1 else "<I", *((value, 0) if kind == 3 and count == 1 else (value,))))
    f.write(struct.pack("<I", 0))
    f.write(struct.pack("<3H", 8, 8, 8))
    f.write(struct.pack("<%dI" % n, *offsets))
    f.write(struct.pack("<%dI" % n, *counts))
} $path $size
    return $path
}
set regionDir [bench::tmpfile region]
file mkdir $regionDir
set hugeTiled [makeTiledDeflate [file join $regionDir huge.tif] 20000]
set smallTiled [makeTiledDeflate [file join $regionDir small.tif] 512]

proc regionCase {name reference path args} {
    bench::case tiff-region-512 $name $reference [list bench::photo read $path {*}$args] \
        -setup {image create photo bench::photo} -cleanup {image delete bench::photo}
}

# The Img package.
package require img::tiff
package require img::jpeg
foreach size $sizes {
    foreach {name entry} $reads {
        lassign $entry file format twin
        readCase $name-$size img ppm [file join $dir($size) $file] $format
    }
    writeCase tiff-write-$size img - tiff $size
}

# Ours, registered last so that the names select them.
formatTiff
formatJpeg
foreach size $sizes {
    foreach {name entry} $reads {
        lassign $entry file format twin
        readCase $name-$size ours ppm [file join $dir($size) $file] $format
    }
    writeCase tiff-write-$size ours img tiff $size
}
regionCase whole-512 - $smallTiled -format tiff
regionCase from-20000 whole-512 $hugeTiled -format tiff -from 9000 9000 9512 9512

bench::finish
