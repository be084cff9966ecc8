# Reading TIFF and JPEG files into photos, and writing TIFF, against the Tk
# "Img" package on the same files and against Tk's own ppm reader on the same
# pixels (the floor), at 2048 x 2048 and 4096 x 4096, in one Tk process.
#
# Img registers its formats under the same names as ours, and Tk picks the
# most recently registered of equal names, so Img's cases run first, right
# after Img is loaded, and ours after formatTiff/formatJpeg put ours in front.

source [file join [file dirname [info script]] bench.tcl]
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

bench::finish
