# Regions: polygons in image coordinates, each made into a region of the
# `region` command and measured with `measure stats`; their outlines over
# the image, the table of measurements beside it, the selection (shared by
# both), and undo and redo of every change to the set.

namespace eval ::viewer::regions {
    variable ids {}          ;# region ids in creation order
    variable data            ;# id -> dict: name coords handle stats outline
    variable next 1          ;# number of the next id
    variable selection {}
    variable undoStack {}
    variable redoStack {}
    variable pixelSize 1.0   ;# length of a pixel's side in `unit`
    variable unit px
    variable colour #00ff40
    variable selectedColour #ffd000
    variable shapes 0        ;# the table has the shape columns
    variable shapeRows {}    ;# id -> row of `region shape`, of the part inside the image
    variable masks           ;# "id coords" -> handle of a deleted mask region, for undo
}

proc ::viewer::regions::fail {code message} {
    return -code error -level 2 -errorcode [list VIEWER REGION {*}$code] $message
}

proc ::viewer::regions::ids {} {
    variable ids
    return $ids
}

proc ::viewer::regions::check {id} {
    variable data
    if {![info exists data($id)]} {
        fail {UNKNOWN} "no region \"$id\""
    }
}

proc ::viewer::regions::get {id key} {
    variable data
    check $id
    dict get $data($id) $key
}

proc ::viewer::regions::checkCoords {coords} {
    if {[catch {llength $coords} count] || $count % 2 || $count < 6} {
        fail {COORDS} "bad polygon \"$coords\": expected a list of at least three x y pairs"
    }
    foreach v $coords {
        if {![string is double -strict $v]} {
            fail {COORDS} "bad polygon \"$coords\": \"$v\" is not a number"
        }
    }
}

# ---------------------------------------------------------------------------
# Changes to the set. Each public change records the set as it was, for
# undo; `create` and `destroyRegion` are the raw steps.

proc ::viewer::regions::add {coords {name ""}} {
    checkCoords $coords
    remember
    set id [create $coords $name]
    refreshTable
    redraw [list $id]
    return $id
}

# Regions from handles of the `region` command (particles), named
# `prefix`1, `prefix`2, ..., which replace the regions made by an earlier
# call with the same prefix; one undo step. The regions keep their holes;
# their vertices are the outer outline. Handles of empty regions are freed.
proc ::viewer::regions::addMasks {handles prefix} {
    variable ids
    variable data
    remember
    foreach id $ids {
        if {[dict get $data($id) mask] && [regexp "^[list $prefix]\\d+\$" [dict get $data($id) name]]} {
            destroyRegion $id
        }
    }
    set added {}
    set n 0
    foreach handle $handles {
        set outline [region polygon $handle]
        if {[llength $outline] < 6} {
            region free $handle
            continue
        }
        lappend added [create $outline $prefix[incr n] "" $handle]
    }
    changedSet
    return $added
}

proc ::viewer::regions::create {coords {name ""} {id ""} {handle ""}} {
    variable ids
    variable data
    variable next
    variable masks
    if {$id eq ""} {
        # Numbering starts again when no region is left.
        if {![llength $ids]} {
            set next 1
        }
        set id R$next
        incr next
    }
    if {$name eq ""} {
        set name $id
    }
    # A mask region (a particle) deleted earlier comes back with its holes.
    set mask [expr {$handle ne ""}]
    if {!$mask && [info exists masks([list $id $coords])]} {
        set handle $masks([list $id $coords])
        unset masks([list $id $coords])
        set mask 1
    }
    if {!$mask} {
        set handle [region fromPolygon $coords]
    }
    lappend ids $id
    set data($id) [dict create name $name coords $coords handle $handle stats {} outline {} \
        mask $mask]
    measureOne $id
    return $id
}

proc ::viewer::regions::destroyRegion {id} {
    variable ids
    variable data
    variable selection
    variable masks
    # A mask region is not its polygon (it may have holes): kept for undo.
    # One kept per id and outline: an older one of the same key can no
    # longer come back.
    if {[dict get $data($id) mask]} {
        set key [list $id [dict get $data($id) coords]]
        if {[info exists masks($key)]} {
            region free $masks($key)
        }
        set masks($key) [dict get $data($id) handle]
    } else {
        region free [dict get $data($id) handle]
    }
    unset data($id)
    set ids [lsearch -all -inline -not -exact $ids $id]
    set selection [lsearch -all -inline -not -exact $selection $id]
}

