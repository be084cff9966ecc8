# The polygon tool: click the vertices; double-click, right-click or Return
# closes the polygon into a region; Escape cancels; BackSpace takes back the
# last vertex. Vertices snap to pixel corners.

namespace eval ::viewer::tool::polygon {
    variable vertices {}   ;# image coordinates of the polygon being drawn
    variable pointer {}    ;# last window position of the pointer
}

proc ::viewer::tool::polygon::press {x y} {
    variable vertices
    lappend vertices {*}[::viewer::view::cornerAt $x $y]
    motion $x $y
}

proc ::viewer::tool::polygon::motion {x y} {
    variable pointer [list $x $y]
    redraw
}

proc ::viewer::tool::polygon::redraw {} {
    variable vertices
    variable pointer
    set c [::viewer::app::w canvas]
    $c delete rubber
    if {![llength $vertices]} {
        return
    }
    set points [::viewer::view::toWindow $vertices]
    lappend points {*}$pointer
    if {[llength $points] >= 4} {
        $c create line {*}$points -fill yellow -dash {4 2} -tags rubber
    }
}

proc ::viewer::tool::polygon::finish {args} {
    variable vertices
    set coords $vertices
    cancel
    if {[llength $coords] >= 6} {
        ::viewer::regions::add $coords
    }
}

proc ::viewer::tool::polygon::cancel {} {
    variable vertices {}
    [::viewer::app::w canvas] delete rubber
}

proc ::viewer::tool::polygon::undo {} {
    variable vertices
    if {![llength $vertices]} {
        return 0
    }
    set vertices [lrange $vertices 0 end-2]
    redraw
    return 1
}

::viewer::tools::register polygon {
    label Polygon key p order 20
    hint "click the vertices; double-click, right-click or Return closes the polygon"
    press ::viewer::tool::polygon::press
    motion ::viewer::tool::polygon::motion
    double ::viewer::tool::polygon::finish
    finish ::viewer::tool::polygon::finish
    cancel ::viewer::tool::polygon::cancel
    undo ::viewer::tool::polygon::undo
    redraw ::viewer::tool::polygon::redraw
    deactivate ::viewer::tool::polygon::cancel
}
