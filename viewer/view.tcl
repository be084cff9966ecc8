# The view: the image at a zoom factor, seen from an origin (the image point
# at the window's top left corner). Only what the window shows is rendered,
# into a display photo the size of the window at most, so zooming and
# panning cost the same for any image size. Overlays (regions, profile,
# tool feedback) are drawn by their owners in window coordinates and moved
# with the view here; owners may register a script that runs after every
# change of the view (for what must keep its size on the screen).

namespace eval ::viewer::view {
    variable canvas ""
    variable display ::viewer::view::picture   ;# the photo on the canvas
    variable zoom 1.0
    variable originX 0.0
    variable originY 0.0
    # Zoom steps for the keys, the wheel and the menu; fit and scripts may
    # set any factor between the first and the last.
    variable steps {0.03125 0.0625 0.125 0.1875 0.25 0.333333333333 0.5 0.666666666667 1
        1.5 2 3 4 6 8 12 16 24 32}
    # Any factor in this range; the whole of a very wide image still fits.
    variable minZoom 0.001
    variable maxZoom 64.0
    variable watchers {}
    variable fitNext 1                  ;# a new image is fitted once the window has its size
}

proc ::viewer::view::attach {c} {
    variable canvas $c
    variable display
    image create photo $display
    $c create image 0 0 -image $display -anchor nw -tags picture
    bind $c <Configure> ::viewer::view::configured
    ::viewer::source::watch ::viewer::view::imageChanged
    ::viewer::source::watchDisplay ::viewer::view::render
}

proc ::viewer::view::watch {script} {
    variable watchers
    lappend watchers $script
}

proc ::viewer::view::zoom {} {
    variable zoom
    return $zoom
}

# Window size of the view.
proc ::viewer::view::size {} {
    variable canvas
    list [winfo width $canvas] [winfo height $canvas]
}

# ---------------------------------------------------------------------------
# Coordinates

# Image coordinates of window point (x, y).
proc ::viewer::view::toImage {x y} {
    variable zoom
    variable originX
    variable originY
    list [expr {$originX + $x / $zoom}] [expr {$originY + $y / $zoom}]
}

# The pixel under window point (x, y).
proc ::viewer::view::pixelAt {x y} {
    lmap v [toImage $x $y] { expr {int(floor($v))} }
}

# The pixel corner nearest to window point (x, y): where vertices go.
proc ::viewer::view::cornerAt {x y} {
    lmap v [toImage $x $y] { expr {int(round($v))} }
}

# The centre of the pixel under window point (x, y): where profiles end.
proc ::viewer::view::centreAt {x y} {
    lmap v [pixelAt $x $y] { expr {$v + 0.5} }
}

# Window coordinates of a flat list of image coordinates x0 y0 x1 y1 ...
proc ::viewer::view::toWindow {coords} {
    variable zoom
    variable originX
    variable originY
    set out {}
    foreach {x y} $coords {
        lappend out [expr {($x - $originX) * $zoom}] [expr {($y - $originY) * $zoom}]
    }
    return $out
}

# ---------------------------------------------------------------------------
# Zoom and pan

# Sets the zoom factor, keeping the image point under window point (x, y)
# (default: the middle of the window) where it is.
proc ::viewer::view::setZoom {factor {x ""} {y ""}} {
    variable zoom
    variable originX
    variable originY
    variable minZoom
    variable maxZoom
    if {![string is double -strict $factor] || $factor <= 0} {
        return -code error -errorcode {VIEWER ZOOM FACTOR} \
            "bad zoom \"$factor\": must be a number above 0"
    }
    set factor [expr {min(max(double($factor), $minZoom), $maxZoom)}]
    lassign [size] width height
    if {$x eq ""} {
        set x [expr {$width / 2.0}]
        set y [expr {$height / 2.0}]
    }
    lassign [toImage $x $y] imageX imageY
    set zoom $factor
    set originX [expr {$imageX - $x / $zoom}]
    set originY [expr {$imageY - $y / $zoom}]
    changed
}

