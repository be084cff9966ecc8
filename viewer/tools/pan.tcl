# The pan tool: drag the image (the middle button pans with any tool).

namespace eval ::viewer::tool::pan {
    variable last {}
}

proc ::viewer::tool::pan::press {x y} {
    variable last [list $x $y]
}

proc ::viewer::tool::pan::drag {x y} {
    variable last
    if {[llength $last]} {
        lassign $last x0 y0
        set last [list $x $y]
        ::viewer::view::panBy [expr {$x0 - $x}] [expr {$y0 - $y}]
    }
}

proc ::viewer::tool::pan::release {x y} {
    drag $x $y
    variable last {}
}

::viewer::tools::register pan {
    label Pan key h cursor fleur order 80
    hint "drag to move the image"
    press ::viewer::tool::pan::press
    drag ::viewer::tool::pan::drag
    release ::viewer::tool::pan::release
}