proc ::viewer::regions::remove {idList} {
    foreach id $idList {
        check $id
    }
    if {![llength $idList]} {
        return
    }
    remember
    foreach id $idList {
        destroyRegion $id
    }
    changedSet
}

proc ::viewer::regions::clearAll {} {
    variable ids
    remove $ids
}

# The viewer's windows are gone: frees every region the set and its undo
# history hold (deleted particles are kept for undo), so that none outlives
# the viewer.
proc ::viewer::regions::forgetAll {} {
    variable ids
    variable data
    variable masks
    variable selection {}
    variable undoStack {}
    variable redoStack {}
    foreach id $ids {
        region free [dict get $data($id) handle]
    }
    foreach key [array names masks] {
        region free $masks($key)
    }
    array unset data
    array unset masks
    set ids {}
}

proc ::viewer::regions::deleteSelected {} {
    variable selection
    remove $selection
}

# Gives region `id` a new outline (moved, or a vertex moved or inserted).
proc ::viewer::regions::setCoords {id coords} {
    variable data
    check $id
    checkCoords $coords
    remember
    reshape $id $coords
    changedSet
}

proc ::viewer::regions::reshape {id coords} {
    variable data
    set handle [region fromPolygon $coords]
    region free [dict get $data($id) handle]
    dict set data($id) handle $handle
    dict set data($id) coords $coords
    dict set data($id) mask 0
    measureOne $id
}

proc ::viewer::regions::move {id dx dy} {
    set coords {}
    foreach {x y} [get $id coords] {
        lappend coords [expr {$x + $dx}] [expr {$y + $dy}]
    }
    setCoords $id $coords
}

proc ::viewer::regions::moveVertex {id index x y} {
    set coords [get $id coords]
    set n [expr {[llength $coords] / 2}]
    if {![string is integer -strict $index] || $index < 0 || $index >= $n} {
        fail {VERTEX} "no vertex $index in region \"$id\": it has $n (from 0)"
    }
    setCoords $id [lreplace $coords [expr {2 * $index}] [expr {2 * $index + 1}] $x $y]
}

# Inserts a vertex at (x, y) before vertex `index` (its number afterwards).
proc ::viewer::regions::insertVertex {id index x y} {
    set coords [get $id coords]
    set n [expr {[llength $coords] / 2}]
    if {![string is integer -strict $index] || $index < 0 || $index > $n} {
        fail {VERTEX} "bad vertex position $index in region \"$id\": must be 0 to $n"
    }
    setCoords $id [linsert $coords [expr {2 * $index}] $x $y]
}

proc ::viewer::regions::rename {id name} {
    variable data
    check $id
    if {[string trim $name] eq ""} {
        fail {NAME} "a region needs a name"
    }
    remember
    dict set data($id) name [string trim $name]
    changedSet
}

proc ::viewer::regions::renameDialog {} {
    variable selection
    if {[llength $selection] != 1} {
        ::viewer::app::say "select one region to rename it"
        return
    }
    set id [lindex $selection 0]
    set answer [::viewer::app::askValues "Rename region" [list [list Name [get $id name]]]]
    if {[llength $answer]} {
        rename $id [lindex $answer 0]
    }
}

# After any change of the set: the table and the outlines follow.
proc ::viewer::regions::changedSet {} {
    refreshTable
    drawAll
    syncTableSelection
    ::viewer::plots::selectionChanged
}

# ---------------------------------------------------------------------------
# Undo and redo: each change records the whole set (names and outlines)
# before it; undo and redo swap such records.

proc ::viewer::regions::state {} {
    variable ids
    variable data
    variable next
    list $next [lmap id $ids { list $id [dict get $data($id) name] [dict get $data($id) coords] }]
}

proc ::viewer::regions::remember {} {
    variable undoStack
    variable redoStack {}
    lappend undoStack [state]
    if {[llength $undoStack] > 200} {
        set undoStack [lrange $undoStack end-199 end]
    }
}

# Makes the set what `state` recorded. Regions whose outline is unchanged
# keep their region and measurement, so undoing a move among hundreds of
# regions measures one.
proc ::viewer::regions::restore {saved} {
    variable ids
    variable data
    variable next
    variable selection
    set kept $selection
    lassign $saved counter regions
    set wanted [lmap entry $regions { lindex $entry 0 }]
    foreach id $ids {
        if {$id ni $wanted} {
            destroyRegion $id
        }
    }
    set order {}
    foreach entry $regions {
        lassign $entry id name coords
        if {[info exists data($id)]} {
            if {[dict get $data($id) coords] ne $coords} {
                reshape $id $coords
            }
            dict set data($id) name $name
        } else {
            create $coords $name $id
        }
        lappend order $id
    }
    set ids $order
    set next $counter
    set selection [lmap id $kept { expr {$id in $ids ? $id : [continue]} }]
    changedSet
}

