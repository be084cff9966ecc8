# The image source: what the view shows and the measurements read. Either a
# Tk photo of 8-bit red, green and blue, shown as it is, or a typed image
# of any sample type (16-bit, 32-bit, float, ...), shown through a display
# window {low high} and, for one channel, a lookup table. The data is never
# changed by display: measurements read the typed image in its own units.

namespace eval ::viewer::source {
    variable photo ""      ;# the photo shown and measured (empty while a typed image is)
    variable typed ""      ;# the typed image shown and measured, or ""
    variable serial 0      ;# numbers the images made for the source
    variable watchers {}   ;# scripts run (at idle) after the image changed
    variable displayWatchers {} ;# scripts run after the display window or table changed
    variable grey 0        ;# every pixel has red = green = blue (photos); one channel (typed)
    variable histogram     ;# r, g, b -> 256 counts each, of the whole image (photos)
    # Typed images only:
    variable range {0 255}   ;# the data's own range (NaN left out)
    variable counts {}       ;# 256 counts per channel over `range`, for the plots
    variable fine {}         ;# dict low width counts: all channels, for percentiles
    variable window {0 255}  ;# the display window {low high}
    variable lut grey        ;# colour table of one-channel images
    variable saturate 0.0035 ;# automatic contrast leaves this fraction outside the window
}

proc ::viewer::source::photo {} {
    variable photo
    return $photo
}

# The image measurements read: the typed image, else the photo.
proc ::viewer::source::image {} {
    variable photo
    variable typed
    expr {$typed ne "" ? $typed : $photo}
}

proc ::viewer::source::isTyped {} {
    variable typed
    expr {$typed ne ""}
}

proc ::viewer::source::width {} {
    extent width
}

proc ::viewer::source::height {} {
    extent height
}

# The image's width or height, typed image or photo.
proc ::viewer::source::extent {side} {
    variable photo
    variable typed
    if {$typed ne ""} {
        return [$typed cget -$side]
    }
    ::image $side $photo
}

# A new, empty photo for reading a file into; `adopt` makes it the source.
proc ::viewer::source::newPhoto {} {
    variable serial
    ::image create photo ::viewer::image[incr serial]
}

# A typed image read by `typedimage create {*}$options`; `adopt` makes it
# the source.
proc ::viewer::source::newTyped {args} {
    variable serial
    typedimage create ::viewer::typed[incr serial] {*}$args
}

# Makes `fresh` (a photo or a typed image) the image shown; the previous one
# is deleted (which also detaches a photo's notification). A typed image
# is shown through a fresh automatic window, or with `keepWindow` (another
# page of the same file, to be compared with the last) through the same.
proc ::viewer::source::adopt {fresh {keepWindow 0}} {
    variable photo
    variable typed
    variable keep [expr {$keepWindow && $typed ne ""}]
    set old [image]
    if {[isTypedImage $fresh]} {
        set typed $fresh
        if {$photo ne ""} {
            ::image delete $photo
            set photo ""
        }
    } else {
        set typed ""
        set photo $fresh
    }
    if {$old ne "" && $old ne $fresh} {
        discard $old
    }
    refresh
}

# Whether `name` is a typed image rather than a Tk image.
proc ::viewer::source::isTypedImage {name} {
    expr {$name ni [::image names] && [llength [info commands $name]]}
}

# Deletes a typed image or a photo.
proc ::viewer::source::discard {name} {
    if {[isTypedImage $name]} {
        rename $name {}
    } elseif {$name in [::image names]} {
        ::image delete $name
    }
}

proc ::viewer::source::empty {} {
    adopt [newPhoto]
}

# Values of pixel (x, y): one per channel (typed images: as stored), or {}
# outside the image.
proc ::viewer::source::values {x y} {
    variable photo
    variable typed
    if {$x < 0 || $y < 0 || $x >= [width] || $y >= [height]} {
        return {}
    }
    if {$typed ne ""} {
        return [$typed get $x $y]
    }
    $photo get $x $y
}

# Draws the part of the image seen from image point (x, y) at `zoom` into
# the display photo, `width` x `height` pixels. Returns how far, in window
# pixels, the photo is to be placed left of and above the part's corner: a
# typed image renders from a whole pixel, so the part starts with the
# pixel under (x, y) whole.
proc ::viewer::source::render {display x y zoom width height} {
    variable photo
    variable typed
    if {$typed eq ""} {
        if {[$display cget -width]} {
            $display configure -width 0 -height 0
        }
        zoomPhoto $display $photo $x $y $zoom $width $height
        return {0 0}
    }
    if {$width == 0 || $height == 0} {
        $display configure -width 0 -height 0
        $display blank
        return {0 0}
    }
    set x0 [expr {max(0, int(floor($x)))}]
    set y0 [expr {max(0, int(floor($y)))}]
    set shiftX [expr {int(round(($x - $x0) * $zoom))}]
    set shiftY [expr {int(round(($y - $y0) * $zoom))}]
    set x1 [expr {min([width], $x0 + int(ceil(($width + $shiftX) / $zoom)))}]
    set y1 [expr {min([height], $y0 + int(ceil(($height + $shiftY) / $zoom)))}]
    # The photo's size is set, so that the render is clipped to it.
    $display blank
    if {$x1 <= $x0 || $y1 <= $y0} {
        return {0 0}
    }
    $display configure -width [expr {$width + $shiftX}] -height [expr {$height + $shiftY}]
    $typed render $display -from $x0 $y0 $x1 $y1 -zoom $zoom {*}[renderOptions]
    list $shiftX $shiftY
}

