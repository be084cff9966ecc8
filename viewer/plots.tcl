# The plots under the table: the histogram (of the whole image, or of the one
# selected region) and the line profile, each with axes; the profile also
# has a cursor readout and its own CSV.

namespace eval ::viewer::plots {
    variable profile {}     ;# dict: line {x0 y0 x1 y1} samples, or empty
    variable width 1        ;# profile width, in pixels
    variable histogramOf "" ;# the region the histogram counts, "" for the whole image
    variable counts {}      ;# the histogram shown, one list per channel
    variable plotWidth 360
    variable plotHeight 180
    # margins: left, right, top, bottom
    variable margins {48 12 22 30}
}

proc ::viewer::plots::build {} {
    variable plotWidth
    variable plotHeight
    set notebook [::viewer::app::w plots]
    foreach tab {histogram profile} label {Histogram Profile} {
        set frame [::viewer::app::w ${tab}Tab]
        ttk::frame $frame
        canvas [::viewer::app::w $tab] -width $plotWidth -height $plotHeight -background white \
            -highlightthickness 0
        pack [::viewer::app::w $tab] -side top -fill x
        $notebook add $frame -text $label
    }
    set bar [ttk::frame [::viewer::app::w profileTab].bar]
    ttk::label $bar.widthLabel -text "Width (px)"
    ttk::spinbox $bar.width -from 1 -to 99 -width 4 -textvariable ::viewer::plots::width \
        -command ::viewer::plots::widthChanged
    bind $bar.width <Return> ::viewer::plots::widthChanged
    ttk::button $bar.csv -text "CSV..." -command {::viewer::files::exportDialog profile}
    pack $bar.widthLabel $bar.width -side left -padx 2
    pack $bar.csv -side right -padx 2
    pack $bar -side top -fill x -pady 2
    # The plots take the width the pane gives them.
    foreach tab {histogram profile} {
        bind [::viewer::app::w $tab] <Configure> {::viewer::plots::resized %w}
    }
    set profileCanvas [::viewer::app::w profile]
    bind $profileCanvas <Motion> {::viewer::plots::profileCursor %x}
    bind $profileCanvas <Leave> {::viewer::plots::profileCursor {}}
    ::viewer::source::watch ::viewer::plots::imageChanged
}

proc ::viewer::plots::resized {width} {
    variable plotWidth
    if {$width > 50 && $width != $plotWidth} {
        set plotWidth $width
        drawHistogram
        drawProfile
    }
}

proc ::viewer::plots::imageChanged {} {
    variable histogramOf
    if {$histogramOf ne "" && $histogramOf ni [::viewer::regions::ids]} {
        set histogramOf ""
    }
    measureHistogram
    measureProfile
    drawProfile
}

proc ::viewer::plots::scaleChanged {} {
    drawProfile
}

# ---------------------------------------------------------------------------
# Axes

# About five round tick values from `low` to `high`.
proc ::viewer::plots::ticks {low high} {
    set span [expr {double($high - $low)}]
    if {$span <= 0} {
        return [list $low]
    }
    set raw [expr {$span / 5}]
    set magnitude [expr {10 ** floor(log10($raw))}]
    foreach factor {1 2 2.5 5 10} {
        set step [expr {$factor * $magnitude}]
        if {$step >= $raw} {
            break
        }
    }
    set ticks {}
    for {set v [expr {ceil($low / $step) * $step}]} {$v <= $high + 1e-9 * $span} \
            {set v [expr {$v + $step}]} {
        lappend ticks $v
    }
    return $ticks
}

# Draws axes on canvas `c` for x from x0 to x1 and y from y0 to y1 (y ticks
# at `yTicks` labelled by `yLabel`, a command prefix given the value);
# returns the mapping {left right top bottom} of the plot area.
proc ::viewer::plots::axes {c x0 x1 xTitle yTicks yLabel y0 y1} {
    variable plotWidth
    variable plotHeight
    variable margins
    lassign $margins ml mr mt mb
    set left $ml
    set right [expr {$plotWidth - $mr}]
    set top $mt
    set bottom [expr {$plotHeight - $mb}]
    $c create line $left $top $left $bottom $right $bottom -fill #606060 -tags axes
    foreach v [ticks $x0 $x1] {
        set x [expr {$left + ($v - $x0) / double(max($x1 - $x0, 1e-12)) * ($right - $left)}]
        $c create line $x $bottom $x [expr {$bottom + 4}] -fill #606060 -tags axes
        $c create text $x [expr {$bottom + 5}] -text [format %.6g $v] -anchor n \
            -font TkSmallCaptionFont -fill #404040 -tags axes
    }
    $c create text $right [expr {$plotHeight - 2}] -text $xTitle -anchor se \
        -font TkSmallCaptionFont -fill #404040 -tags axes
    foreach v $yTicks {
        set y [expr {$bottom - ($v - $y0) / double(max($y1 - $y0, 1e-12)) * ($bottom - $top)}]
        $c create line [expr {$left - 4}] $y $left $y -fill #606060 -tags axes
        $c create text [expr {$left - 6}] $y -text [{*}$yLabel $v] -anchor e \
            -font TkSmallCaptionFont -fill #404040 -tags axes
    }
    list $left $right $top $bottom
}

