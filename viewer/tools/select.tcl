# The select tool: click a region to select it (Shift adds or removes),
# drag it to move it by whole pixels, drag a vertex of a selected region to
# move that vertex, double-click on an edge of a selected region to insert
# a vertex there. The table's selection follows.

namespace eval ::viewer::tool::select {
    variable mode none   ;# none, move or vertex
    variable id ""
    variable vertex 0
    variable start {}    ;# pixel corner where the drag began
}

# The vertex of a selected region within `reach` window pixels of (x, y):
# {id index}, or {}.
proc ::viewer::tool::select::vertexNear {x y {reach 6}} {
    foreach id [::viewer::regions::selection] {
        set i 0
        foreach {vx vy} [::viewer::view::toWindow [::viewer::regions::get $id coords]] {
            if {abs($vx - $x) <= $reach && abs($vy - $y) <= $reach} {
                return [list $id $i]
            }
            incr i
        }
    }
    return {}
}

# The edge of a selected region within `reach` window pixels of (x, y):
# {id index-of-the-edge's-second-vertex}, or {}.
proc ::viewer::tool::select::edgeNear {x y {reach 6}} {
    foreach id [::viewer::regions::selection] {
        set points [::viewer::view::toWindow [::viewer::regions::get $id coords]]
        set n [expr {[llength $points] / 2}]
        for {set i 0} {$i < $n} {incr i} {
            lassign [lrange $points [expr {2 * $i}] [expr {2 * $i + 1}]] ax ay
            set j [expr {($i + 1) % $n}]
            lassign [lrange $points [expr {2 * $j}] [expr {2 * $j + 1}]] bx by
            set dx [expr {$bx - $ax}]
            set dy [expr {$by - $ay}]
            set length2 [expr {$dx * $dx + $dy * $dy}]
            set t [expr {$length2 > 0 ? max(0.0, min(1.0, (($x - $ax) * $dx + ($y - $ay) * $dy) / $length2)) : 0}]
            if {hypot($ax + $t * $dx - $x, $ay + $t * $dy - $y) <= $reach} {
                return [list $id [expr {$i + 1}]]
            }
        }
    }
    return {}
}

proc ::viewer::tool::select::press {x y} {
    variable mode none
    variable id
    variable vertex
    variable start [::viewer::view::cornerAt $x $y]
    set near [vertexNear $x $y]
    if {[llength $near]} {
        lassign $near id vertex
        set mode vertex
        return
    }
    set id [::viewer::regions::hit $x $y]
    set selection [::viewer::regions::selection]
    if {$id eq ""} {
        if {![::viewer::tools::shiftHeld]} {
            ::viewer::regions::select {}
        }
        return
    }
    if {[::viewer::tools::shiftHeld]} {
        if {$id in $selection} {
            ::viewer::regions::select [lsearch -all -inline -not -exact $selection $id]
        } else {
            ::viewer::regions::select [linsert $selection end $id]
        }
        return
    }
    if {$id ni $selection} {
        ::viewer::regions::select [list $id]
    }
    set mode move
}

# The outline being dragged, in image coordinates.
proc ::viewer::tool::select::dragged {x y} {
    variable mode
    variable id
    variable vertex
    variable start
    set coords [::viewer::regions::get $id coords]
    lassign [::viewer::view::cornerAt $x $y] cx cy
    if {$mode eq "vertex"} {
        return [lreplace $coords [expr {2 * $vertex}] [expr {2 * $vertex + 1}] $cx $cy]
    }
    lassign $start sx sy
    set moved {}
    foreach {px py} $coords {
        lappend moved [expr {$px + $cx - $sx}] [expr {$py + $cy - $sy}]
    }
    return $moved
}

proc ::viewer::tool::select::drag {x y} {
    variable mode
    set c [::viewer::app::w canvas]
    $c delete rubber
    if {$mode eq "none"} {
        return
    }
    $c create polygon {*}[::viewer::view::toWindow [dragged $x $y]] -fill "" -outline yellow \
        -dash {4 2} -tags rubber
}

proc ::viewer::tool::select::release {x y} {
    variable mode
    variable id
    variable vertex
    variable start
    [::viewer::app::w canvas] delete rubber
    set was $mode
    set mode none
    lassign $start sx sy
    lassign [::viewer::view::cornerAt $x $y] cx cy
    if {$cx == $sx && $cy == $sy} {
        return
    }
    switch -- $was {
        vertex { ::viewer::regions::moveVertex $id $vertex $cx $cy }
        move { ::viewer::regions::move $id [expr {$cx - $sx}] [expr {$cy - $sy}] }
    }
}

proc ::viewer::tool::select::double {x y} {
    set near [edgeNear $x $y]
    if {[llength $near]} {
        ::viewer::regions::insertVertex {*}$near {*}[::viewer::view::cornerAt $x $y]
    }
}

proc ::viewer::tool::select::cancel {} {
    variable mode none
    [::viewer::app::w canvas] delete rubber
}

::viewer::tools::register select {
    label Select key s cursor left_ptr order 10
    hint "click a region to select it; drag it or its vertices; double-click an edge for a new vertex"
    press ::viewer::tool::select::press
    drag ::viewer::tool::select::drag
    release ::viewer::tool::select::release
    double ::viewer::tool::select::double
    cancel ::viewer::tool::select::cancel
    deactivate ::viewer::tool::select::cancel
}