# One step in (1) or out (-1) from the present factor, about window point
# (x, y).
proc ::viewer::view::zoomStep {direction {x ""} {y ""}} {
    variable zoom
    variable steps
    # Beyond the listed steps, each step halves or doubles.
    if {$direction > 0} {
        set next [expr {$zoom * 2}]
        foreach step $steps {
            if {$step > $zoom * 1.0001} { set next $step; break }
        }
    } else {
        set next [expr {$zoom / 2}]
        foreach step [lreverse $steps] {
            if {$step < $zoom / 1.0001} { set next $step; break }
        }
    }
    setZoom $next $x $y
}

# The zoom at which the whole image just fits the window, centred.
proc ::viewer::view::fit {} {
    variable zoom
    variable minZoom
    variable maxZoom
    variable fitNext 0
    lassign [size] width height
    set imageWidth [::viewer::source::width]
    set imageHeight [::viewer::source::height]
    if {$width < 2 || $height < 2} {
        # Not on the screen yet: fitted when the window gets its size.
        set fitNext 1
        set zoom 1.0
    } elseif {$imageWidth == 0 || $imageHeight == 0} {
        set zoom 1.0
    } else {
        set zoom [expr {min($width / double($imageWidth), $height / double($imageHeight))}]
        set zoom [expr {min(max($zoom, $minZoom), $maxZoom)}]
    }
    scrollTo 0 0
}

# Puts image point (x, y) at the window's top left corner (within limits).
proc ::viewer::view::scrollTo {x y} {
    variable originX $x
    variable originY $y
    changed
}

# Moves the view by (dx, dy) window pixels.
proc ::viewer::view::panBy {dx dy} {
    variable zoom
    variable originX
    variable originY
    scrollTo [expr {$originX + $dx / $zoom}] [expr {$originY + $dy / $zoom}]
}

# The scrollbars' commands: moveto FRACTION, scroll N units|pages.
proc ::viewer::view::scrollbar {axis command args} {
    variable zoom
    variable originX
    variable originY
    lassign [size] width height
    set extent [expr {$axis eq "x" ? [::viewer::source::width] : [::viewer::source::height]}]
    set window [expr {($axis eq "x" ? $width : $height) / $zoom}]
    set origin [expr {$axis eq "x" ? $originX : $originY}]
    switch -- $command {
        moveto { set origin [expr {[lindex $args 0] * $extent}] }
        scroll {
            lassign $args n what
            set origin [expr {$origin + $n * ($what eq "pages" ? 0.9 * $window : 0.1 * $window)}]
        }
    }
    if {$axis eq "x"} {
        scrollTo $origin $originY
    } else {
        scrollTo $originX $origin
    }
}

# Wheel events reach the window with the focus: zoom about the pointer when
# it is over the view.
proc ::viewer::view::wheel {delta rootX rootY} {
    variable canvas
    if {[winfo containing $rootX $rootY] eq $canvas} {
        zoomStep [expr {$delta > 0 ? 1 : -1}] \
            [expr {$rootX - [winfo rootx $canvas]}] [expr {$rootY - [winfo rooty $canvas]}]
    }
}

# An image smaller than the window is centred; a larger one may be moved
# until its edge meets the window's.
proc ::viewer::view::clamp {} {
    variable zoom
    variable originX
    variable originY
    lassign [size] width height
    foreach axis {x y} window [list $width $height] \
            extent [list [::viewer::source::width] [::viewer::source::height]] {
        set span [expr {$window / $zoom}]
        set origin [expr {$axis eq "x" ? $originX : $originY}]
        if {$extent <= $span} {
            set origin [expr {($extent - $span) / 2.0}]
        } else {
            set origin [expr {min(max($origin, 0.0), $extent - $span)}]
        }
        set origin$axis $origin
    }
    set originX $originx
    set originY $originy
}

