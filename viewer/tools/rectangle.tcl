# The rectangle tool: drag from corner to corner (pixel corners).

proc ::viewer::tools::rectangle {x0 y0 x1 y1} {
    if {$x0 != $x1 && $y0 != $y1} {
        ::viewer::regions::add [list $x0 $y0 $x1 $y0 $x1 $y1 $x0 $y1]
    }
}

::viewer::tools::register rectangle [dict merge {
    label Rectangle key r order 30
    hint "drag from corner to corner"
} [::viewer::tools::dragHandlers rectangle ::viewer::tools::rectangle]]