# Takes the newest state off stack `from` and restores it, keeping the
# present one on stack `to`: undo goes from undoStack to redoStack, redo back.
proc ::viewer::regions::travel {from to what} {
    variable $from
    variable $to
    upvar 0 $from fromStack $to toStack
    if {![llength $fromStack]} {
        ::viewer::app::say "nothing to $what"
        return 0
    }
    lappend toStack [state]
    set saved [lindex $fromStack end]
    set fromStack [lrange $fromStack 0 end-1]
    restore $saved
    return 1
}

proc ::viewer::regions::undo {} {
    travel undoStack redoStack undo
}

proc ::viewer::regions::redo {} {
    travel redoStack undoStack redo
}

# ---------------------------------------------------------------------------
# Selection, shared by the image and the table

proc ::viewer::regions::select {idList} {
    variable selection
    foreach id $idList {
        check $id
    }
    set before $selection
    set selection [lsort -unique $idList]
    set selection [lmap id [ids] { expr {$id in $selection ? $id : [continue]} }]
    syncTableSelection
    redraw [lsort -unique [concat $before $selection]]
    ::viewer::plots::selectionChanged
    return $selection
}

proc ::viewer::regions::selection {} {
    variable selection
    return $selection
}

proc ::viewer::regions::syncTableSelection {} {
    variable selection
    set t [::viewer::app::w table]
    if {![winfo exists $t]} {
        return
    }
    $t selection set $selection
    if {[llength $selection]} {
        $t see [lindex $selection 0]
    }
}

# The table tells of every change of its selection, also of those made
# here (the event arrives later): only a different selection is taken.
proc ::viewer::regions::tableSelected {} {
    variable selection
    set t [::viewer::app::w table]
    set chosen [lsearch -all -inline -not -glob [$t selection] summary-*]
    if {[lsort $chosen] ne [lsort $selection]} {
        select $chosen
        if {[llength $chosen] == 1} {
            showRegion [lindex $chosen 0]
        }
    }
}

# Centres the view on a region that lies outside the window.
proc ::viewer::regions::showRegion {id} {
    lassign [region rectangle [get $id handle]] x y w h
    lassign [::viewer::view::visible] x0 y0 x1 y1
    if {$w == 0 || ($x >= $x0 && $y >= $y0 && $x + $w <= $x1 && $y + $h <= $y1)} {
        return
    }
    ::viewer::view::scrollTo [expr {$x + $w / 2.0 - ($x1 - $x0) / 2}] \
        [expr {$y + $h / 2.0 - ($y1 - $y0) / 2}]
}

# The topmost region covering the pixel under window point (x, y), or "".
proc ::viewer::regions::hit {x y} {
    variable ids
    variable data
    lassign [::viewer::view::pixelAt $x $y] px py
    foreach id [lreverse $ids] {
        if {[region contains [dict get $data($id) handle] $px $py]} {
            return $id
        }
    }
    return ""
}

# ---------------------------------------------------------------------------
# Drawing

proc ::viewer::regions::drawAll {} {
    variable ids
    set c [::viewer::app::w canvas]
    if {![winfo exists $c]} {
        return
    }
    $c delete region
    foreach id $ids {
        draw $id
    }
}

# A region's traced outline (pixel edges); a selected one also shows its
# vertices, which the select tool drags.
proc ::viewer::regions::draw {id} {
    variable data
    variable colour
    variable selectedColour
    variable selection
    set c [::viewer::app::w canvas]
    set selected [expr {$id in $selection}]
    set fill [expr {$selected ? $selectedColour : $colour}]
    if {[dict get $data($id) outline] eq ""} {
        dict set data($id) outline [region polygons [dict get $data($id) handle]]
    }
    foreach outline [dict get $data($id) outline] {
        if {[llength $outline] >= 6} {
            $c create polygon {*}[::viewer::view::toWindow $outline] -fill "" -outline $fill \
                -width [expr {$selected ? 3 : 2}] -tags [list region region-$id]
        }
    }
    lassign [region rectangle [dict get $data($id) handle]] x y
    lassign [::viewer::view::toWindow [list $x $y]] wx wy
    $c create text [expr {$wx + 3}] [expr {$wy + 2}] -text [dict get $data($id) name] -anchor nw \
        -fill $fill -font TkSmallCaptionFont -tags [list region region-$id]
    if {$selected} {
        drawHandlesOf $id
    }
}

