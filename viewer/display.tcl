# The display panel: how a typed image (16-bit, 32-bit, float, ...) is
# shown. Its histogram, over the data's own range, carries two handles, the
# low and the high end of the display window: values at or below low show
# black (the table's first colour), at or above high white (its last), and
# the ramp between them is drawn over the histogram. Automatic contrast
# sets the window from percentiles, leaving a chosen fraction of the
# samples outside it; Reset shows the whole data range. One-channel images
# choose a colour table. The data is never changed: measurements read it
# as it is. Photos (8 bits per channel) are shown as they are stored, and
# the panel says so.

namespace eval ::viewer::display {
    variable low ""         ;# the entries' values
    variable high ""
    variable lut grey
    variable percent 0.35   ;# automatic contrast: percent of samples saturated
    variable dragging ""    ;# the handle being dragged: low, high or ""
    variable height 150     ;# the histogram's height
    variable shownTyped 0   ;# the image shown before was a typed image
    variable margins {12 12 16 22} ;# left right top bottom
}

proc ::viewer::display::build {} {
    variable height
    set frame [::viewer::app::w displayTab]
    ttk::frame $frame
    set note [ttk::label $frame.note -anchor w -justify left -wraplength 420]
    canvas [::viewer::app::w displayHistogram] -height $height -background white \
        -highlightthickness 0
    set range [ttk::frame $frame.range]
    ttk::label $range.lowLabel -text "Black at"
    ttk::entry $range.low -width 11 -textvariable ::viewer::display::low
    ttk::label $range.highLabel -text "white at"
    ttk::entry $range.high -width 11 -textvariable ::viewer::display::high
    foreach entry [list $range.low $range.high] {
        bind $entry <Return> ::viewer::display::entered
        bind $entry <FocusOut> ::viewer::display::entered
    }
    pack $range.lowLabel $range.low $range.highLabel $range.high -side left -padx 2
    set bar [ttk::frame $frame.bar]
    ttk::button $bar.auto -text Auto -width 5 -command {::viewer::app::guarded ::viewer::display::auto}
    ttk::label $bar.saturateLabel -text "saturate"
    ttk::spinbox $bar.saturate -from 0 -to 20 -increment 0.05 -width 5 \
        -textvariable ::viewer::display::percent -command ::viewer::display::auto
    bind $bar.saturate <Return> {::viewer::app::guarded ::viewer::display::auto}
    ttk::label $bar.percent -text "%"
    ttk::button $bar.reset -text Reset -width 6 \
        -command {::viewer::app::guarded ::viewer::source::resetWindow}
    ttk::label $bar.lutLabel -text "Colours"
    ttk::combobox $bar.lut -values {grey fire viridis} -state readonly -width 8 \
        -textvariable ::viewer::display::lut
    bind $bar.lut <<ComboboxSelected>> {::viewer::app::guarded {::viewer::source::setLut $::viewer::display::lut}}
    pack $bar.auto $bar.saturateLabel $bar.saturate $bar.percent -side left -padx 2
    pack $bar.reset -side left -padx 8
    pack $bar.lutLabel $bar.lut -side left -padx 2
    pack $note -side top -fill x -padx 4 -pady 2
    pack [::viewer::app::w displayHistogram] -side top -fill x
    pack $range -side top -fill x -pady 2
    pack $bar -side top -fill x -pady 2
    [::viewer::app::w plots] add $frame -text Display

    set c [::viewer::app::w displayHistogram]
    bind $c <Configure> ::viewer::display::draw
    bind $c <ButtonPress-1> {::viewer::display::press %x}
    bind $c <B1-Motion> {::viewer::display::drag %x}
    bind $c <ButtonRelease-1> {set ::viewer::display::dragging ""}
    ::viewer::source::watch ::viewer::display::imageChanged
    ::viewer::source::watchDisplay ::viewer::display::update
}

# Sets the display (the `viewer display` command): options in order, then
# the state as a dict: typed, range, window, lut, saturate (a fraction).
proc ::viewer::display::configure {args} {
    if {[llength $args] && ![::viewer::source::isTyped]} {
        return -code error -errorcode {VIEWER DISPLAY PHOTO} \
            "the image shown is an 8-bit photo, shown as stored: the display range is for\
             16-bit, 32-bit and float images"
    }
    for {set i 0} {$i < [llength $args]} {incr i} {
        set option [lindex $args $i]
        if {$option eq "-reset"} {
            ::viewer::source::resetWindow
            continue
        }
        if {$option ni {-window -auto -lut}} {
            return -code error -errorcode {VIEWER USAGE} \
                "bad option \"$option\": must be -auto, -lut, -reset or -window"
        }
        if {[incr i] >= [llength $args]} {
            return -code error -errorcode {VIEWER USAGE} "option \"$option\" needs a value"
        }
        set value [lindex $args $i]
        switch -- $option {
            -window {
                if {[llength $value] != 2} {
                    return -code error -errorcode {VIEWER DISPLAY WINDOW} \
                        "bad display window \"$value\": expected two numbers"
                }
                ::viewer::source::setWindow {*}$value
            }
            -auto { ::viewer::source::autoWindow $value }
            -lut { ::viewer::source::setLut $value }
        }
    }
    set typed [::viewer::source::isTyped]
    dict create typed $typed range [::viewer::source::valueRange] \
        window [expr {$typed ? [::viewer::source::window] : {}}] lut [::viewer::source::lut] \
        saturate [::viewer::source::saturation]
}

