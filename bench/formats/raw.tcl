# Raw format: reading a colour raw file into a photo against Tk's ppm reader
# on the same pixels and against copying an equal photo (the photo's own
# cost); a region against a file of the region's size; writing raw against
# the Img package's raw writer.

source [file join [file dirname [info script]] .. common bench.tcl]
package require picFmt

proc makeSource {size} {
    # A gradient with some texture, written once as ppm through Tk.
    set ppm [bench::tmpfile src$size.ppm]
    set raw [bench::tmpfile src$size.raw]
    set row {}
    for {set x 0} {$x < $size} {incr x} {
        lappend row [expr {$x & 255}] [expr {($x * 7) & 255}] [expr {($x * 13) & 255}]
    }
    set rowBytes [binary format cu* $row]
    set f [open $raw wb]
    for {set y 0} {$y < $size} {incr y} {
        puts -nonewline $f $rowBytes
    }
    close $f
    set f [open $ppm wb]
    puts -nonewline $f "P6\n$size $size\n255\n"
    close $f
    exec cat $raw >> $ppm
    return [list $ppm $raw]
}

foreach size {2048 4096} {
    lassign [makeSource $size] ppm raw
    image create photo equal -file $ppm

    set group "raw read ${size}x$size"
    bench::case $group "Tk ppm read" - {dst read $::ppm} \
        -setup {image create photo dst} -cleanup {image delete dst}
    formatRaw
    bench::case $group "raw read" "Tk ppm read" \
        [list dst read $raw -format [list raw $size $size 3]] \
        -setup {image create photo dst} -cleanup {image delete dst}
    bench::case $group "photo copy" "Tk ppm read" {dst copy equal} \
        -setup {image create photo dst} -cleanup {image delete dst}

    # A 512 x 512 region costs what a 512 x 512 file costs, not what the
    # file's rows do: the reader reads only the region's columns.
    set group "raw region 512x512 of ${size}x$size"
    set small [bench::tmpfile small.raw]
    equal write $small -format {raw 512 512 3} -from 0 0 512 512
    bench::case $group "raw 512x512 file" - \
        [list dst read $small -format {raw 512 512 3}] \
        -setup {image create photo dst} -cleanup {image delete dst}
    bench::case $group "raw region" "raw 512x512 file" \
        [list dst read $raw -format [list raw $size $size 3] -from 1024 1024 1536 1536] \
        -setup {image create photo dst} -cleanup {image delete dst}
    file delete $small

    set group "raw write ${size}x$size"
    set out [bench::tmpfile out.raw]
    if {![catch {package require img::raw}]} {
        bench::case $group "Img raw write" - \
            [list equal write $out -format {raw -useheader 0 -nchan 3}]
    }
    formatRaw
    bench::case $group "raw write" "Img raw write" \
        [list equal write $out -format [list raw $size $size 3]]
    bench::case $group "raw write grey" "Img raw write" \
        [list equal write $out -format [list raw $size $size 1]]
    image delete equal
    file delete $ppm $raw $out
}
bench::finish
