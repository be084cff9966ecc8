# The threshold tool: while it is chosen, the pixels whose value lies in
# [low, high] are tinted red (`zoomThreshold` renders the visible part as
# the view does, tinted, into a photo laid exactly over the view's; so a
# slider costs the window and not the image, and the overlay follows zoom
# and pan with the view), and the Threshold tab sets
# the range by hand or by an automatic method, and analyses the particles
# of the selection into regions with shape columns in the table.
#
# Its part of the `viewer` command is here too: `viewer threshold` and
# `viewer particles`.

namespace eval ::viewer::tool::threshold {
    variable low 128
    variable high 255
    variable channel grey
    variable method otsu
    variable percent 50
    variable dark 0             ;# the automatic level selects the values below it
    variable automatic {}       ;# {method percent dark} while the range is that level's
    variable overlay ::viewer::thresholdOverlay
    variable colour {255 0 0 150}   ;# red, blended 150/255 over the selected pixels
    variable pending 0          ;# a render is scheduled
    # Analyse particles
    variable minArea 0
    variable maxArea ""         ;# empty: unlimited
    variable circLow 0
    variable circHigh ""        ;# empty: unlimited
    variable exclude 0
    variable fill 0
    variable connectivity 8
    variable tab ""             ;# the Threshold tab, once made
    variable methods {otsu isodata triangle li percentile}
    variable channels {grey red green blue}
}

proc ::viewer::tool::threshold::fail {code message} {
    return -code error -level 2 -errorcode [list VIEWER THRESHOLD {*}$code] $message
}

proc ::viewer::tool::threshold::active {} {
    expr {[::viewer::tools::current] eq "threshold"}
}

# The tool's sliders, overlay and share count are of 8-bit values: a
# full-precision image is thresholded by script (`region threshold` and
# `region level` take typed images in their own units).
proc ::viewer::tool::threshold::requirePhoto {} {
    if {[::viewer::source::isTyped]} {
        fail TYPED "the threshold tool works on 8-bit images: threshold full-precision\
            images with region threshold and region level"
    }
}

# ---------------------------------------------------------------------------
# The range and the overlay

proc ::viewer::tool::threshold::setRange {newLow newHigh} {
    variable low
    variable high
    foreach v [list $newLow $newHigh] {
        if {![string is double -strict $v] || $v < 0 || $v > 255} {
            fail RANGE "bad value \"$v\": must be a number from 0 to 255"
        }
    }
    if {$newLow > $newHigh} {
        fail RANGE "bad range: low $newLow above high $newHigh"
    }
    set low [expr {int(ceil($newLow))}]
    set high [expr {int(floor($newHigh))}]
    variable automatic {}
    changed
    list $low $high
}

proc ::viewer::tool::threshold::setChannel {name} {
    variable channel
    variable channels
    if {$name ni $channels} {
        fail CHANNEL "unknown channel \"$name\": must be [join $channels {, }]"
    }
    set channel $name
    variable automatic {}
    changed
}

# The sliders keep low <= high: the one moved pushes the other.
proc ::viewer::tool::threshold::slid {which value} {
    variable low
    variable high
    set $which [expr {int(round($value))}]
    variable automatic {}
    if {$low > $high} {
        if {$which eq "low"} { set high $low } else { set low $high }
    }
    changed
}

proc ::viewer::tool::threshold::changed {} {
    variable pending
    updateCount
    if {!$pending} {
        set pending 1
        after idle ::viewer::tool::threshold::render
    }
}

# Renders the overlay over the picture, the same size and place.
proc ::viewer::tool::threshold::render {} {
    variable pending 0
    variable overlay
    variable low
    variable high
    variable channel
    variable colour
    set c [::viewer::app::w canvas]
    if {![winfo exists $c]} {
        return
    }
    if {![active] || [::viewer::source::isTyped]} {
        $c delete threshold
        return
    }
    if {$overlay ni [image names]} {
        image create photo $overlay
    }
    if {![llength [$c find withtag threshold]]} {
        $c create image 0 0 -image $overlay -anchor nw -tags threshold
        $c raise threshold picture
    }
    set display [$c itemcget picture -image]
    lassign [$c coords picture] left top
    lassign [::viewer::view::toImage $left $top] x y
    zoomThreshold $overlay [::viewer::source::photo] $x $y [::viewer::view::zoom] \
        [image width $display] [image height $display] $low $high -channel $channel \
        -colour $colour
    $c coords threshold $left $top
}

