# The image source: what the view shows and the measurements read. Today it
# is a Tk photo of 8-bit red, green and blue. A typed image of any sample
# type, drawn through a display window (low/high, lookup table), is meant to
# take its place behind these same procedures: its size, its values at a
# pixel, rendering a window's worth at a zoom into the display photo, and
# what the measurements read.

namespace eval ::viewer::source {
    variable photo ""      ;# the photo shown and measured
    variable serial 0      ;# numbers the photos made for the source
    variable watchers {}   ;# scripts run (at idle) after the image changed
    variable grey 0        ;# every pixel has red = green = blue
    variable histogram     ;# r, g, b -> 256 counts each, of the whole image
}

proc ::viewer::source::photo {} {
    variable photo
    return $photo
}

proc ::viewer::source::width {} {
    variable photo
    image width $photo
}

proc ::viewer::source::height {} {
    variable photo
    image height $photo
}

# A new, empty photo for reading a file into; `adopt` makes it the source.
proc ::viewer::source::newPhoto {} {
    variable serial
    image create photo ::viewer::image[incr serial]
}

# Makes `fresh` the image shown; the previous photo is deleted (which also
# detaches its notification).
proc ::viewer::source::adopt {fresh} {
    variable photo
    set old $photo
    set photo $fresh
    if {$old ne "" && $old ne $fresh} {
        image delete $old
    }
    refresh
}

proc ::viewer::source::empty {} {
    adopt [newPhoto]
}

# Values of pixel (x, y): {r g b}, or {} outside the image.
proc ::viewer::source::values {x y} {
    variable photo
    if {$x < 0 || $y < 0 || $x >= [image width $photo] || $y >= [image height $photo]} {
        return {}
    }
    $photo get $x $y
}

# Draws the part of the image seen from image point (x, y) at `zoom` into
# the display photo, `width` x `height` pixels.
proc ::viewer::source::render {display x y zoom width height} {
    variable photo
    zoomPhoto $display $photo $x $y $zoom $width $height
}

# The channel names the measurements report: one unnamed channel for grey.
proc ::viewer::source::channels {} {
    variable grey
    expr {$grey ? {{}} : {R G B}}
}

proc ::viewer::source::isGreyImage {} {
    variable grey
    return $grey
}

# Counts of the whole image per channel shown (one list for grey).
proc ::viewer::source::histogram {} {
    variable histogram
    variable grey
    expr {$grey ? [list $histogram(r)] : [list $histogram(r) $histogram(g) $histogram(b)]}
}

proc ::viewer::source::watch {script} {
    variable watchers
    lappend watchers $script
}

# Measures the image once as it is now (histogram, grey or colour), then
# lets every watcher follow. The source photo is never attached to a window
# (no image_notify either): Tk keeps a full-size server pixmap for every
# window showing a photo, which for a large image would cost as much as the
# image itself and redraw it whole on every change. A script that changes
# the photo calls `viewer refresh`.
proc ::viewer::source::refresh {} {
    variable watchers
    variable grey
    computeHistogram
    set grey [greyTest]
    foreach script $watchers {
        uplevel #0 $script
    }
}

proc ::viewer::source::computeHistogram {} {
    variable histogram
    variable photo
    set width [image width $photo]
    set height [image height $photo]
    if {$width == 0 || $height == 0} {
        foreach channel {r g b} {
            set histogram($channel) [lrepeat 256 0]
        }
        return
    }
    set whole [region create]
    try {
        region rectangle $whole 0 0 $width $height
        lassign [measure histogram $photo $whole] histogram(r) histogram(g) histogram(b)
    } finally {
        region free $whole
    }
}

# Grey when red, green and blue have the same histogram and a grid of up to
# 256 x 256 pixels over the image confirms red = green = blue.
proc ::viewer::source::greyTest {} {
    variable histogram
    variable photo
    set width [image width $photo]
    set height [image height $photo]
    if {$width == 0 || $histogram(r) ne $histogram(g) || $histogram(r) ne $histogram(b)} {
        return 0
    }
    set step [expr {max(1, int(ceil(max($width, $height) / 256.0)))}]
    set sample [image create photo]
    try {
        $sample copy $photo -subsample $step
        foreach row [$sample data] {
            if {[llength [lsearch -all -not -regexp $row {^#(..)\1\1$}]]} {
                return 0
            }
        }
    } finally {
        image delete $sample
    }
    return 1
}