# The window and table as options of a typed image's `render`.
proc ::viewer::source::renderOptions {} {
    variable typed
    variable window
    variable lut
    set options [list -window $window]
    if {[$typed cget -channels] < 3} {
        lappend options -lut $lut
    }
    return $options
}

# The channel names the measurements report: one unnamed channel for grey.
proc ::viewer::source::channels {} {
    variable grey
    variable typed
    if {$grey} {
        return {{}}
    }
    if {$typed ne "" && [$typed cget -channels] != 3} {
        return [lrange {0 1 2 3} 0 [expr {min(4, [$typed cget -channels]) - 1}]]
    }
    return {R G B}
}

# The -channels option of `measure` for what the table shows.
proc ::viewer::source::channelOption {} {
    variable grey
    variable typed
    if {$typed ne ""} {
        return [lrange {0 1 2 3} 0 [expr {min(4, [$typed cget -channels]) - 1}]]
    }
    expr {$grey ? "grey" : "rgb"}
}

proc ::viewer::source::isGreyImage {} {
    variable grey
    return $grey
}

# The values the histograms span: 0 to 255 for photos, the data's range for
# typed images.
proc ::viewer::source::valueRange {} {
    variable typed
    variable range
    expr {$typed ne "" ? $range : {0 255}}
}

# Counts of the whole image per channel shown (one list for grey), 256 bins
# over `valueRange`.
proc ::viewer::source::histogram {} {
    variable histogram
    variable grey
    variable typed
    variable counts
    if {$typed ne ""} {
        return $counts
    }
    expr {$grey ? [list $histogram(r)] : [list $histogram(r) $histogram(g) $histogram(b)]}
}

# Counts of region `handle` per channel shown, binned as `histogram`.
proc ::viewer::source::histogramOf {handle} {
    variable typed
    if {$typed eq ""} {
        return [measure histogram [image] $handle -channels [channelOption]]
    }
    dict get [measure histogram $typed $handle -channels [channelOption] -bins 256 \
        -range [binRange]] counts
}

# The histogram range of typed images: the data's, widened when it is one value.
proc ::viewer::source::binRange {} {
    variable range
    lassign $range low high
    expr {$high > $low ? [list $low $high] : [list [expr {$low - 0.5}] [expr {$high + 0.5}]]}
}

proc ::viewer::source::watch {script} {
    variable watchers
    lappend watchers $script
}

# Scripts run after the display window or colour table changed.
proc ::viewer::source::watchDisplay {script} {
    variable displayWatchers
    lappend displayWatchers $script
}

# Measures the image once as it is now (histogram, grey or colour; for a
# typed image its range and counts, and an automatic window), then lets
# every watcher follow. The source photo is never attached to a window
# (no image_notify either): Tk keeps a full-size server pixmap for every
# window showing a photo, which for a large image would cost as much as the
# image itself and redraw it whole on every change. A script that changes
# the photo calls `viewer refresh`.
proc ::viewer::source::refresh {} {
    variable watchers
    variable grey
    variable typed
    if {$typed ne ""} {
        measureTyped
        set grey [expr {[$typed cget -channels] == 1}]
        variable keep
        if {![info exists keep] || !$keep} {
            variable window [percentileWindow [saturation]]
        }
        set keep 0
    } else {
        computeHistogram
        set grey [greyTest]
    }
    foreach script $watchers {
        uplevel #0 $script
    }
}

