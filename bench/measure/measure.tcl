# measure: statistics and histogram of a 2000 x 2000 region (a polygon of
# 100 vertices, and a rectangle) on a 6000 x 4000 colour photo, against the
# viewer's former per-pixel Tcl measurement (one `region contains` per
# pixel of the bounding box). bench/measure/measure_numpy.py times numpy's masked
# mean and standard deviation of the same regions in the same groups.
#
# The per-pixel measurement takes about 10 s at full size, so it is timed
# on the same shapes scaled to 500 x 500 and its time multiplied by the
# ratio of the bounding boxes' pixel counts (it visits every pixel of the
# box); a comment line gives the measured time and the factor.

source [file join [file dirname [info script]] .. common bench.tcl]
package require measureCmd

set width 6000
set height 4000

# Pseudo-random colours: every row a different window onto one random
# buffer, written as a binary PPM that Tk reads itself.
proc makePhoto {name width height} {
    expr {srand(2024)}
    set rowBytes [expr {3 * $width}]
    set values {}
    for {set i 0} {$i < 2 * $rowBytes} {incr i} {
        lappend values [expr {int(rand() * 256)}]
    }
    set buffer [binary format cu* $values]
    set path [bench::tmpfile photo.ppm]
    set f [open $path wb]
    puts -nonewline $f "P6\n$width $height\n255\n"
    for {set y 0} {$y < $height} {incr y} {
        set start [expr {($y * 7919) % $rowBytes}]
        puts -nonewline $f [string range $buffer $start [expr {$start + $rowBytes - 1}]]
    }
    close $f
    image create photo $name -file $path
    file delete $path
}

# The polygon of measure_numpy.py: 100 vertices round (cx, cy) at radius
# scale * (850 + 100 sin 5a + 50 cos 13a), rounded half up.
proc blobPolygon {cx cy scale} {
    set coords {}
    for {set k 0} {$k < 100} {incr k} {
        set a [expr {2 * acos(-1) * $k / 100}]
        set r [expr {$scale * (850 + 100 * sin(5 * $a) + 50 * cos(13 * $a))}]
        lappend coords [expr {int(floor($cx + $r * cos($a) + 0.5))}] \
            [expr {int(floor($cy + $r * sin($a) + 0.5))}]
    }
    return $coords
}

proc rectanglePolygon {x y w h} {
    list $x $y [expr {$x + $w}] $y [expr {$x + $w}] [expr {$y + $h}] $x [expr {$y + $h}]
}

# The viewer's measurement before measureCmd, unchanged but for the photo
# name: area and per-channel mean and standard deviation.
proc perPixelMeasure {photo handle} {
    set area [region area $handle]
    lassign [region rectangle $handle] x0 y0 width height
    set imageWidth [image width $photo]
    set imageHeight [image height $photo]
    set x1 [expr {min($x0 + $width, $imageWidth)}]
    set y1 [expr {min($y0 + $height, $imageHeight)}]
    set x0 [expr {max($x0, 0)}]
    set y0 [expr {max($y0, 0)}]
    set n 0
    foreach c {r g b} { set sum($c) 0.0; set sq($c) 0.0 }
    if {$x1 > $x0 && $y1 > $y0} {
        set y $y0
        foreach row [$photo data -from $x0 $y0 $x1 $y1] {
            set x $x0
            foreach colour $row {
                if {[region contains $handle $x $y]} {
                    scan $colour #%2x%2x%2x r g b
                    foreach c {r g b} {
                        set v [set $c]
                        set sum($c) [expr {$sum($c) + $v}]
                        set sq($c) [expr {$sq($c) + $v * $v}]
                    }
                    incr n
                }
                incr x
            }
            incr y
        }
    }
    set means {}
    set deviations {}
    foreach c {r g b} {
        if {$n == 0} {
            lappend means 0.0
            lappend deviations 0.0
            continue
        }
        set mean [expr {$sum($c) / $n}]
        lappend means $mean
        lappend deviations [expr {sqrt(max(0.0, $sq($c) / $n - $mean * $mean))}]
    }
    return [list $area {*}$means {*}$deviations]
}

proc boxPixels {handle} {
    lassign [region rectangle $handle] x y w h
    expr {$w * $h}
}

makePhoto photo $width $height
foreach {shape full small} [list \
        polygon [blobPolygon 3000 2000 1.0] [blobPolygon 3000 2000 0.25] \
        rectangle [rectanglePolygon 2000 1000 2000 2000] [rectanglePolygon 2750 1750 500 500]] {
    set region [region fromPolygon $full]
    set smallRegion [region fromPolygon $small]
    set group "measure $shape 2000x2000 on 6000x4000"
    set scale [expr {double([boxPixels $region]) / [boxPixels $smallRegion]}]
    # Ratios are taken against `measure stats`: how many times longer the
    # others take.
    set reference "measure stats"
    bench::case $group $reference - [list measure stats photo $region]
    bench::case $group "measure stats -channels grey" $reference \
        [list measure stats photo $region -channels grey]
    bench::case $group "measure histogram" $reference [list measure histogram photo $region]
    set seconds [bench::median [list perPixelMeasure photo $smallRegion]]
    puts [format "BENCH\t%s\t%s\t%.6f\t%s" $group "per-pixel Tcl (viewer)" \
              [expr {$seconds * $scale}] $reference]
    puts "# $shape: per-pixel Tcl timed on 500x500 ($seconds s), scaled by [format %.2f $scale]"
    set stats [measure stats photo $region]
    puts "# $shape: [dict get $stats count] pixels, mean [dict get $stats mean],\
          stddev [dict get $stats stddev]"
    region free $region
    region free $smallRegion
}
image delete photo
bench::finish
