# Reading SGI files into photos at 2048 x 2048 and 4096 x 4096 RGB: the
# "sgi" format (run-length and verbatim files written by this system's SGI
# library) against Tk's ppm reader on the same pixels (the reference) and
# the Img package's sgi reader; and the Img package's sgi writer, which
# joins the encoding groups of bench/sgi/sgi_bench.cpp and bench/sgi/sgi.py.
#
# Both formats are named "sgi": Img's cases run before formatSgi registers
# ours, which from then on is the one `-format sgi` and detection choose.

source [file join [file dirname [info script]] .. common bench.tcl]
package require img::sgi
package require picFmt

set script [file join [file dirname [info script]] sgi.py]
set sizes {2048 4096}
foreach size $sizes {
    set dir($size) [bench::tmpfile $size]
    file mkdir $dir($size)
    exec /usr/bin/python3 $script --make $dir($size) $size
}

proc file_in {size name} {
    return [file join $::dir($size) $name]
}

foreach size $sizes {
    set group sgi_photo_$size
    bench::case $group ppm_read - [list image create photo p -file [file_in $size pic.ppm]] \
        -cleanup {image delete p}
    bench::case $group img_sgi_rle ppm_read \
        [list image create photo p -file [file_in $size rle.sgi] -format sgi] -cleanup {image delete p}
    bench::case $group img_sgi_verbatim ppm_read \
        [list image create photo p -file [file_in $size verbatim.sgi] -format sgi] \
        -cleanup {image delete p}
    bench::case sgi_encode_$size img_write putrow \
        [list p write [file_in $size img.sgi] -format {sgi -matte 0}] \
        -setup [list image create photo p -file [file_in $size pic.ppm]] -cleanup {image delete p}
}

formatSgi
foreach size $sizes {
    set group sgi_photo_$size
    bench::case $group sgi_rle ppm_read \
        [list image create photo p -file [file_in $size rle.sgi] -format sgi] -cleanup {image delete p}
    bench::case $group sgi_verbatim ppm_read \
        [list image create photo p -file [file_in $size verbatim.sgi] -format sgi] \
        -cleanup {image delete p}
}

bench::finish
