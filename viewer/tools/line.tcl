# The straight-line tool: drag from pixel centre to pixel centre; the status
# line reports the length in the set unit and the angle (degrees,
# counter-clockwise from the x axis, y pointing up). The last line stays
# drawn until the next one.

namespace eval ::viewer::tool::line {
    variable line {}     ;# x0 y0 x1 y1 of the last line, image coordinates
}

proc ::viewer::tool::line::measured {x0 y0 x1 y1} {
    variable line [list $x0 $y0 $x1 $y1]
    redraw
    lassign [::viewer::line {*}$line] length angle
    ::viewer::app::say [format "line: length %.4g %s, angle %.2f\u00b0" $length \
        [lindex [::viewer::scale] 1] $angle]
}

proc ::viewer::tool::line::redraw {} {
    variable line
    set c [::viewer::app::w canvas]
    $c delete tool-line
    if {[llength $line] == 4} {
        $c create line {*}[::viewer::view::toWindow $line] -fill #ff60ff -width 2 -tags tool-line
    }
}

::viewer::tools::register line [dict merge {
    label Line key l order 50
    hint "drag a line to measure its length and angle"
    redraw ::viewer::tool::line::redraw
} [::viewer::tools::dragHandlers line ::viewer::tool::line::measured centre]]
