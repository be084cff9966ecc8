# Typed images: statistics of a 2000 x 2000 polygon region (100 vertices)
# of a 6000 x 4000 16-bit grey typed image, and of an 8-bit colour photo
# of the same size; bench/typed/measure_cv2.py times OpenCV's
# cv2.meanStdDev on the same shapes with the mask on the bounding-box crop,
# the reference of both groups.

source [file join [file dirname [info script]] .. common bench.tcl]
source [file join [file dirname [info script]] _typedbench.tcl]
package require measureCmd

set width 6000
set height 4000

# The polygon of measure_cv2.py (and of bench/measure.tcl).
proc blobPolygon {cx cy} {
    set coords {}
    for {set k 0} {$k < 100} {incr k} {
        set a [expr {2 * acos(-1) * $k / 100}]
        set r [expr {850 + 100 * sin(5 * $a) + 50 * cos(13 * $a)}]
        lappend coords [expr {int(floor($cx + $r * cos($a) + 0.5))}] \
            [expr {int(floor($cy + $r * sin($a) + 0.5))}]
    }
    return $coords
}

set region [region fromPolygon [blobPolygon 3000 2000]]

set path [bench::tmpfile deep.raw]
randomRows $path [expr {2 * $width}] $height
typedimage create deep -file $path -format raw -type uint16 -width $width -height $height
file delete $path
set group "typed stats polygon 2000x2000 on 6000x4000 uint16"
bench::case $group "measure stats (typed uint16)" "cv2.meanStdDev, mask on crop" \
    [list measure stats deep $region]
bench::case $group "measure histogram -bins 256 (typed uint16)" "cv2.meanStdDev, mask on crop" \
    [list measure histogram deep $region -bins 256]
typedimage delete deep

if {[info exists tk_version]} {
    set path [bench::tmpfile colour.ppm]
    set f [open $path wb]
    puts -nonewline $f "P6\n$width $height\n255\n"
    close $f
    randomRows $path [expr {3 * $width}] $height
    image create photo colour -file $path
    file delete $path
    set group "typed stats polygon 2000x2000 on 6000x4000 rgb8"
    bench::case $group "measure stats (photo)" "cv2.meanStdDev, mask on crop" \
        [list measure stats colour $region]
    image delete colour
}
region free $region
bench::finish