# 1 when the overlay tints window point (x, y): its colour differs from
# the view's.
proc ::viewer::tool::threshold::shownAt {x y} {
    variable overlay
    variable pending
    if {$pending} {
        render
    }
    set c [::viewer::app::w canvas]
    if {![llength [$c find withtag threshold]]} {
        return 0
    }
    lassign [$c coords threshold] left top
    set dx [expr {int($x - $left)}]
    set dy [expr {int($y - $top)}]
    if {$dx < 0 || $dy < 0 || $dx >= [image width $overlay] || $dy >= [image height $overlay]} {
        return 0
    }
    expr {[$overlay get $dx $dy] ne [::viewer::view::shownAt $x $y]}
}

# The share of the image selected, from the histogram the source keeps
# (one channel, or any channel of a grey image); the grey level of a colour
# image has none.
proc ::viewer::tool::threshold::updateCount {} {
    variable low
    variable high
    variable channel
    variable tab
    if {![winfo exists $tab]} {
        return
    }
    set histograms [::viewer::source::histogram]
    set index [lsearch {red green blue} $channel]
    if {[::viewer::source::isGreyImage]} {
        set index 0
    }
    if {$index < 0} {
        $tab.count configure -text ""
        return
    }
    set counts [lindex $histograms $index]
    set total [tcl::mathop::+ 0 {*}$counts]
    set inside [tcl::mathop::+ 0 {*}[lrange $counts $low $high]]
    $tab.count configure -text [expr {$total ? [format "%.1f %% of the image selected" \
        [expr {100.0 * $inside / $total}]] : ""}]
}

# ---------------------------------------------------------------------------
# Automatic levels: the pixels above the level are selected (scikit-image's
# `image > threshold`), or with `dark` those at or below it.

proc ::viewer::tool::threshold::auto {{how ""}} {
    variable method
    variable methods
    variable percent
    variable channel
    variable dark
    if {$how ne ""} {
        if {$how ni $methods} {
            fail METHOD "unknown method \"$how\": must be [join $methods {, }]"
        }
        set method $how
    }
    if {![string is double -strict $percent] || $percent < 0 || $percent > 100} {
        fail PERCENT "bad percent \"$percent\": must be a number from 0 to 100"
    }
    requirePhoto
    set level [region level [::viewer::source::photo] $method -percent $percent \
        -channel $channel]
    if {$level != $level} {
        fail EMPTY "the image has no pixels to set a level from"
    }
    set cut [expr {int(floor($level))}]
    if {$dark} {
        setRange 0 [expr {max(0, $cut)}]
    } else {
        setRange [expr {min(255, $cut + 1)}] 255
    }
    # A recipe finds this level again on each of its images.
    variable automatic [list $method $percent $dark]
    ::viewer::app::say [format "%s level %.6g: values %d to %d selected" $method $level \
        {*}[range]]
    return $level
}

proc ::viewer::tool::threshold::range {} {
    variable low
    variable high
    list $low $high
}

# ---------------------------------------------------------------------------
# Analyse particles: the selection's connected pieces that pass the filters
# become regions P1, P2, ... (replacing those of the last analysis), and the
# table shows the shape columns.

proc ::viewer::tool::threshold::particleOptions {} {
    variable minArea
    variable maxArea
    variable circLow
    variable circHigh
    variable exclude
    variable fill
    variable connectivity
    foreach {name v} [list "minimum area" $minArea "minimum circularity" $circLow] {
        if {![string is double -strict $v] || $v < 0} {
            fail PARTICLES "bad $name \"$v\": must be a number, 0 or more"
        }
    }
    foreach {name v} [list "maximum area" $maxArea "maximum circularity" $circHigh] {
        if {$v ne "" && (![string is double -strict $v] || $v < 0)} {
            fail PARTICLES "bad $name \"$v\": must be a number, 0 or more, or empty"
        }
    }
    if {$connectivity ni {4 8}} {
        fail PARTICLES "connectivity must be 4 or 8, not $connectivity"
    }
    set options [list -connectivity $connectivity -minarea [expr {int(ceil($minArea))}] \
        -fill [expr {!!$fill}]]
    if {$maxArea ne ""} {
        lappend options -maxarea [expr {int(floor($maxArea))}]
    }
    if {$circLow > 0 || $circHigh ne ""} {
        lappend options -circularity [list $circLow [expr {$circHigh eq "" ? 1e300 : $circHigh}]]
    }
    if {$exclude} {
        lappend options -exclude [list [::viewer::source::width] [::viewer::source::height]]
    }
    return $options
}