proc ::viewer::source::computeHistogram {} {
    variable histogram
    variable photo
    set width [::image width $photo]
    set height [::image height $photo]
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

# A typed image's range, its 256-bin counts per channel, and the fine
# histogram of all channels together that automatic contrast reads: one bin
# per value for integers spanning at most 65536 values (exact
# percentiles), else 65536 bins.
proc ::viewer::source::measureTyped {} {
    variable typed
    variable range
    variable counts
    variable fine
    set range [dict get [$typed info] range]
    if {![llength $range]} {
        set range {0 1}
    }
    set whole [region create]
    try {
        region rectangle $whole 0 0 [width] [height]
        set channels [channelOption]
        set counts [dict get [measure histogram $typed $whole -channels $channels -bins 256 \
            -range [binRange]] counts]
        lassign $range low high
        set exact [expr {![string match float* [$typed cget -type]] && $high - $low < 65536}]
        if {$exact} {
            set bins [expr {int($high - $low) + 1}]
            set edges [list [expr {$low - 0.5}] [expr {$high + 0.5}]]
        } else {
            set bins 65536
            set edges [binRange]
        }
        set perChannel [dict get [measure histogram $typed $whole -channels $channels \
            -bins $bins -range $edges] counts]
    } finally {
        region free $whole
    }
    set total [lindex $perChannel 0]
    foreach list [lrange $perChannel 1 end] {
        set total [lmap a $total b $list { expr {$a + $b} }]
    }
    lassign $edges from to
    set fine [dict create low $from width [expr {($to - $from) / double($bins)}] \
        counts $total exact $exact]
}

# The window that leaves `fraction` of the samples (all channels, NaN left
# out) outside it: with n samples sorted, the k-th smallest and the k-th
# largest (from 0), k = floor(n fraction / 2). Exact for integer images of
# up to 65536 values, else to 1/65536 of the range (bin edges).
proc ::viewer::source::percentileWindow {fraction} {
    variable fine
    set counts [dict get $fine counts]
    set n 0
    foreach c $counts { incr n $c }
    if {$n == 0} {
        return [binRange]
    }
    set k [expr {wide(floor($n * $fraction / 2))}]
    set low [rankBin $counts $k]
    set high [rankBin $counts [expr {$n - 1 - $k}]]
    set from [dict get $fine low]
    set width [dict get $fine width]
    if {[dict get $fine exact]} {
        # One bin per value: the bin's middle is the value.
        return [list [expr {int(round($from + ($low + 0.5) * $width))}] \
            [expr {int(round($from + ($high + 0.5) * $width))}]]
    }
    list [expr {$from + $low * $width}] [expr {$from + ($high + 1) * $width}]
}

# The bin holding the sample of rank `rank` (from 0).
proc ::viewer::source::rankBin {counts rank} {
    set seen 0
    set i 0
    foreach c $counts {
        incr seen $c
        if {$seen > $rank} {
            return $i
        }
        incr i
    }
    return [expr {$i - 1}]
}

# ---------------------------------------------------------------------------
# The display window and colour table (typed images)

proc ::viewer::source::window {} {
    variable window
    return $window
}

proc ::viewer::source::lut {} {
    variable lut
    return $lut
}

proc ::viewer::source::saturation {} {
    variable saturate
    return $saturate
}

proc ::viewer::source::setWindow {low high} {
    variable window
    foreach v [list $low $high] {
        if {![string is double -strict $v] || [string tolower $v] in {nan -nan inf -inf}} {
            return -code error -errorcode {VIEWER DISPLAY WINDOW} \
                "bad display window \"$low $high\": expected two numbers"
        }
    }
    set window [list $low $high]
    displayChanged
}

# Sets the window from percentiles: `fraction` (0 to below 1) of the
# samples saturate; without a fraction, the last one set.
proc ::viewer::source::autoWindow {{fraction ""}} {
    variable saturate
    variable window
    if {$fraction ne ""} {
        if {![string is double -strict $fraction] || $fraction < 0 || $fraction >= 1} {
            return -code error -errorcode {VIEWER DISPLAY AUTO} \
                "bad fraction \"$fraction\": must be a number from 0 to below 1"
        }
        set saturate $fraction
    }
    if {[isTyped]} {
        set window [percentileWindow $saturate]
    }
    displayChanged
}

# The window of the data's whole range.
proc ::viewer::source::resetWindow {} {
    variable window
    variable range
    set window $range
    displayChanged
}

proc ::viewer::source::setLut {name} {
    variable lut
    if {$name ni {grey fire viridis}} {
        return -code error -errorcode {VIEWER DISPLAY LUT} \
            "bad lookup table \"$name\": must be grey, fire or viridis"
    }
    set lut $name
    displayChanged
}

proc ::viewer::source::displayChanged {} {
    variable displayWatchers
    foreach script $displayWatchers {
        uplevel #0 $script
    }
}

# Grey when red, green and blue have the same histogram and a grid of up to
# 256 x 256 pixels over the image confirms red = green = blue.
proc ::viewer::source::greyTest {} {
    variable histogram
    variable photo
    set width [::image width $photo]
    set height [::image height $photo]
    if {$width == 0 || $histogram(r) ne $histogram(g) || $histogram(r) ne $histogram(b)} {
        return 0
    }
    set step [expr {max(1, int(ceil(max($width, $height) / 256.0)))}]
    set sample [::image create photo]
    try {
        $sample copy $photo -subsample $step
        foreach row [$sample data] {
            if {[llength [lsearch -all -not -regexp $row {^#(..)\1\1$}]]} {
                return 0
            }
        }
    } finally {
        ::image delete $sample
    }
    return 1
}