# ---------------------------------------------------------------------------
# Drawing

proc ::viewer::view::changed {} {
    variable watchers
    clamp
    moveOverlays
    updateScrollbars
    render
    ::viewer::app::showZoom
    foreach script $watchers {
        uplevel #0 $script
    }
}

# Overlays are drawn in window coordinates, which depend on the view
# affinely: from the view they were drawn for (zoom z1, origin o1) to the
# present one (z2, o2), a window point p becomes p z2 / z1 + (o1 - o2) z2.
# One scale and one move of every item follow a change of the view,
# however many regions there are; the picture is placed by `render`.
proc ::viewer::view::moveOverlays {} {
    variable canvas
    variable zoom
    variable originX
    variable originY
    variable drawn
    if {![info exists drawn]} {
        set drawn [list $zoom $originX $originY]
        return
    }
    lassign $drawn z1 x1 y1
    if {$z1 != $zoom} {
        set f [expr {$zoom / $z1}]
        $canvas scale all 0 0 $f $f
    }
    $canvas move all [expr {($x1 - $originX) * $zoom}] [expr {($y1 - $originY) * $zoom}]
    set drawn [list $zoom $originX $originY]
}

proc ::viewer::view::configured {} {
    variable fitNext
    if {$fitNext} {
        fit
    } else {
        changed
    }
}

# A new or changed image: a different size means a new image, which is
# fitted to the window.
proc ::viewer::view::imageChanged {} {
    variable shownSize
    set size [list [::viewer::source::width] [::viewer::source::height]]
    if {![info exists shownSize] || $shownSize ne $size} {
        set shownSize $size
        fit
    } else {
        changed
    }
}

proc ::viewer::view::updateScrollbars {} {
    variable zoom
    variable originX
    variable originY
    lassign [size] width height
    foreach axis {x y} window [list $width $height] origin [list $originX $originY] \
            extent [list [::viewer::source::width] [::viewer::source::height]] {
        if {$extent == 0} {
            set first 0.0; set last 1.0
        } else {
            set first [expr {max(0.0, $origin / $extent)}]
            set last [expr {min(1.0, ($origin + $window / $zoom) / $extent)}]
        }
        [::viewer::app::w ${axis}scroll] set $first $last
    }
}

# Renders the visible part of the image into the display photo and places
# it where the image lies in the window.
proc ::viewer::view::render {} {
    variable canvas
    variable display
    variable zoom
    variable originX
    variable originY
    lassign [size] width height
    set left [expr {max(0, int(floor(-$originX * $zoom)))}]
    set top [expr {max(0, int(floor(-$originY * $zoom)))}]
    set right [expr {min($width, int(ceil(([::viewer::source::width] - $originX) * $zoom)))}]
    set bottom [expr {min($height, int(ceil(([::viewer::source::height] - $originY) * $zoom)))}]
    set w [expr {max(0, $right - $left)}]
    set h [expr {max(0, $bottom - $top)}]
    lassign [::viewer::source::render $display [expr {$originX + $left / $zoom}] \
        [expr {$originY + $top / $zoom}] $zoom $w $h] shiftX shiftY
    $canvas coords picture [expr {$left - $shiftX}] [expr {$top - $shiftY}]
}

# The colour drawn at window point (x, y): {r g b}, or {} off the image.
proc ::viewer::view::shownAt {x y} {
    variable display
    variable canvas
    lassign [$canvas coords picture] left top
    set dx [expr {int($x - $left)}]
    set dy [expr {int($y - $top)}]
    if {$dx < 0 || $dy < 0 || $dx >= [image width $display] || $dy >= [image height $display]} {
        return {}
    }
    $display get $dx $dy
}

# The image rectangle the window shows: x0 y0 x1 y1 in image coordinates.
proc ::viewer::view::visible {} {
    lassign [size] width height
    list {*}[toImage 0 0] {*}[toImage $width $height]
}
