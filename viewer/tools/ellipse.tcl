# The ellipse tool: drag the bounding box; the inscribed ellipse becomes a
# polygon region (chords within a quarter pixel of the curve).

proc ::viewer::tools::ellipse {x0 y0 x1 y1} {
    if {$x0 != $x1 && $y0 != $y1} {
        ::viewer::regions::add [::viewer::regions::ellipsePolygon $x0 $y0 $x1 $y1]
    }
}

::viewer::tools::register ellipse [dict merge {
    label Ellipse key e order 40
    hint "drag the bounding box of the ellipse"
} [::viewer::tools::dragHandlers oval ::viewer::tools::ellipse]]