# The vertices of a selected region keep their size on the screen: drawn
# again after every change of the view. A mask region's vertices are its
# traced outline, a handle at every pixel corner: none are drawn.
proc ::viewer::regions::drawHandlesOf {id} {
    variable data
    variable selectedColour
    if {[dict get $data($id) mask]} {
        return
    }
    set c [::viewer::app::w canvas]
    foreach {wx wy} [::viewer::view::toWindow [dict get $data($id) coords]] {
        $c create rectangle [expr {$wx - 3}] [expr {$wy - 3}] [expr {$wx + 3}] [expr {$wy + 3}] \
            -outline black -fill $selectedColour -tags [list region region-$id vertex]
    }
}

proc ::viewer::regions::drawHandles {} {
    variable selection
    set c [::viewer::app::w canvas]
    $c delete vertex
    foreach id $selection {
        drawHandlesOf $id
    }
}

# Draws regions `idList` again (their selection changed).
proc ::viewer::regions::redraw {idList} {
    variable data
    set c [::viewer::app::w canvas]
    foreach id $idList {
        $c delete region-$id
        if {[info exists data($id)]} {
            draw $id
        }
    }
}

# ---------------------------------------------------------------------------
# Measurements and the table

proc ::viewer::regions::measureOne {id} {
    variable data
    variable shapeRows
    dict unset shapeRows $id
    dict set data($id) stats [measure stats [::viewer::source::image] [dict get $data($id) handle]]
    dict set data($id) outline {}
}

proc ::viewer::regions::remeasureAll {} {
    variable ids
    variable shapeRows {}
    foreach id $ids {
        measureOne $id
    }
    refreshTable
    drawAll
}

# The pixel size: `size` units a pixel's side; lengths and areas are given
# in them.
proc ::viewer::regions::setScale {size unitName} {
    variable pixelSize
    variable unit
    if {[catch {expr {$size > 0 && $size < Inf}} positive] || !$positive} {
        fail {SCALE} "bad pixel size \"$size\": must be a positive number"
    }
    if {[string trim $unitName] eq ""} {
        fail {SCALE} "the unit needs a name"
    }
    set pixelSize [expr {double($size)}]
    set unit [string trim $unitName]
    refreshTable
    ::viewer::plots::scaleChanged
    return 1
}

proc ::viewer::regions::scale {} {
    variable pixelSize
    variable unit
    list $pixelSize $unit
}

proc ::viewer::regions::scaleDialog {} {
    variable pixelSize
    variable unit
    set answer [::viewer::app::askValues "Scale" [list [list "Pixel size" $pixelSize] \
        [list "Unit" $unit]]]
    if {[llength $answer]} {
        setScale {*}$answer
    }
}

# The table's columns (columns.tcl) for the image shown and the set unit.
proc ::viewer::regions::header {} {
    variable unit
    ::viewer::columns::header [::viewer::source::channels] $unit [showsShapes]
}

# ---------------------------------------------------------------------------
# Shape columns: from one `region shape` call over the regions not yet
# measured, of the part of each region inside the image (so the area and
# the perimeter are of the same pixels).

proc ::viewer::regions::showsShapes {} {
    variable shapes
    return $shapes
}

proc ::viewer::regions::setShapes {on} {
    variable shapes
    if {![string is boolean -strict $on]} {
        return -code error -errorcode {VIEWER USAGE} "expected a boolean but got \"$on\""
    }
    set shapes [expr {!!$on}]
    refreshTable
    return $shapes
}

# The `region shape` row of region `id`.
proc ::viewer::regions::shapeOf {id} {
    variable ids
    variable data
    variable shapeRows
    if {![dict exists $shapeRows $id]} {
        set missing [lmap other $ids { expr {[dict exists $shapeRows $other] ? [continue] : $other} }]
        set handles [lmap other $missing { dict get $data($other) handle }]
        set clip [list [::viewer::source::width] [::viewer::source::height]]
        foreach other $missing shape [region shape $handles -clip $clip] {
            dict set shapeRows $other $shape
        }
    }
    dict get $shapeRows $id
}

# A region's numbers in the order of `header`, lengths in the set unit;
# statistics of a region with no pixel in the image are empty.
proc ::viewer::regions::row {id} {
    set stats [get $id stats]
    rowOf [get $id name] $stats [expr {[showsShapes] ? [shapeOf $id] : ""}]
}