# The Auto button and the saturation spinbox.
proc ::viewer::display::auto {} {
    variable percent
    if {![string is double -strict $percent] || $percent < 0 || $percent >= 100} {
        return -code error -errorcode {VIEWER DISPLAY AUTO} \
            "bad saturation \"$percent\": must be a percentage from 0 to below 100"
    }
    if {[::viewer::source::isTyped]} {
        ::viewer::source::autoWindow [expr {$percent / 100.0}]
    }
}

proc ::viewer::display::entered {} {
    variable low
    variable high
    if {![::viewer::source::isTyped]} {
        return
    }
    if {[list $low $high] ne [::viewer::source::window]} {
        if {![::viewer::app::guarded [list ::viewer::source::setWindow $low $high]]} {
            ::viewer::display::update
        }
    }
}

# A new image: a typed one enables the panel (and brings it forward); a
# photo disables it.
proc ::viewer::display::imageChanged {} {
    variable shownTyped
    set frame [::viewer::app::w displayTab]
    set typed [::viewer::source::isTyped]
    set state [expr {$typed ? "!disabled" : "disabled"}]
    foreach widget [list $frame.range.low $frame.range.high $frame.bar.auto \
            $frame.bar.saturate $frame.bar.reset] {
        $widget state $state
    }
    set image [::viewer::source::image]
    if {$typed} {
        set channels [$image cget -channels]
        $frame.bar.lut state [expr {$channels < 3 ? "!disabled" : "disabled"}]
        $frame.note configure -text "[$image cget -type] samples, [expr {$channels == 1 ? "one channel" : "$channels channels"}]:\
            drag the handles or type the values shown black and white. The data is not changed."
        if {!$shownTyped} {
            [::viewer::app::w plots] select $frame
        }
    } else {
        $frame.bar.lut state disabled
        $frame.note configure -text "This image has 8 bits per channel and is shown as stored.\
            16-bit, 32-bit and float images are shown through a display range set here."
    }
    set shownTyped $typed
    ::viewer::display::update
}

# The window or the colour table changed: the entries and the drawing follow.
proc ::viewer::display::update {} {
    variable low
    variable high
    variable lut
    variable percent
    set percent [format %.6g [expr {[::viewer::source::saturation] * 100}]]
    if {[::viewer::source::isTyped]} {
        lassign [::viewer::source::window] low high
        set low [format %.6g $low]
        set high [format %.6g $high]
    } else {
        set low ""
        set high ""
    }
    set lut [::viewer::source::lut]
    draw
}

# ---------------------------------------------------------------------------
# Drawing: the histogram (square-root scale), the parts outside the window
# shaded, the ramp from low to high, the colour bar under it and the two
# handles.

# The plot area: left right top bottom.
proc ::viewer::display::area {} {
    variable margins
    variable height
    lassign $margins ml mr mt mb
    set width [winfo width [::viewer::app::w displayHistogram]]
    list $ml [expr {max($ml + 10, $width - $mr)}] $mt [expr {$height - $mb}]
}

proc ::viewer::display::toX {value} {
    lassign [area] left right
    lassign [::viewer::source::valueRange] from to
    set span [expr {$to > $from ? double($to - $from) : 1.0}]
    expr {$left + ($value - $from) / $span * ($right - $left)}
}

proc ::viewer::display::toValue {x} {
    lassign [area] left right
    lassign [::viewer::source::valueRange] from to
    set value [expr {$from + ($x - $left) / double($right - $left) * ($to - $from)}]
    if {![string match float* [[::viewer::source::image] cget -type]]} {
        set value [expr {round($value)}]
    }
    return $value
}