proc ::viewer::tool::threshold::analyse {} {
    variable low
    variable high
    variable channel
    set options [particleOptions]
    requirePhoto
    set photo [::viewer::source::photo]
    set added {}
    ::viewer::app::busy {
        set mask [region threshold $photo $low $high -channel $channel]
        try {
            set particles [region particles $mask {*}$options]
        } finally {
            region free $mask
        }
        ::viewer::regions::setShapes 1
        set added [::viewer::regions::addMasks $particles P]
    }
    record $options
    ::viewer::app::say "[llength $added] particles"
    return $added
}

# The analysis as a step of the recipe being recorded (record.tcl): the
# recipe's `particles` repeats it, the automatic level found again on each
# image, the edges those of each image.
proc ::viewer::tool::threshold::record {options} {
    variable low
    variable high
    variable channel
    variable automatic
    if {[dict exists $options -exclude]} {
        dict set options -exclude image
    }
    set threshold [dict create channel $channel range [list $low $high] auto $automatic]
    ::viewer::record::step "particles \$image [list $threshold] [list $options]" particles
}

# ---------------------------------------------------------------------------
# The Threshold tab, made when the tool is first chosen (or used through
# the `viewer` command).

proc ::viewer::tool::threshold::ensurePanel {} {
    variable tab
    variable methods
    variable channels
    if {($tab ne "" && [winfo exists $tab]) || ![winfo exists [::viewer::app::w plots]]} {
        return
    }
    # Named once, like the window's other widgets.
    set tab [::viewer::app::w plots].threshold
    set ::viewer::app::W(thresholdTab) $tab
    ttk::frame $tab -padding 4
    set ns ::viewer::tool::threshold

    ttk::frame $tab.auto
    set a $tab.auto
    ttk::label $a.channelLabel -text Channel
    ttk::combobox $a.channel -values $channels -width 6 -state readonly \
        -textvariable ${ns}::channel
    bind $a.channel <<ComboboxSelected>> [list ::viewer::app::guarded ${ns}::changed]
    ttk::label $a.methodLabel -text Method
    ttk::combobox $a.method -values $methods -width 9 -state readonly -textvariable ${ns}::method
    ttk::label $a.percentLabel -text "Percentile %"
    ttk::spinbox $a.percent -from 0 -to 100 -width 4 -textvariable ${ns}::percent
    ttk::button $a.go -text Auto -command [list ::viewer::app::guarded ${ns}::auto]
    ttk::checkbutton $a.dark -text "Dark objects" -variable ${ns}::dark
    grid $a.channelLabel $a.channel $a.methodLabel $a.method $a.go -sticky w -padx 2 -pady 1
    grid $a.percentLabel $a.percent $a.dark - -sticky w -padx 2 -pady 1
    ttk::frame $tab.range
    foreach which {low high} label {Low High} {
        ttk::label $tab.range.${which}Label -text $label
        ttk::scale $tab.range.$which -from 0 -to 255 -variable ${ns}::$which \
            -command [list ${ns}::slid $which]
        ttk::label $tab.range.${which}Value -textvariable ${ns}::$which -width 4 -anchor e
        grid $tab.range.${which}Label $tab.range.$which $tab.range.${which}Value -sticky ew -padx 2
    }
    grid columnconfigure $tab.range 1 -weight 1
    ttk::label $tab.count -anchor w

    ttk::labelframe $tab.particles -text "Analyse particles" -padding 4
    set p $tab.particles
    foreach {row label from to} {0 "Area (px)" minArea maxArea 1 Circularity circLow circHigh} {
        ttk::label $p.label$row -text $label
        ttk::entry $p.from$row -width 7 -textvariable ${ns}::$from
        ttk::label $p.to$row -text "to"
        ttk::entry $p.upto$row -width 7 -textvariable ${ns}::$to
        grid $p.label$row $p.from$row $p.to$row $p.upto$row -sticky w -padx 2 -pady 1
    }
    ttk::label $p.emptyNote -text "(empty: no limit)" -foreground #606060
    grid $p.emptyNote -row 0 -column 4 -sticky w -padx 4
    ttk::frame $p.options
    ttk::label $p.options.connectivityLabel -text Connectivity
    ttk::radiobutton $p.options.c4 -text 4 -value 4 -variable ${ns}::connectivity
    ttk::radiobutton $p.options.c8 -text 8 -value 8 -variable ${ns}::connectivity
    ttk::checkbutton $p.options.exclude -text "Exclude on edges" -variable ${ns}::exclude
    ttk::checkbutton $p.options.fill -text "Fill holes" -variable ${ns}::fill
    pack $p.options.connectivityLabel $p.options.c4 $p.options.c8 $p.options.exclude \
        $p.options.fill -side left -padx 2
    grid $p.options -columnspan 5 -sticky w -pady 2
    ttk::button $p.go -text "Analyse particles" -command [list ::viewer::app::guarded ${ns}::analyse]
    grid $p.go -columnspan 5 -sticky w -pady 2

    pack $tab.auto -fill x
    pack $tab.range -fill x
    pack $tab.count -fill x -pady 2
    pack $tab.particles -fill x -pady 4
    [::viewer::app::w plots] add $tab -text Threshold
    imageChanged
}