# A row of the table (columns.tcl) from a region's `measure stats` and,
# with the shape columns, its row of `region shape`.
proc ::viewer::regions::rowOf {name stats {shape ""}} {
    variable pixelSize
    ::viewer::columns::row $name $stats $shape [llength [::viewer::source::channels]] $pixelSize
}

# Rows of the summary over the regions: mean, sample standard deviation,
# minimum and maximum of every numeric column, named (mean), (sd), (min),
# (max).
proc ::viewer::regions::summary {} {
    variable ids
    summaryOf [lmap id $ids { row $id }]
}

# The summary rows of table rows (each row's first cell its name): every
# numeric column's values are gathered once for the four statistics.
proc ::viewer::regions::summaryOf {rows} {
    set statistics {mean sd min max}
    foreach statistic $statistics {
        set out($statistic) [list ($statistic)]
    }
    set width [llength [header]]
    for {set i 1} {$i < $width} {incr i} {
        set values [lmap r $rows { set v [lindex $r $i]; expr {$v eq "" ? [continue] : $v} }]
        foreach statistic $statistics {
            lappend out($statistic) [summarise $statistic $values]
        }
    }
    lmap statistic $statistics { set out($statistic) }
}

proc ::viewer::regions::summarise {statistic values} {
    set n [llength $values]
    if {$n == 0 || ($statistic eq "sd" && $n < 2)} {
        return ""
    }
    set mean [expr {[tcl::mathop::+ {*}$values] / double($n)}]
    switch -- $statistic {
        mean { return $mean }
        min { return [tcl::mathfunc::min {*}$values] }
        max { return [tcl::mathfunc::max {*}$values] }
        sd {
            set square 0.0
            foreach v $values {
                set square [expr {$square + ($v - $mean) ** 2}]
            }
            return [expr {sqrt($square / ($n - 1))}]
        }
    }
}

# The table on screen: a statistic's channels share a cell.
proc ::viewer::regions::displayColumns {} {
    set columns {name area perimeter mean sd min max centroid bbox intden}
    if {[showsShapes]} {
        lappend columns ellipse feret circularity solidity
    }
    return $columns
}

proc ::viewer::regions::displayRow {row} {
    set n [llength [::viewer::source::channels]]
    set cells [list [lindex $row 0] [number [lindex $row 1]] [number [lindex $row 2]]]
    set i 3
    foreach pattern {%.1f %.1f %.0f %.0f} {
        lappend cells [join [lmap v [lrange $row $i [expr {$i + $n - 1}]] {
            expr {$v eq "" ? "-" : [format $pattern $v]}
        }]]
        incr i $n
    }
    lappend cells [join [lmap v [lrange $row $i [expr {$i + 1}]] { number $v }] ", "]
    incr i 2
    lappend cells [join [lmap v [lrange $row $i [expr {$i + 3}]] { number $v }]]
    incr i 4
    lappend cells [join [lmap v [lrange $row $i [expr {$i + $n - 1}]] { number $v }]]
    incr i $n
    if {[showsShapes]} {
        foreach width {3 3 1 1} {
            lappend cells [join [lmap v [lrange $row $i [expr {$i + $width - 1}]] { number $v }]]
            incr i $width
        }
    }
    return $cells
}

proc ::viewer::regions::number {v} {
    expr {$v eq "" ? "-" : [format %.6g $v]}
}

proc ::viewer::regions::buildTable {} {
    set frame [::viewer::app::w tableFrame]
    set t [::viewer::app::w table]
    ttk::frame $frame
    ttk::treeview $t -columns [displayColumns] -show headings -height 10 \
        -yscrollcommand [list [::viewer::app::w tableScroll] set] \
        -xscrollcommand [list [::viewer::app::w tableXScroll] set]
    ttk::scrollbar [::viewer::app::w tableScroll] -orient vertical -command [list $t yview]
    ttk::scrollbar [::viewer::app::w tableXScroll] -orient horizontal -command [list $t xview]
    grid $t [::viewer::app::w tableScroll] -sticky nsew
    grid [::viewer::app::w tableXScroll] -sticky ew
    grid columnconfigure $frame 0 -weight 1
    grid rowconfigure $frame 0 -weight 1
    $t tag configure summary -background #e8e8e8
    bind $t <<TreeviewSelect>> ::viewer::regions::tableSelected
    bind $t <Double-Button-1> ::viewer::regions::renameDialog
    ::viewer::source::watch ::viewer::regions::remeasureAll
    ::viewer::view::watch ::viewer::regions::drawHandles
    refreshTable
}

