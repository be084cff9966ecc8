# The angle tool: click the end of the first arm, the vertex, then the end
# of the second arm; the status line reports the angle between the arms
# (0 to 180 degrees) and their lengths in the set unit.

namespace eval ::viewer::tool::angle {
    variable points {}    ;# image coordinates clicked so far (up to three)
    variable pointer {}
}

proc ::viewer::tool::angle::press {x y} {
    variable points
    if {[llength $points] >= 6} {
        set points {}
    }
    lappend points {*}[::viewer::view::centreAt $x $y]
    if {[llength $points] == 6} {
        report
    }
    redraw
}

proc ::viewer::tool::angle::motion {x y} {
    variable pointer [list $x $y]
    variable points
    if {[llength $points] && [llength $points] < 6} {
        redraw
    }
}

proc ::viewer::tool::angle::report {} {
    variable points
    set degrees [::viewer::angle {*}$points]
    lassign [::viewer::scale] size unit
    lassign $points x0 y0 x1 y1 x2 y2
    ::viewer::app::say [format "angle %.2f\u00b0, arms %.4g and %.4g %s" $degrees \
        [expr {hypot($x0 - $x1, $y0 - $y1) * $size}] [expr {hypot($x2 - $x1, $y2 - $y1) * $size}] $unit]
}

proc ::viewer::tool::angle::redraw {} {
    variable points
    variable pointer
    set c [::viewer::app::w canvas]
    $c delete tool-angle
    if {![llength $points]} {
        return
    }
    set drawn [::viewer::view::toWindow $points]
    if {[llength $points] < 6 && [llength $pointer]} {
        lappend drawn {*}$pointer
    }
    if {[llength $drawn] >= 4} {
        $c create line {*}$drawn -fill #ff9020 -width 2 -tags tool-angle
    }
}

proc ::viewer::tool::angle::cancel {} {
    variable points {}
    redraw
}

::viewer::tools::register angle {
    label Angle key a order 60
    hint "click the end of one arm, the vertex, then the end of the other arm"
    press ::viewer::tool::angle::press
    motion ::viewer::tool::angle::motion
    cancel ::viewer::tool::angle::cancel
    redraw ::viewer::tool::angle::redraw
}