# A grey image has one channel to choose.
proc ::viewer::tool::threshold::imageChanged {} {
    variable tab
    variable channel
    if {[winfo exists $tab]} {
        if {[::viewer::source::isGreyImage]} {
            set channel grey
            $tab.auto.channel state disabled
        } else {
            $tab.auto.channel state {!disabled readonly}
        }
    }
    changed
}

proc ::viewer::tool::threshold::activate {} {
    variable tab
    ensurePanel
    if {[winfo exists $tab]} {
        [::viewer::app::w plots] select $tab
    }
    changed
}

::viewer::source::watch ::viewer::tool::threshold::imageChanged

::viewer::tools::register threshold {
    label Threshold key t order 80
    hint "set the range in the Threshold tab; the selected pixels are shown in red"
    activate ::viewer::tool::threshold::activate
    deactivate ::viewer::tool::threshold::changed
    redraw ::viewer::tool::threshold::changed
}

# ---------------------------------------------------------------------------
# The `viewer` command's part

namespace eval ::viewer {
    namespace export threshold particles
}

# threshold: dict low high channel method percent dark;
# threshold range ?low high?, channel ?c?, auto ?method? ?-percent p?
# ?-dark b?, shown x y.
proc ::viewer::threshold {args} {
    set ns ::viewer::tool::threshold
    ${ns}::ensurePanel
    set args [lassign $args what]
    switch -- $what {
        "" {
            return [dict create low [set ${ns}::low] high [set ${ns}::high] \
                channel [set ${ns}::channel] method [set ${ns}::method] \
                percent [set ${ns}::percent] dark [set ${ns}::dark]]
        }
        range {
            if {[llength $args] == 2} {
                ${ns}::setRange {*}$args
            } elseif {[llength $args]} {
                usage "threshold range ?low high?"
            }
            ${ns}::range
        }
        channel {
            if {[llength $args] == 1} {
                ${ns}::setChannel [lindex $args 0]
            } elseif {[llength $args]} {
                usage "threshold channel ?red|green|blue|grey?"
            }
            set ${ns}::channel
        }
        auto {
            set method ""
            if {[llength $args] % 2} {
                set args [lassign $args method]
            }
            foreach {option value} $args {
                switch -- $option {
                    -percent { set ${ns}::percent $value }
                    -dark { set ${ns}::dark [expr {!!$value}] }
                    default { usage "threshold auto ?method? ?-percent p? ?-dark 0|1?" }
                }
            }
            ${ns}::auto $method
        }
        shown {
            if {[llength $args] != 2} { usage "threshold shown x y" }
            ${ns}::shownAt {*}$args
        }
        default {
            return -code error -errorcode {VIEWER USAGE} "unknown threshold subcommand\
                \"$what\": must be auto, channel, range or shown"
        }
    }
}

# particles ?-minarea n? ?-maxarea n? ?-circularity {low high}? ?-exclude b?
# ?-fill b? ?-connectivity 4|8?: analyses the selection; the new region ids.
proc ::viewer::particles {args} {
    set ns ::viewer::tool::threshold
    ${ns}::ensurePanel
    if {[llength $args] % 2} {
        usage "particles ?-minarea n? ?-maxarea n? ?-circularity {low high}? ?-exclude 0|1?\
            ?-fill 0|1? ?-connectivity 4|8?"
    }
    foreach {option value} $args {
        switch -- $option {
            -minarea { set ${ns}::minArea $value }
            -maxarea { set ${ns}::maxArea $value }
            -circularity {
                if {[catch {lassign $value ${ns}::circLow ${ns}::circHigh}] || [llength $value] != 2} {
                    ${ns}::fail PARTICLES "bad range \"$value\": must be {low high}"
                }
            }
            -exclude { set ${ns}::exclude [expr {!!$value}] }
            -fill { set ${ns}::fill [expr {!!$value}] }
            -connectivity { set ${ns}::connectivity $value }
            default {
                return -code error -errorcode {VIEWER USAGE} "unknown option \"$option\": must be\
                    -minarea, -maxarea, -circularity, -exclude, -fill or -connectivity"
            }
        }
    }
    ${ns}::analyse
}
