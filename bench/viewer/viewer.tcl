# The viewer's speed: zoom and pan steps on a 20000 x 20000 image against
# the same steps on a 2000 x 2000 one, and on a 16-bit 8000 x 8000 image
# shown through a display window against the 20000 x 20000 one (time from the event to the window
# drawn: the event handler renders the visible part, `update idletasks`
# draws it), and opening a 24-megapixel TIFF with `viewer open` against a
# plain `image create photo -file` of the same file.
#
#     sh tests/with-xvfb.sh wish8.6 bench/viewer/viewer.tcl
#
# Each step case reports the median of many steps (BENCH_STEPS, default
# 60); the open cases the median of BENCH_RUNS runs.

source [file join [file dirname [info script]] _viewerbench.tcl]

# Median seconds of `script` over `count` runs, each followed by a redraw.
proc stepMedian {count script} {
    set times {}
    for {set i 0} {$i < $count} {incr i} {
        set start [clock microseconds]
        uplevel #0 [string map [list %i $i] $script]
        update idletasks
        lappend times [expr {([clock microseconds] - $start) / 1e6}]
    }
    lindex [lsort -real $times] [expr {[llength $times] / 2}]
}

# Opening a 24-megapixel TIFF (6000 x 4000, RGB, strips) as a camera gives it.
set tiff [bench::tmpfile camera.tif]
exec /usr/bin/python3 -c {
import sys
import numpy as np
from PIL import Image
y, x = np.mgrid[0:4000, 0:6000].astype(np.float32)
rgb = np.stack([128 + 100 * np.sin(x / 97 + y / 53), 128 + 100 * np.cos(y / 71),
                128 + 100 * np.sin(x * y / 9e5)], axis=-1).astype(np.uint8)
Image.fromarray(rgb).save(sys.argv[1])
} $tiff
bench::case viewer_open photo_create - {
    image delete [image create photo -file $::tiff]
}
bench::case viewer_open viewer_open photo_create {
    viewer open $::tiff
    update
}

# A side x side image tiled from a 1000 x 1000 colour gradient, made the
# viewer's image.
proc showTiled {side} {
    set tile [image create photo -width 1000 -height 1000]
    set rows {}
    for {set y 0} {$y < 1000} {incr y 10} {
        set row {}
        for {set x 0} {$x < 1000} {incr x 10} {
            lappend row [format #%02x%02x%02x [expr {$x % 256}] [expr {$y % 256}] [expr {($x + $y) % 256}]]
        }
        lappend rows $row
    }
    set small [image create photo]
    $small put $rows
    $tile copy $small -zoom 10
    set photo [viewer photo]
    $photo blank
    $photo configure -width $side -height $side
    $photo copy $tile -to 0 0 $side $side
    $photo configure -width 0 -height 0
    image delete $tile $small
    viewer refresh
    viewer fit
    update
}

# The same steps on the small image with 300 polygon regions drawn over it.
proc addRegions {} {
    for {set i 0} {$i < 300} {incr i} {
        set x [expr {($i % 20) * 100}]
        set y [expr {($i / 20) * 130}]
        viewer region add [list $x $y [expr {$x + 60}] $y [expr {$x + 80}] [expr {$y + 70}] \
            $x [expr {$y + 90}]]
    }
}

# Zoom and pan steps on the image shown, reported as case `name` against
# case `reference`.
proc stepCases {name reference} {
    global canvas steps
    # Wheel steps about the window's middle: in from the fitted zoom to 32x
    # and back out, repeatedly.
    set x [expr {[winfo width $canvas] / 2}]
    set y [expr {[winfo height $canvas] / 2}]
    set zoomMedian [stepMedian $steps [list apply {{i canvas x y} {
        set button [expr {($i / 19) % 2 ? 5 : 4}]
        event generate $canvas <Button-$button> -x $x -y $y
    }} %i $canvas $x $y]]
    puts [format "BENCH\tviewer_zoom\t%s\t%.6f\t%s" $name $zoomMedian $reference]
    # Pan steps of 40 window pixels with the middle button at zoom 1, to and
    # fro across the image.
    viewer zoom 1
    viewer scroll [expr {[dict get [viewer info] width] / 2 - 600}] \
        [expr {[dict get [viewer info] height] / 2 - 400}]
    update
    event generate $canvas <ButtonPress-2> -x 400 -y 300
    set panMedian [stepMedian $steps [list apply {{i canvas} {
        set phase [expr {$i % 20}]
        set dx [expr {$phase < 10 ? -40 * ($phase + 1) : -40 * (20 - $phase)}]
        event generate $canvas <B2-Motion> -x [expr {400 + $dx}] -y [expr {300 + $dx / 2}] -state 0x200
    }} %i $canvas]]
    event generate $canvas <ButtonRelease-2> -x 400 -y 300
    puts [format "BENCH\tviewer_pan\t%s\t%.6f\t%s" $name $panMedian $reference]
    puts [format "# %s: display photo %d x %d" $name \
        [image width ::viewer::view::picture] [image height ::viewer::view::picture]]
    flush stdout
}

foreach {side regions} {2000 0 20000 0 2000 300} {
    showTiled $side
    set reference [expr {$side == 2000 && !$regions ? "-" : "steps_2000"}]
    if {$regions} {
        addRegions
        set side ${side}_${regions}regions
    }
    stepCases steps_$side $reference
}

# A 16-bit grey 8000 x 8000 TIFF (128 MB of samples), opened as a typed
# image and shown through a display window: every step renders the visible
# part through the window. Its open (with the whole-image histograms that
# automatic contrast reads) is timed once.
viewer region clear
set tiff16 [bench::tmpfile grey16.tif]
exec /usr/bin/python3 -c {
import sys
import numpy as np
import tifffile
y, x = np.mgrid[0:8000, 0:8000].astype(np.float32)
v = 20000 + 15000 * np.sin(x / 97 + y / 53) + 8000 * np.cos(y / 71)
tifffile.imwrite(sys.argv[1], v.astype(np.uint16))
} $tiff16
set start [clock microseconds]
viewer open $tiff16
update
puts [format "# 16-bit 8000 x 8000: open %.3f s (one run), window %s" \
    [expr {([clock microseconds] - $start) / 1e6}] [dict get [viewer display] window]]
stepCases steps_8000_16bit steps_20000

bench::finish