proc ::viewer::plots::colours {} {
    if {[::viewer::source::isGreyImage]} {
        return {#404040}
    }
    lrange {#e03030 #30a030 #3060f0} 0 [llength [::viewer::source::channels]]-1
}

# ---------------------------------------------------------------------------
# Histogram

proc ::viewer::plots::selectionChanged {} {
    variable histogramOf
    set selection [::viewer::regions::selection]
    set wanted [expr {[llength $selection] == 1 ? [lindex $selection 0] : ""}]
    if {$wanted ne $histogramOf || $wanted ne ""} {
        set histogramOf $wanted
        measureHistogram
    }
}

# Counts per channel of region `id`, or of the whole image for "".
proc ::viewer::plots::histogramOf {id} {
    if {$id eq ""} {
        return [::viewer::source::histogram]
    }
    ::viewer::source::histogramOf [::viewer::regions::get $id handle]
}

proc ::viewer::plots::measureHistogram {} {
    variable histogramOf
    variable counts [histogramOf $histogramOf]
    drawHistogram
}

proc ::viewer::plots::drawHistogram {} {
    variable counts
    variable histogramOf
    variable plotWidth
    set c [::viewer::app::w histogram]
    if {![winfo exists $c]} {
        return
    }
    $c delete all
    # A square-root scale keeps a few tall peaks from flattening the rest.
    set peak 1
    foreach list $counts {
        foreach n $list {
            set peak [expr {max($peak, $n)}]
        }
    }
    set top [expr {sqrt($peak)}]
    set yTicks [lmap f {0 0.25 0.5 1} { expr {sqrt($f * $peak)} }]
    lassign [axes $c {*}[::viewer::source::valueRange] "value" $yTicks ::viewer::plots::squareLabel 0 $top] \
        left right ptop bottom
    foreach list $counts colour [colours] {
        set points {}
        set i 0
        foreach n $list {
            lappend points [expr {$left + $i * ($right - $left) / double([llength $list] - 1)}] \
                [expr {$bottom - ($bottom - $ptop) * sqrt($n) / $top}]
            incr i
        }
        $c create line {*}$points -fill $colour -tags curve
    }
    set title [expr {$histogramOf eq "" ? "whole image" : [::viewer::regions::get $histogramOf name]}]
    $c create text [expr {$plotWidth / 2}] 4 -anchor n -text "Histogram of $title (\u221a scale)" \
        -font TkSmallCaptionFont -tags title
}

proc ::viewer::plots::countLabel {v} {
    format %.3g $v
}

proc ::viewer::plots::valueLabel {v} {
    format %.6g $v
}

proc ::viewer::plots::squareLabel {v} {
    set n [expr {round($v * $v)}]
    foreach {limit suffix} {1e9 G 1e6 M 1e3 k} {
        if {$n >= $limit} {
            return [format %.3g%s [expr {$n / $limit}] $suffix]
        }
    }
    return $n
}

# ---------------------------------------------------------------------------
# Profile

# Samples the image along the line between two points (image coordinates),
# `width` pixels wide, and plots it.
proc ::viewer::plots::setProfile {x0 y0 x1 y1} {
    variable profile
    foreach v [list $x0 $y0 $x1 $y1] {
        if {![string is double -strict $v]} {
            return -code error -errorcode {VIEWER PROFILE COORDS} \
                "bad profile line \"$x0 $y0 $x1 $y1\": expected four numbers"
        }
    }
    set profile [dict create line [list $x0 $y0 $x1 $y1] samples {}]
    measureProfile
    drawProfileLine
    drawProfile
    [::viewer::app::w plots] select [::viewer::app::w profileTab]
    return [dict get $profile samples]
}

proc ::viewer::plots::clearProfile {} {
    variable profile {}
    drawProfileLine
    drawProfile
}

proc ::viewer::plots::setWidth {w} {
    variable width
    if {![string is integer -strict $w] || $w < 1} {
        return -code error -errorcode {VIEWER PROFILE WIDTH} \
            "bad profile width \"$w\": must be a positive integer"
    }
    set width $w
    measureProfile
    drawProfile
}

proc ::viewer::plots::widthChanged {} {
    variable width
    if {![string is integer -strict $width] || $width < 1} {
        set width 1
    }
    measureProfile
    drawProfile
}

proc ::viewer::plots::profile {} {
    variable profile
    variable width
    if {![llength $profile]} {
        return {}
    }
    dict merge $profile [dict create width $width length [profileLength]]
}

proc ::viewer::plots::measureProfile {} {
    variable profile
    variable width
    if {![llength $profile]} {
        return
    }
    dict set profile samples [measure profile [::viewer::source::image] \
        {*}[dict get $profile line] -width $width -channels [::viewer::source::channelOption]]
}

proc ::viewer::plots::profileLength {} {
    variable profile
    lassign [dict get $profile line] x0 y0 x1 y1
    expr {hypot($x1 - $x0, $y1 - $y0) * [lindex [::viewer::regions::scale] 0]}
}

proc ::viewer::plots::drawProfileLine {} {
    variable profile
    set c [::viewer::app::w canvas]
    $c delete profile
    if {![llength $profile]} {
        return
    }
    $c create line {*}[::viewer::view::toWindow [dict get $profile line]] \
        -fill cyan -width 2 -arrow last -tags profile
}

# One line per channel against the distance along the profile.
proc ::viewer::plots::drawProfile {} {
    variable profile
    variable plotWidth
    variable geometry
    set c [::viewer::app::w profile]
    if {![winfo exists $c]} {
        return
    }
    $c delete all
    set geometry {}
    if {![llength $profile]} {
        $c create text [expr {$plotWidth / 2}] 60 -text "Drag with the Profile tool" \
            -fill #808080 -tags label
        return
    }
    set unit [lindex [::viewer::regions::scale] 1]
    set length [profileLength]
    set samples [dict get $profile samples]
    set count [llength $samples]
    set inside [llength [lsearch -all -not -exact $samples {}]]
    # Values span 0 to 255 for photos, the data's range for typed images.
    lassign [::viewer::source::valueRange] low high
    set high [expr {$high > $low ? $high : $low + 1}]
    set yTicks [expr {[::viewer::source::isTyped] ? [ticks $low $high] : {0 64 128 192 255}}]
    set box [axes $c 0 $length "distance ($unit)" $yTicks ::viewer::plots::valueLabel $low $high]
    lassign $box left right top bottom
    set geometry [list $box $length]
    set channel 0
    foreach colour [colours] {
        set points {}
        set i 0
        foreach sample $samples {
            if {[llength $sample]} {
                set x [expr {$left + ($count > 1 ? $i / double($count - 1) : 0) * ($right - $left)}]
                lappend points $x [expr {$bottom - ($bottom - $top) * ([lindex $sample $channel] - $low) / double($high - $low)}]
            }
            incr i
        }
        if {[llength $points] >= 4} {
            $c create line {*}$points -fill $colour -tags curve
        }
        incr channel
    }
    set text [format "length %.4g %s, %d samples" $length $unit $count]
    if {$inside == 0} {
        append text ", none inside the image"
    }
    $c create text [expr {$plotWidth / 2}] 4 -anchor n -text $text -font TkSmallCaptionFont \
        -tags label
}

# The readout under the pointer over the profile plot: distance and values.
proc ::viewer::plots::profileCursor {x} {
    variable profile
    variable geometry
    set c [::viewer::app::w profile]
    $c delete cursor
    if {$x eq "" || ![llength $profile] || ![llength $geometry]} {
        return
    }
    lassign $geometry box length
    lassign $box left right top bottom
    if {$x < $left || $x > $right} {
        return
    }
    set samples [dict get $profile samples]
    set count [llength $samples]
    set i [expr {$count > 1 ? int(round(($x - $left) / double($right - $left) * ($count - 1))) : 0}]
    set sample [lindex $samples $i]
    set at [expr {$count > 1 ? $length * $i / ($count - 1) : 0}]
    set sx [expr {$left + ($count > 1 ? $i / double($count - 1) : 0) * ($right - $left)}]
    $c create line $sx $top $sx $bottom -fill #a0a0a0 -dash {2 2} -tags {cursor cursorline}
    set values [expr {[llength $sample] ? [join [lmap v $sample { format %.1f $v }] " "] : "outside"}]
    $c create text [expr {$left + 4}] [expr {$top + 2}] -anchor nw -font TkSmallCaptionFont \
        -text [format "%.4g %s: %s" $at [lindex [::viewer::regions::scale] 1] $values] \
        -fill black -tags cursor
}