proc ::viewer::display::draw {} {
    set c [::viewer::app::w displayHistogram]
    if {![winfo exists $c]} {
        return
    }
    $c delete all
    lassign [area] left right top bottom
    if {![::viewer::source::isTyped]} {
        $c create text [expr {($left + $right) / 2}] [expr {($top + $bottom) / 2}] \
            -text "No display range for 8-bit images" -fill #808080
        return
    }
    set counts [lindex [::viewer::source::histogram] 0]
    foreach list [lrange [::viewer::source::histogram] 1 end] {
        set counts [lmap a $counts b $list { expr {$a + $b} }]
    }
    set peak 1
    foreach n $counts {
        set peak [expr {max($peak, $n)}]
    }
    set scale [expr {sqrt($peak)}]
    set bins [llength $counts]
    set points [list $left $bottom]
    set i 0
    foreach n $counts {
        set x [expr {$left + ($i + 0.5) * ($right - $left) / double($bins)}]
        lappend points $x [expr {$bottom - ($bottom - $top) * sqrt($n) / $scale}]
        incr i
    }
    lappend points $right $bottom
    $c create polygon $points -fill #b8b8b8 -outline #808080 -tags histogram
    lassign [::viewer::source::window] low high
    set xl [expr {min(max([toX $low], $left - 6), $right + 6)}]
    set xh [expr {min(max([toX $high], $left - 6), $right + 6)}]
    # Shade what saturates; the ramp shows how values map to levels.
    $c create rectangle $left $top $xl $bottom -fill #303030 -stipple gray25 -outline "" -tags shade
    $c create rectangle $xh $top $right $bottom -fill #303030 -stipple gray25 -outline "" -tags shade
    $c create line $left $bottom $xl $bottom $xh $top $right $top -fill #d04020 -width 2 -tags ramp
    drawColourBar $c $left $right $xl $xh [expr {$bottom + 4}] [expr {$bottom + 12}]
    foreach which {low high} x [list $xl $xh] {
        $c create line $x $top $x [expr {$bottom + 14}] -fill #2050c0 -width 2 -tags [list handle $which]
        $c create polygon [expr {$x - 6}] [expr {$bottom + 21}] [expr {$x + 6}] [expr {$bottom + 21}] \
            $x [expr {$bottom + 13}] -fill #2050c0 -tags [list handle $which]
    }
    lassign [::viewer::source::valueRange] from to
    $c create text $left 1 -anchor nw -text [format %.6g $from] -font TkSmallCaptionFont -fill #404040
    $c create text $right 1 -anchor ne -text [format %.6g $to] -font TkSmallCaptionFont -fill #404040
}

# The colour table under the histogram: the first colour up to low, the
# table from low to high, the last colour beyond.
proc ::viewer::display::drawColourBar {c left right xl xh y0 y1} {
    set lut [expr {[[::viewer::source::image] cget -channels] < 3 ? [::viewer::source::lut] : "grey"}]
    set colours [tableColours $lut]
    set n [llength $colours]
    $c create rectangle $left $y0 $xl $y1 -fill [lindex $colours 0] -outline "" -tags bar
    $c create rectangle $xh $y0 $right $y1 -fill [lindex $colours end] -outline "" -tags bar
    for {set i 0} {$i < $n} {incr i} {
        set a [expr {$xl + ($xh - $xl) * $i / double($n)}]
        set b [expr {$xl + ($xh - $xl) * ($i + 1) / double($n)}]
        $c create rectangle $a $y0 $b $y1 -fill [lindex $colours $i] -outline "" -tags bar
    }
}

# 32 colours of a table, as the typed image's render draws them: a ramp
# rendered through the table (colour images: grey).
proc ::viewer::display::tableColours {lut} {
    variable tables
    if {[info exists tables($lut)]} {
        return $tables($lut)
    }
    set ramp [image create photo -width 32 -height 1]
    set row {}
    for {set i 0} {$i < 32} {incr i} {
        set v [expr {$i * 255 / 31}]
        lappend row [format #%02x%02x%02x $v $v $v]
    }
    $ramp put [list $row]
    set typed [typedimage create -photo $ramp]
    try {
        $typed render $ramp -channels 0 -window {0 255} -lut $lut
        set tables($lut) [lindex [$ramp data] 0]
    } finally {
        typedimage delete $typed
        image delete $ramp
    }
    return $tables($lut)
}

# ---------------------------------------------------------------------------
# Dragging the handles

proc ::viewer::display::press {x} {
    variable dragging
    if {![::viewer::source::isTyped]} {
        return
    }
    lassign [::viewer::source::window] low high
    set dragging [expr {abs($x - [toX $low]) <= abs($x - [toX $high]) ? "low" : "high"}]
    drag $x
}

proc ::viewer::display::drag {x} {
    variable dragging
    if {$dragging eq ""} {
        return
    }
    lassign [::viewer::source::window] low high
    set value [toValue $x]
    if {$dragging eq "low"} {
        set low [expr {min($value, $high)}]
    } else {
        set high [expr {max($value, $low)}]
    }
    ::viewer::source::setWindow $low $high
}