# Fills the table and sizes each column to its widest cell or heading.
proc ::viewer::regions::refreshTable {} {
    variable ids
    variable unit
    set t [::viewer::app::w table]
    if {![winfo exists $t]} {
        return
    }
    set channels [expr {[::viewer::source::isGreyImage] ? "" : " (R G B)"}]
    set headings [list name Region area "Area ($unit\u00b2)" perimeter "Perimeter ($unit)" \
        mean Mean$channels sd SD$channels min Min$channels max Max$channels \
        centroid "Centroid ($unit)" bbox "Bounding box ($unit)" intden "IntDen$channels"]
    if {[showsShapes]} {
        lappend headings ellipse "Ellipse ($unit): major minor \u00b0" \
            feret "Feret ($unit): max min \u00b0" circularity Circularity solidity Solidity
    }
    if {[$t cget -columns] ne [displayColumns]} {
        $t configure -columns [displayColumns]
    }
    $t delete [$t children {}]
    set rows {}
    set measured {}
    foreach id $ids {
        set row [row $id]
        lappend measured $row
        set cells [displayRow $row]
        $t insert {} end -id $id -values $cells
        lappend rows $cells
    }
    if {[llength $ids] > 1} {
        foreach summaryRow [summaryOf $measured] {
            set cells [displayRow $summaryRow]
            $t insert {} end -id summary-[string trim [lindex $summaryRow 0] ()] -values $cells \
                -tags summary
            lappend rows $cells
        }
    }
    set font [ttk::style lookup Treeview -font]
    if {$font eq ""} {
        set font TkDefaultFont
    }
    # Digits have one width in the fonts Tk uses, so the longest cell of a
    # column is measured, not every cell.
    set i 0
    foreach {column text} $headings {
        $t heading $column -text $text
        set longest ""
        foreach cells $rows {
            set cell [lindex $cells $i]
            if {[string length $cell] > [string length $longest]} {
                set longest $cell
            }
        }
        set width [expr {max([font measure TkHeadingFont $text], [font measure $font $longest])}]
        $t column $column -width [expr {$width + 16}] -minwidth 30 -stretch 0 \
            -anchor [expr {$i == 0 ? "w" : "e"}]
        incr i
    }
    syncTableSelection
    ::viewer::record::changed
}

# ---------------------------------------------------------------------------
# Shapes, region lists

# The ellipse inscribed in the box between two pixel corners, as a polygon
# whose chords stray less than a quarter pixel from the curve, its vertices
# rounded to whole coordinates.
proc ::viewer::regions::ellipsePolygon {x0 y0 x1 y1} {
    set cx [expr {($x0 + $x1) / 2.0}]
    set cy [expr {($y0 + $y1) / 2.0}]
    set a [expr {abs($x1 - $x0) / 2.0}]
    set b [expr {abs($y1 - $y0) / 2.0}]
    # A chord of angle t on radius r strays r t^2 / 8 from the arc.
    set n [expr {min(4096, max(16, int(ceil(2 * acos(-1) * sqrt(max($a, $b) / 2.0)))))}]
    set coords {}
    set last {}
    for {set i 0} {$i < $n} {incr i} {
        set t [expr {2 * acos(-1) * $i / $n}]
        set point [list [expr {int(round($cx + $a * cos($t)))}] [expr {int(round($cy + $b * sin($t)))}]]
        if {$point ne $last && $point ne [lrange $coords 0 1]} {
            lappend coords {*}$point
            set last $point
        }
    }
    return $coords
}

# Regions as text: one coordinate list (image coordinates) per line.
proc ::viewer::regions::saveFile {path} {
    variable ids
    set f [open $path w]
    try {
        foreach id $ids {
            puts $f [get $id coords]
        }
    } finally {
        close $f
    }
    return 1
}

proc ::viewer::regions::loadFile {path} {
    set f [open $path r]
    try {
        set lines [split [read $f] \n]
    } finally {
        close $f
    }
    set polygons {}
    set number 0
    foreach line $lines {
        incr number
        if {[string trim $line] eq ""} {
            continue
        }
        if {[catch {checkCoords $line}]} {
            fail {FILE} "bad region on line $number of \"$path\": expected a list of at least three x y pairs"
        }
        lappend polygons $line
    }
    remember
    set added [lmap coords $polygons { create $coords }]
    changedSet
    return $added
}
