# Image viewer and measuring tool built on the toolkit's packages.
#
#     wish demo/viewer.tcl ?FILE? ?--raw WIDTH HEIGHT CHANNELS? ?--screenshot PNG?
#
# Opens images of every format the toolkit reads (raw, tiff with its pages,
# jpeg, sgi) and Tk's own (png, gif, ppm), large ones in bands with a
# progress report; shows them zoomable and pannable with the pixel under the
# pointer; turns polygons, rectangles and ellipses drawn with the mouse into
# regions and measures them with `measure` (table exported as CSV, in the
# units of a pixel size the user sets); plots line profiles; keeps a
# histogram that follows every change of the image; saves images as TIFF or
# raw and regions as text.
#
# With --screenshot and no FILE, the viewer generates a sample image, draws
# regions and a profile on it, saves a PNG of its window and exits.
#
# Scripts and tests may source this file with ::viewer::embedded set to 1:
# the procedures and the window are built, the command line is ignored.

package require Tk

namespace eval viewer {
    variable dir [file dirname [file normalize [info script]]]
}

# The toolkit's packages come from $TOOLKIT_LIB_DIR, else from the build
# tree beside this script, else from wherever an installed toolkit put them
# on the ordinary auto_path.
proc viewer::requirePackages {} {
    variable dir
    set candidates [list [file join $dir .. build lib]]
    if {[info exists ::env(TOOLKIT_LIB_DIR)]} {
        set candidates [linsert $candidates 0 $::env(TOOLKIT_LIB_DIR)]
    }
    foreach libDir $candidates {
        if {[file isdirectory $libDir]} {
            set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]
            break
        }
    }
    package require picFmt
    package require areaCmd
    package require measureCmd
}
viewer::requirePackages

namespace eval viewer {
    variable embedded [expr {[info exists embedded] && $embedded}]
    variable zoom 1            ;# display scale: >0 zoom factor, <0 subsample factor
    variable zoomSteps {-16 -8 -4 -2 1 2 4 8 16}
    variable rawDims {640 480 3}
    variable tool polygon      ;# polygon, rectangle, ellipse, profile or pan
    variable regions {}        ;# list of region ids, in creation order
    variable region            ;# array: id,handle id,coords id,stats (measure stats)
    variable nextRegion 1
    variable drawing {}        ;# vertices (image coordinates) of the polygon being drawn
    variable drag {}           ;# where a rectangle, ellipse or profile drag started
    variable pointer {0 0}     ;# last pointer position in the canvas window
    variable histogram         ;# array: r, g, b -> 256 counts each, of the whole image
    variable grey 0            ;# every pixel has red = green = blue
    variable profile {}        ;# dict: line {x0 y0 x1 y1}, samples
    variable profileWidth 1
    variable pixelSize 1.0     ;# length of a pixel's side in `unit`
    variable unit px
    variable source {}         ;# dict of the file shown: path format page pages
    variable bandPixels 2000000 ;# larger images load in bands of about this many pixels
    variable progress ""       ;# the status line's message
    variable errors {}         ;# messages reported while quiet
    variable quiet 0           ;# 1: errors are recorded instead of shown
    variable pending 0         ;# a refresh after a change is scheduled
    variable renderPending 0   ;# a redraw of the visible part is scheduled

    # Formats are registered once for the whole application.
    formatRaw
    formatTiff
    formatJpeg
    formatSgi
}

# ---------------------------------------------------------------------------
# Errors and the busy cursor

proc viewer::reportError {message} {
    variable quiet
    variable errors
    if {$quiet} {
        lappend errors $message
        return
    }
    tk_messageBox -icon error -title "Image viewer" -message $message -parent .
}

# Errors in event handlers come here instead of Tk's traceback dialog.
proc viewer::backgroundError {message options} {
    reportError $message
}
interp bgerror {} viewer::backgroundError

# Runs `script` in the caller's scope; an error becomes a dialog instead of a
# traceback. Returns 1 on success.
proc viewer::guarded {script} {
    if {[catch {uplevel 1 $script} message]} {
        reportError $message
        return 0
    }
    return 1
}

# Runs `script` in the caller's scope under a watch cursor, shown before the
# work starts.
proc viewer::busy {script} {
    . configure -cursor watch
    .main.canvas configure -cursor watch
    update idletasks
    try {
        uplevel 1 $script
    } finally {
        . configure -cursor {}
        .main.canvas configure -cursor [toolCursor]
    }
}

proc viewer::say {message} {
    variable progress $message
}

# ---------------------------------------------------------------------------
# Small dialogs

# Asks for a few values; `fields` is a list of {label initial}. Returns the
# answers in order, or an empty list when cancelled.
proc viewer::askValues {title fields} {
    variable dialogAnswer
    variable dialogValue
    set w .ask
    destroy $w
    toplevel $w
    wm title $w $title
    wm transient $w .
    set i 0
    foreach field $fields {
        lassign $field label initial
        set dialogValue($i) $initial
        set row [ttk::frame $w.f$i]
        ttk::label $row.l -text $label -width 18
        ttk::entry $row.e -textvariable ::viewer::dialogValue($i) -width 10
        pack $row.l $row.e -side left
        pack $row -padx 8 -pady 2 -anchor w
        incr i
    }
    ttk::frame $w.buttons
    ttk::button $w.buttons.ok -text OK -command {set ::viewer::dialogAnswer ok}
    ttk::button $w.buttons.cancel -text Cancel -command {set ::viewer::dialogAnswer cancel}
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 4
    pack $w.buttons -pady 6
    bind $w <Return> {set ::viewer::dialogAnswer ok}
    bind $w <Escape> {set ::viewer::dialogAnswer cancel}
    wm protocol $w WM_DELETE_WINDOW {set ::viewer::dialogAnswer cancel}
    focus $w.f0.e
    catch {grab $w}
    set dialogAnswer ""
    vwait ::viewer::dialogAnswer
    destroy $w
    if {$dialogAnswer ne "ok"} {
        return {}
    }
    set answers {}
    for {set j 0} {$j < $i} {incr j} {
        lappend answers $dialogValue($j)
    }
    return $answers
}

proc viewer::askRawDims {} {
    variable rawDims
    lassign $rawDims width height channels
    askValues "Raw image dimensions" [list [list Width $width] [list Height $height] \
        [list Channels $channels]]
}

# ---------------------------------------------------------------------------
# Opening and saving images

# How a file is opened, from its name: raw (needs dimensions), sgi, or
# detection by content.
proc viewer::fileKind {path} {
    switch -- [string tolower [file extension $path]] {
        .raw - .bin - .gray - .grey { return raw }
        .sgi - .rgb - .rgba - .bw { return sgi }
        default { return detect }
    }
}

# Opens `path` into the viewer's photo. Raw files need their dimensions:
# `dims` {width height channels}, or the dialog asks (remembering the last
# answer). Returns 1 when the image was read.
proc viewer::openFile {path {dims {}}} {
    variable rawDims
    switch -- [fileKind $path] {
        raw {
            if {![llength $dims]} {
                set dims [askRawDims]
                if {![llength $dims]} {
                    return 0
                }
            }
            if {![checkRawDims $dims]} {
                return 0
            }
            set rawDims $dims
            set format [list raw {*}$dims]
            set size [lrange $dims 0 1]
        }
        sgi {
            set format sgi
            set size [probeSize $path sgi]
        }
        default {
            lassign [detectFormat $path] format size
        }
    }
    set pages [expr {$format eq "tiff" ? [countPages $path] : 1}]
    return [showSource [dict create path $path format $format size $size page 0 pages $pages]]
}

proc viewer::checkRawDims {dims} {
    lassign $dims width height channels
    foreach value [list $width $height $channels] {
        if {![string is integer -strict $value] || $value < 1} {
            reportError "bad raw dimensions \"$dims\": width, height and channels must be positive integers"
            return 0
        }
    }
    return 1
}

# Reads the page named by `file` (a dict: path format size page pages) and
# shows it. Returns 1 when the image was read.
proc viewer::showSource {file} {
    variable source
    set format [dict get $file format]
    if {$format eq "tiff" && [dict get $file page] > 0} {
        set format [list tiff -index [dict get $file page]]
    }
    set ok [busy {
        guarded {loadPhoto [dict get $file path] $format [dict get $file size]}
    }]
    if {!$ok} {
        say ""
        return 0
    }
    set source $file
    set title "Image viewer - [file tail [dict get $file path]]"
    if {[dict get $file pages] > 1} {
        append title "  (page [expr {[dict get $file page] + 1}] of [dict get $file pages])"
    }
    wm title . $title
    say "[file tail [dict get $file path]]: [image width viewer::photo] x [image height viewer::photo]"
    return 1
}

# The format that reads the file and its size {width height}, for the
# toolkit's formats that can read parts of a file; {{} {}} lets Tk choose.
proc viewer::detectFormat {path} {
    foreach format {tiff jpeg sgi} {
        set size [probeSize $path $format]
        if {[llength $size]} {
            return [list $format $size]
        }
    }
    return {{} {}}
}

# Width and height of the image `format` reads from the file, found without
# decoding it: Tk refuses a -from area reaching beyond the image before the
# format reads anything, and an empty area costs only the header. An empty
# list when the format does not read the file.
proc viewer::probeSize {path format} {
    set probe [image create photo]
    try {
        if {![fitsWithin $probe $path $format x 0]} {
            return {}
        }
        list [largestFit $probe $path $format x] [largestFit $probe $path $format y]
    } finally {
        image delete $probe
    }
}

# Whether an empty read at `n` along `axis` lies within the image.
proc viewer::fitsWithin {probe path format axis n} {
    set corner [expr {$axis eq "x" ? [list $n 0] : [list 0 $n]}]
    expr {![catch {$probe read $path -format $format -from {*}$corner {*}$corner}]}
}

# The image's extent along `axis`: the largest n that fits, found by
# doubling, then halving the gap.
proc viewer::largestFit {probe path format axis} {
    set low 0
    set high 1
    while {[fitsWithin $probe $path $format $axis $high]} {
        set low $high
        set high [expr {$high * 2}]
        if {$high > 1 << 30} {
            return $low
        }
    }
    while {$high - $low > 1} {
        set middle [expr {($low + $high) / 2}]
        if {[fitsWithin $probe $path $format $axis $middle]} {
            set low $middle
        } else {
            set high $middle
        }
    }
    return $low
}

# Pages of a TIFF file: page N exists when an empty read of it succeeds.
proc viewer::countPages {path} {
    set probe [image create photo]
    try {
        set pages 1
        while {$pages < 100000 &&
               [fitsWithin $probe $path [list tiff -index $pages] x 0]} {
            incr pages
        }
        return $pages
    } finally {
        image delete $probe
    }
}

# Steps `direction` (1 or -1) pages through a multi-page file.
proc viewer::stepPage {direction} {
    variable source
    if {![dict exists $source pages]} {
        reportError "no image is open"
        return 0
    }
    set page [expr {[dict get $source page] + $direction}]
    set pages [dict get $source pages]
    if {$page < 0 || $page >= $pages} {
        say "[file tail [dict get $source path]] has [expr {$pages == 1 ? "one page" : "$pages pages"}]"
        return 0
    }
    set file $source
    dict set file page $page
    dict set file size [probeSize [dict get $file path] [list tiff -index $page]]
    showSource $file
}

# Reads into a fresh photo first, so a failed read leaves the shown image
# as it was; then copies into the viewer's photo (which notifies).
proc viewer::loadPhoto {path format size} {
    set fresh [image create photo]
    try {
        readInBands $fresh $path $format $size
        viewer::photo copy $fresh -shrink -compositingrule set
    } finally {
        image delete $fresh
    }
}

# A large image is read in bands of rows, reporting the share read after
# each. Formats that decode every band from the top of the file (JPEG, and
# Tk's own, which cannot read parts of a file) are read whole.
proc viewer::readInBands {photo path format size} {
    variable bandPixels
    set options [expr {$format ne "" ? [list -format $format] : {}}]
    lassign $size width height
    if {[lindex $format 0] in {"" jpeg} || $width * $height <= $bandPixels || $width == 0} {
        say "loading [file tail $path]"
        update idletasks
        $photo read $path {*}$options
        return
    }
    set rows [expr {max(1, $bandPixels / $width)}]
    $photo configure -width $width -height $height
    for {set y 0} {$y < $height} {incr y $rows} {
        set bottom [expr {min($height, $y + $rows)}]
        $photo read $path {*}$options -from 0 $y $width $bottom -to 0 $y
        say "loading [file tail $path]: [expr {100 * $bottom / $height}]%"
        update idletasks
    }
    $photo configure -width 0 -height 0
}

proc viewer::openDialog {} {
    set path [tk_getOpenFile -parent . -title "Open image" -filetypes {
        {{All images} {.tif .tiff .jpg .jpeg .sgi .rgb .rgba .bw .raw .bin .grey .gray .png .gif .ppm .pgm}}
        {{TIFF} {.tif .tiff}} {{JPEG} {.jpg .jpeg}} {{SGI} {.sgi .rgb .rgba .bw}}
        {{Raw} {.raw .bin .grey .gray}} {{PNG, GIF, PPM} {.png .gif .ppm .pgm}} {{All files} *}
    }]
    if {$path ne ""} {
        openFile $path
    }
}

# Saves the image: `kind` is tiff, raw (colour) or grey (raw, one channel).
proc viewer::saveImage {path kind} {
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    switch -- $kind {
        tiff { set format tiff }
        raw { set format [list raw $width $height 3] }
        grey { set format [list raw $width $height 1] }
        default { error "unknown image kind \"$kind\": must be tiff, raw or grey" }
    }
    guarded {viewer::photo write $path -format $format}
}

proc viewer::saveDialog {} {
    set path [tk_getSaveFile -parent . -title "Save image" -filetypes {
        {{TIFF} {.tif .tiff}} {{Raw colour} {.raw}} {{Raw grey} {.grey .gray}}
    }]
    if {$path eq ""} {
        return
    }
    switch -- [string tolower [file extension $path]] {
        .raw { saveImage $path raw }
        .grey - .gray { saveImage $path grey }
        default { saveImage $path tiff }
    }
}

# ---------------------------------------------------------------------------
# Display: zoom, scrolling and panning. Only the visible part of the image
# is copied to the display photo, so that large images stay light.

proc viewer::scaleFactor {} {
    variable zoom
    expr {$zoom > 0 ? double($zoom) : 1.0 / -$zoom}
}

proc viewer::zoomText {} {
    variable zoom
    expr {$zoom > 0 ? "zoom ${zoom}x" : "zoom 1/[expr {-$zoom}]"}
}

proc viewer::setZoom {steps} {
    variable zoom $steps
    .status.zoom configure -text [zoomText]
    fitScrollRegion
    redrawOverlays
    scheduleRender
}

# The scroll region covers the image at the current zoom.
proc viewer::fitScrollRegion {} {
    set s [scaleFactor]
    .main.canvas configure -scrollregion [list 0 0 \
        [expr {[image width viewer::photo] * $s}] [expr {[image height viewer::photo] * $s}]]
}

# Zooms one step in (1) or out (-1), keeping the image point under window
# position (x, y) of the canvas where it is.
proc viewer::zoomAt {direction x y} {
    variable zoom
    variable zoomSteps
    set c .main.canvas
    set s [scaleFactor]
    set imageX [expr {[$c canvasx $x] / $s}]
    set imageY [expr {[$c canvasy $y] / $s}]
    set i [expr {max(0, min([llength $zoomSteps] - 1, [lsearch -exact $zoomSteps $zoom] + $direction))}]
    setZoom [lindex $zoomSteps $i]
    set s [scaleFactor]
    scrollTo [expr {$imageX * $s - $x}] [expr {$imageY * $s - $y}]
}

# Zooms about the middle of the canvas (keys and menu).
proc viewer::zoomBy {direction} {
    set c .main.canvas
    zoomAt $direction [expr {[winfo width $c] / 2}] [expr {[winfo height $c] / 2}]
}

# The largest zoom step at which the whole image fits the canvas.
proc viewer::fitToWindow {} {
    variable zoomSteps
    set c .main.canvas
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    set best [lindex $zoomSteps 0]
    foreach step $zoomSteps {
        set s [expr {$step > 0 ? double($step) : 1.0 / -$step}]
        if {$width * $s <= [winfo width $c] && $height * $s <= [winfo height $c]} {
            set best $step
        }
    }
    setZoom $best
    scrollTo 0 0
}

# Scrolls so that canvas point (left, top) is at the window's top left.
proc viewer::scrollTo {left top} {
    set c .main.canvas
    lassign [$c cget -scrollregion] - - width height
    if {$width > 0} {
        $c xview moveto [expr {$left / $width}]
    }
    if {$height > 0} {
        $c yview moveto [expr {$top / $height}]
    }
}

# The canvas tells its scrollbars of every change of the view; the visible
# part is then drawn again, once.
proc viewer::viewChanged {scrollbar first last} {
    $scrollbar set $first $last
    scheduleRender
}

proc viewer::scheduleRender {} {
    variable renderPending
    if {!$renderPending} {
        set renderPending 1
        after idle viewer::renderView
    }
}

# Copies the visible part of the image, zoomed or subsampled, to the
# display photo and places it on the canvas.
proc viewer::renderView {} {
    variable renderPending 0
    variable zoom
    set c .main.canvas
    if {![winfo exists $c]} {
        return
    }
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    set s [scaleFactor]
    # Subsampled views start on a multiple of the factor, so that the pixels
    # shown do not change as the view moves.
    set step [expr {$zoom < 0 ? -$zoom : 1}]
    set x0 [expr {max(0, int(floor([$c canvasx 0] / $s)) / $step * $step)}]
    set y0 [expr {max(0, int(floor([$c canvasy 0] / $s)) / $step * $step)}]
    set x1 [expr {min($width, int(ceil([$c canvasx [winfo width $c]] / $s)) + $step)}]
    set y1 [expr {min($height, int(ceil([$c canvasy [winfo height $c]] / $s)) + $step)}]
    if {$x1 <= $x0 || $y1 <= $y0} {
        viewer::shown blank
        return
    }
    set scaling [expr {$zoom > 0 ? [list -zoom $zoom] : [list -subsample $step]}]
    viewer::shown copy viewer::photo -from $x0 $y0 $x1 $y1 {*}$scaling -shrink -compositingrule set
    $c coords picture [expr {$x0 * $s}] [expr {$y0 * $s}]
}

# The pixel under window position (x, y) of the canvas.
proc viewer::imageCoords {x y} {
    set s [scaleFactor]
    set c .main.canvas
    list [expr {int(floor([$c canvasx $x] / $s))}] [expr {int(floor([$c canvasy $y] / $s))}]
}

# The pixel corner nearest to window position (x, y): where vertices go.
proc viewer::gridPoint {x y} {
    set s [scaleFactor]
    set c .main.canvas
    list [expr {int(round([$c canvasx $x] / $s))}] [expr {int(round([$c canvasy $y] / $s))}]
}

proc viewer::showPointer {x y} {
    variable pointer [list $x $y]
    variable drawing
    lassign [imageCoords $x $y] ix iy
    if {$ix < 0 || $iy < 0 || $ix >= [image width viewer::photo] || $iy >= [image height viewer::photo]} {
        set text ""
    } else {
        lassign [viewer::photo get $ix $iy] r g b
        set text "x $ix  y $iy   R $r  G $g  B $b"
    }
    .status.pointer configure -text $text
    if {[llength $drawing]} {
        drawRubberBand
    }
}

# ---------------------------------------------------------------------------
# The tools: mouse button 1 draws with the tool chosen

proc viewer::toolCursor {} {
    variable tool
    expr {$tool eq "pan" ? "fleur" : "crosshair"}
}

proc viewer::setTool {name} {
    variable tool $name
    cancelPolygon
    .main.canvas configure -cursor [toolCursor]
}

proc viewer::press {x y} {
    variable tool
    variable drag
    showPointer $x $y
    switch -- $tool {
        polygon { addVertex $x $y }
        pan { .main.canvas scan mark $x $y }
        profile { set drag [pixelCentre $x $y] }
        default { set drag [gridPoint $x $y] }
    }
}

proc viewer::motion {x y} {
    variable tool
    variable drag
    showPointer $x $y
    if {$tool eq "pan"} {
        .main.canvas scan dragto $x $y 1
    } elseif {[llength $drag]} {
        drawDragShape $x $y
    }
}

proc viewer::release {x y} {
    variable tool
    variable drag
    if {![llength $drag]} {
        return
    }
    set start $drag
    set drag {}
    .main.canvas delete rubber
    switch -- $tool {
        rectangle { addRectangle {*}$start {*}[gridPoint $x $y] }
        ellipse { addEllipse {*}$start {*}[gridPoint $x $y] }
        profile { makeProfile {*}$start {*}[pixelCentre $x $y] }
    }
}

# The centre of the pixel under window position (x, y): where profiles end.
proc viewer::pixelCentre {x y} {
    lmap v [imageCoords $x $y] { expr {$v + 0.5} }
}

# The outline of the rectangle, ellipse or line being dragged.
proc viewer::drawDragShape {x y} {
    variable tool
    variable drag
    set c .main.canvas
    $c delete rubber
    set s [scaleFactor]
    if {$tool eq "profile"} {
        set end [pixelCentre $x $y]
        $c create line {*}[lmap v [list {*}$drag {*}$end] { expr {$v * $s} }] \
            -fill cyan -dash {4 2} -tags rubber
        return
    }
    set corners [lmap v [list {*}$drag {*}[gridPoint $x $y]] { expr {$v * $s} }]
    set item [expr {$tool eq "ellipse" ? "oval" : "rectangle"}]
    $c create $item {*}$corners -outline yellow -dash {4 2} -tags rubber
}

proc viewer::addVertex {x y} {
    variable drawing
    lappend drawing {*}[gridPoint $x $y]
    drawRubberBand
}

proc viewer::drawRubberBand {} {
    variable drawing
    variable pointer
    set c .main.canvas
    $c delete rubber
    set s [scaleFactor]
    set points [lmap v $drawing { expr {$v * $s} }]
    lassign $pointer x y
    lappend points [$c canvasx $x] [$c canvasy $y]
    if {[llength $points] >= 4} {
        $c create line {*}$points -fill yellow -dash {4 2} -tags rubber
    }
}

proc viewer::finishPolygon {} {
    variable drawing
    set coords $drawing
    cancelPolygon
    if {[llength $coords] < 6} {
        return ""
    }
    addRegion $coords
}

proc viewer::cancelPolygon {} {
    variable drawing {}
    .main.canvas delete rubber
}

# Undo: the last vertex of the polygon being drawn, else the last region.
proc viewer::undo {} {
    variable drawing
    variable regions
    if {[llength $drawing]} {
        set drawing [lrange $drawing 0 end-2]
        drawRubberBand
    } elseif {[llength $regions]} {
        removeRegion [lindex $regions end]
    }
}

# A rectangle between two pixel corners.
proc viewer::addRectangle {x0 y0 x1 y1} {
    if {$x0 == $x1 || $y0 == $y1} {
        return ""
    }
    addRegion [list $x0 $y0 $x1 $y0 $x1 $y1 $x0 $y1]
}

# The ellipse inscribed in the box between two pixel corners, as a polygon
# whose chords stray less than a quarter pixel from the curve, its vertices
# rounded to whole coordinates (the region command truncates them).
proc viewer::addEllipse {x0 y0 x1 y1} {
    if {$x0 == $x1 || $y0 == $y1} {
        return ""
    }
    addRegion [ellipsePolygon $x0 $y0 $x1 $y1]
}

proc viewer::ellipsePolygon {x0 y0 x1 y1} {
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
        if {$point ne $last} {
            lappend coords {*}$point
            set last $point
        }
    }
    return $coords
}

# ---------------------------------------------------------------------------
# Regions and their measurements

# Makes a region from a polygon in image coordinates; returns its id.
proc viewer::addRegion {coords} {
    variable regions
    variable region
    variable nextRegion
    if {![guarded {set handle [region fromPolygon $coords]}]} {
        return ""
    }
    set id R$nextRegion
    incr nextRegion
    lappend regions $id
    set region($id,handle) $handle
    set region($id,coords) $coords
    set region($id,stats) [measure stats viewer::photo $handle]
    .side.list insert {} end -id $id -values [displayRow $id]
    # The others are drawn already: loading many regions stays linear.
    drawRegion $id
    return $id
}

proc viewer::removeRegion {id} {
    variable regions
    variable region
    region free $region($id,handle)
    array unset region $id,*
    set regions [lsearch -all -inline -not -exact $regions $id]
    .side.list delete $id
    .main.canvas delete region-$id
}

proc viewer::clearRegions {} {
    variable regions
    foreach id $regions {
        removeRegion $id
    }
}

proc viewer::deleteSelected {} {
    foreach id [.side.list selection] {
        removeRegion $id
    }
}

proc viewer::channelNames {} {
    variable grey
    expr {$grey ? {{}} : {R G B}}
}

# The table's columns: region, area, perimeter, then mean, standard
# deviation, minimum and maximum per channel (one channel for grey images).
proc viewer::tableHeader {} {
    variable unit
    set header [list region "area ($unit\u00b2)" "perimeter ($unit)"]
    foreach statistic {mean sd min max} {
        foreach channel [channelNames] {
            lappend header [string trim "$statistic $channel"]
        }
    }
    return $header
}

# A region's numbers in the order of tableHeader, lengths in the user's unit.
proc viewer::tableRow {id} {
    variable region
    variable pixelSize
    set stats $region($id,stats)
    set row [list $id [expr {[dict get $stats count] * $pixelSize ** 2}] \
        [expr {[dict get $stats perimeter] * $pixelSize}]]
    set last [expr {[llength [channelNames]] - 1}]
    foreach key {mean stddev min max} {
        set values [lrange [dict get $stats $key] 0 $last]
        if {![llength $values]} {
            set values [lrepeat [expr {$last + 1}] ""]
        }
        lappend row {*}$values
    }
    return $row
}

# What the table on screen shows of a region: the channels of a statistic
# share a cell.
proc viewer::displayRow {id} {
    set row [tableRow $id]
    set n [llength [channelNames]]
    set cells [list [lindex $row 0] [format %.6g [lindex $row 1]] [format %.6g [lindex $row 2]]]
    # mean and standard deviation to a tenth, minimum and maximum whole
    foreach first [list 3 [expr {3 + $n}] [expr {3 + 2 * $n}] [expr {3 + 3 * $n}]] \
            pattern {%.1f %.1f %.0f %.0f} {
        lappend cells [join [lmap v [lrange $row $first [expr {$first + $n - 1}]] {
            expr {$v eq "" ? "-" : [format $pattern $v]}
        }]]
    }
    return $cells
}

proc viewer::refreshTable {} {
    variable regions
    variable unit
    variable grey
    set t .side.list
    $t heading area -text "Area ($unit\u00b2)"
    $t heading perimeter -text "Perimeter ($unit)"
    set channels [expr {$grey ? "" : " R G B"}]
    foreach {column text} {mean Mean sd SD min Min max Max} {
        $t heading $column -text $text$channels
    }
    foreach id $regions {
        $t item $id -values [displayRow $id]
    }
}

proc viewer::remeasureRegions {} {
    variable regions
    variable region
    foreach id $regions {
        set region($id,stats) [measure stats viewer::photo $region($id,handle)]
    }
    refreshTable
}

# The pixel size: `size` units a pixel's side; areas, perimeters and
# profile lengths are given in them.
proc viewer::setScale {size unitName} {
    variable pixelSize
    variable unit
    if {[catch {expr {$size > 0 && $size < Inf}} positive] || !$positive} {
        reportError "bad pixel size \"$size\": must be a positive number"
        return 0
    }
    if {[string trim $unitName] eq ""} {
        reportError "the unit needs a name"
        return 0
    }
    set pixelSize [expr {double($size)}]
    set unit [string trim $unitName]
    refreshTable
    drawProfile
    return 1
}

proc viewer::scaleDialog {} {
    variable pixelSize
    variable unit
    set answer [askValues "Scale" [list [list "Pixel size" $pixelSize] [list "Unit" $unit]]]
    if {[llength $answer]} {
        setScale {*}$answer
    }
}

# Draws each region's traced outline (pixel edges) over the image.
proc viewer::redrawRegions {} {
    variable regions
    .main.canvas delete region
    foreach id $regions {
        drawRegion $id
    }
}

proc viewer::drawRegion {id} {
    variable region
    set c .main.canvas
    set s [scaleFactor]
    foreach outline [region polygons $region($id,handle)] {
        if {[llength $outline] < 6} {
            continue
        }
        set points [lmap v $outline { expr {$v * $s} }]
        $c create polygon {*}$points -fill "" -outline #00ff40 -width 2 \
            -tags [list region region-$id]
    }
    lassign [region rectangle $region($id,handle)] x y
    $c create text [expr {$x * $s + 3}] [expr {$y * $s + 2}] -text $id -anchor nw \
        -fill #00ff40 -font TkSmallCaptionFont -tags [list region region-$id]
}

proc viewer::redrawOverlays {} {
    redrawRegions
    drawProfileLine
    if {[llength $viewer::drawing]} {
        drawRubberBand
    }
}

# ---------------------------------------------------------------------------
# Export

# One CSV field: quoted when it holds a comma, a quote, a line end or
# leading or trailing blanks, quotes inside doubled.
proc viewer::csvField {value} {
    if {[regexp {[",\r\n]|^\s|\s$} $value]} {
        return "\"[string map {\" \"\"} $value]\""
    }
    return $value
}

proc viewer::csvLine {values} {
    join [lmap value $values { csvField $value }] ,
}

# The table as CSV (UTF-8, CRLF line ends): a header row, then one row per
# region.
proc viewer::exportCsv {path} {
    variable regions
    guarded {
        set f [open $path w]
        try {
            fconfigure $f -encoding utf-8 -translation crlf
            puts $f [csvLine [tableHeader]]
            foreach id $regions {
                puts $f [csvLine [tableRow $id]]
            }
        } finally {
            close $f
        }
    }
}

proc viewer::exportDialog {} {
    set path [tk_getSaveFile -parent . -title "Export measurements" -defaultextension .csv \
        -filetypes {{{CSV} {.csv}} {{All files} *}}]
    if {$path ne ""} {
        exportCsv $path
    }
}

# Regions as text: one coordinate list (image coordinates) per line.
proc viewer::saveRegions {path} {
    variable regions
    variable region
    guarded {
        set f [open $path w]
        try {
            foreach id $regions {
                puts $f $region($id,coords)
            }
        } finally {
            close $f
        }
    }
}

proc viewer::loadRegions {path} {
    guarded {
        set f [open $path r]
        try {
            set lines [split [read $f] \n]
        } finally {
            close $f
        }
        set number 0
        foreach line $lines {
            incr number
            if {[string trim $line] eq ""} {
                continue
            }
            if {[catch {llength $line} count] || $count % 2 || $count < 6} {
                error "bad region on line $number of \"$path\": expected a list of at least three x y pairs"
            }
            addRegion $line
        }
    }
}

proc viewer::regionsDialog {mode} {
    set types {{{Region lists} {.txt .regions}} {{All files} *}}
    if {$mode eq "save"} {
        set path [tk_getSaveFile -parent . -title "Save regions" -filetypes $types]
        if {$path ne ""} { saveRegions $path }
    } else {
        set path [tk_getOpenFile -parent . -title "Load regions" -filetypes $types]
        if {$path ne ""} { loadRegions $path }
    }
}

# ---------------------------------------------------------------------------
# Line profile

# Samples the image along the line between two points (image coordinates),
# `profileWidth` pixels wide, and plots it.
proc viewer::makeProfile {x0 y0 x1 y1} {
    variable profile [dict create line [list $x0 $y0 $x1 $y1] samples {}]
    measureProfile
    drawProfileLine
    drawProfile
    .side.plots select .side.plots.profile
}

proc viewer::measureProfile {} {
    variable profile
    variable profileWidth
    if {![llength $profile]} {
        return
    }
    dict set profile samples [measure profile viewer::photo {*}[dict get $profile line] \
        -width $profileWidth]
}

# The profile's samples, one list per channel shown.
proc viewer::profileChannels {} {
    variable profile
    set curves {}
    for {set i 0} {$i < [llength [channelNames]]} {incr i} {
        lappend curves [lmap sample [dict get $profile samples] { lindex $sample $i }]
    }
    return $curves
}

proc viewer::profileLength {} {
    variable profile
    variable pixelSize
    lassign [dict get $profile line] x0 y0 x1 y1
    expr {hypot($x1 - $x0, $y1 - $y0) * $pixelSize}
}

proc viewer::drawProfileLine {} {
    variable profile
    set c .main.canvas
    $c delete profile
    if {![llength $profile]} {
        return
    }
    set s [scaleFactor]
    $c create line {*}[lmap v [dict get $profile line] { expr {$v * $s} }] \
        -fill cyan -width 2 -arrow last -tags profile
}

# One line per channel against the distance along the profile; values 0 to
# 255 from bottom to top.
proc viewer::drawProfile {} {
    variable profile
    variable unit
    set c .side.plots.profile
    $c delete all
    if {![llength $profile]} {
        return
    }
    set width [expr {[winfo reqwidth $c] - 8}]
    set height [expr {[winfo reqheight $c] - 20}]
    set count [llength [dict get $profile samples]]
    set step [expr {$count > 1 ? double($width) / ($count - 1) : 0}]
    foreach curve [profileChannels] colour [channelColours] {
        set points {}
        set i 0
        foreach value $curve {
            if {$value ne ""} {
                lappend points [expr {4 + $i * $step}] [expr {$height + 4 - $height * $value / 255.0}]
            }
            incr i
        }
        if {[llength $points] >= 4} {
            $c create line {*}$points -fill $colour -tags curve
        }
    }
    $c create text 4 [expr {$height + 6}] -anchor nw -font TkSmallCaptionFont -tags label \
        -text [format "length %.4g %s, %d samples" [profileLength] $unit $count]
}

# ---------------------------------------------------------------------------
# Histogram, kept up to date through image_notify

# Called (at idle time) by image_notify with the changed area; the many
# changes of one operation (one per block a reader puts) are folded into
# one refresh.
proc viewer::imageChanged {x y width height} {
    variable pending
    if {!$pending} {
        set pending 1
        after idle viewer::refreshAfterChange
    }
}

# Measures everything once for the image as it is now: histogram, grey or
# colour, regions and profile.
proc viewer::refreshAfterChange {} {
    variable pending
    if {![winfo exists .main.canvas]} {
        set pending 0
        return
    }
    # The overlays are in image coordinates and stay as they are; only the
    # image's extent and the pixels shown follow the change.
    try {
        fitScrollRegion
        scheduleRender
        computeHistogram
        set viewer::grey [isGrey]
        drawHistogram
        remeasureRegions
        measureProfile
        drawProfile
    } finally {
        set pending 0
    }
}

proc viewer::computeHistogram {} {
    variable histogram
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    if {$width == 0 || $height == 0} {
        foreach channel {r g b} {
            set histogram($channel) [lrepeat 256 0]
        }
        return
    }
    set whole [region create]
    try {
        region rectangle $whole 0 0 $width $height
        lassign [measure histogram viewer::photo $whole] histogram(r) histogram(g) histogram(b)
    } finally {
        region free $whole
    }
}

# Grey when red, green and blue have the same histogram and a grid of up to
# 256 x 256 pixels over the image confirms red = green = blue.
proc viewer::isGrey {} {
    variable histogram
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    if {$width == 0 || $histogram(r) ne $histogram(g) || $histogram(r) ne $histogram(b)} {
        return 0
    }
    set step [expr {max(1, int(ceil(max($width, $height) / 256.0)))}]
    set sample [image create photo]
    try {
        $sample copy viewer::photo -subsample $step
        foreach row [$sample data] {
            if {[llength [lsearch -all -not -regexp $row {^#(..)\1\1$}]]} {
                return 0
            }
        }
    } finally {
        image delete $sample
    }
    return 1
}

proc viewer::channelColours {} {
    variable grey
    expr {$grey ? {#404040} : {#e03030 #30c030 #3060f0}}
}

proc viewer::drawHistogram {} {
    variable histogram
    variable grey
    set c .side.plots.histogram
    $c delete all
    set height [expr {[winfo reqheight $c] - 8}]
    set channels [expr {$grey ? {r} : {r g b}}]
    # A square-root scale keeps a few tall peaks from flattening the rest.
    set peak 1
    foreach channel $channels {
        foreach count $histogram($channel) {
            set peak [expr {max($peak, sqrt($count))}]
        }
    }
    foreach channel $channels colour [channelColours] {
        set points {}
        set i 0
        foreach count $histogram($channel) {
            lappend points [expr {$i + 4}] [expr {$height + 4 - $height * sqrt($count) / $peak}]
            incr i
        }
        $c create line {*}$points -fill $colour -tags curve
    }
}

# ---------------------------------------------------------------------------
# The window

proc viewer::buildWindow {} {
    wm title . "Image viewer"
    # Created from the global namespace, so that the commands are
    # ::viewer::photo and ::viewer::shown for callers everywhere.
    namespace eval :: {
        image create photo viewer::photo
        image create photo viewer::shown
    }
    buildMenu
    buildToolbar

    ttk::panedwindow .panes -orient horizontal
    ttk::frame .main
    canvas .main.canvas -background #202020 -width 520 -height 400 -highlightthickness 0 \
        -xscrollcommand {viewer::viewChanged .main.x} -yscrollcommand {viewer::viewChanged .main.y} \
        -cursor crosshair
    ttk::scrollbar .main.x -orient horizontal -command {.main.canvas xview}
    ttk::scrollbar .main.y -orient vertical -command {.main.canvas yview}
    grid .main.canvas .main.y -sticky nsew
    grid .main.x -sticky ew
    grid columnconfigure .main 0 -weight 1
    grid rowconfigure .main 0 -weight 1
    .main.canvas create image 0 0 -image viewer::shown -anchor nw -tags picture

    ttk::frame .side
    ttk::treeview .side.list -columns {id area perimeter mean sd min max} -show headings -height 8
    foreach {column width} {id 56 area 80 perimeter 80 mean 136 sd 112 min 88 max 96} {
        .side.list column $column -width $width -anchor e
    }
    .side.list heading id -text Region
    ttk::notebook .side.plots
    canvas .side.plots.histogram -width 320 -height 150 -background white -highlightthickness 0
    canvas .side.plots.profile -width 320 -height 150 -background white -highlightthickness 0
    .side.plots add .side.plots.histogram -text Histogram
    .side.plots add .side.plots.profile -text Profile
    pack .side.list -fill both -expand 1 -padx 4 -pady 4
    pack .side.plots -padx 4 -pady 4
    .panes add .main -weight 1
    .panes add .side -weight 0

    ttk::frame .status
    ttk::label .status.pointer -width 34 -anchor w
    ttk::label .status.message -textvariable ::viewer::progress -anchor w
    ttk::label .status.zoom -text [zoomText] -anchor e
    pack .status.pointer -side left -padx 4
    pack .status.zoom -side right -padx 4
    pack .status.message -side left -padx 4 -fill x -expand 1
    pack .status -side bottom -fill x
    pack .tools -side top -fill x
    pack .panes -fill both -expand 1
    bindEvents

    image_notify viewer::photo .main.canvas viewer::imageChanged
    refreshTable
    computeHistogram
    drawHistogram
}

proc viewer::buildMenu {} {
    menu .menu
    menu .menu.file -tearoff 0
    .menu.file add command -label "Open image..." -command viewer::openDialog -accelerator Ctrl+O
    .menu.file add command -label "Save image..." -command viewer::saveDialog -accelerator Ctrl+S
    .menu.file add separator
    .menu.file add command -label "Load regions..." -command {viewer::regionsDialog load}
    .menu.file add command -label "Save regions..." -command {viewer::regionsDialog save}
    .menu.file add command -label "Export table (CSV)..." -command viewer::exportDialog
    .menu.file add separator
    .menu.file add command -label Quit -command exit
    menu .menu.view -tearoff 0
    .menu.view add command -label "Zoom in" -command {viewer::zoomBy 1} -accelerator +
    .menu.view add command -label "Zoom out" -command {viewer::zoomBy -1} -accelerator -
    .menu.view add command -label "Fit to window" -command viewer::fitToWindow -accelerator F
    .menu.view add separator
    .menu.view add command -label "Previous page" -command {viewer::stepPage -1} -accelerator PgUp
    .menu.view add command -label "Next page" -command {viewer::stepPage 1} -accelerator PgDn
    menu .menu.regions -tearoff 0
    .menu.regions add command -label Undo -command viewer::undo -accelerator Ctrl+Z
    .menu.regions add command -label "Delete selected" -command viewer::deleteSelected -accelerator Del
    .menu.regions add command -label "Delete all" -command viewer::clearRegions
    .menu.regions add separator
    .menu.regions add command -label "Scale..." -command viewer::scaleDialog
    .menu add cascade -label File -menu .menu.file
    .menu add cascade -label View -menu .menu.view
    .menu add cascade -label Regions -menu .menu.regions
    . configure -menu .menu
}

proc viewer::buildToolbar {} {
    ttk::frame .tools
    foreach {name label} {polygon Polygon rectangle Rectangle ellipse Ellipse profile Profile pan Pan} {
        ttk::radiobutton .tools.$name -text $label -value $name -variable ::viewer::tool \
            -style Toolbutton -command [list viewer::setTool $name]
        pack .tools.$name -side left -padx 1 -pady 2
    }
    ttk::separator .tools.gap -orient vertical
    pack .tools.gap -side left -fill y -padx 4
    foreach {name label command} {
        undo Undo viewer::undo
        fit Fit viewer::fitToWindow
        previous "\u25c0 Page" {viewer::stepPage -1}
        next "Page \u25b6" {viewer::stepPage 1}
        scale Scale... viewer::scaleDialog
        export "Export CSV..." viewer::exportDialog
    } {
        ttk::button .tools.$name -text $label -style Toolbutton -command $command
        pack .tools.$name -side left -padx 1 -pady 2
    }
    ttk::label .tools.widthLabel -text "  Profile width"
    ttk::spinbox .tools.width -from 1 -to 99 -width 3 -textvariable ::viewer::profileWidth \
        -command viewer::profileWidthChanged
    bind .tools.width <Return> viewer::profileWidthChanged
    pack .tools.widthLabel .tools.width -side left
}

proc viewer::profileWidthChanged {} {
    variable profileWidth
    if {![string is integer -strict $profileWidth] || $profileWidth < 1} {
        set profileWidth 1
    }
    measureProfile
    drawProfile
}

proc viewer::bindEvents {} {
    set c .main.canvas
    bind $c <Motion> {viewer::showPointer %x %y}
    bind $c <Leave> {.status.pointer configure -text ""}
    bind $c <ButtonPress-1> {viewer::press %x %y}
    bind $c <B1-Motion> {viewer::motion %x %y}
    bind $c <ButtonRelease-1> {viewer::release %x %y}
    bind $c <Double-Button-1> {if {$viewer::tool eq "polygon"} viewer::finishPolygon}
    bind $c <Button-3> {viewer::finishPolygon}
    bind $c <ButtonPress-2> {%W scan mark %x %y}
    bind $c <B2-Motion> {%W scan dragto %x %y 1}
    bind $c <Button-4> {viewer::zoomAt 1 %x %y}
    bind $c <Button-5> {viewer::zoomAt -1 %x %y}
    bind $c <Configure> {viewer::scheduleRender}
    # Tk hands wheel events to the window with the focus.
    bind . <MouseWheel> {viewer::wheel %D %X %Y}
    foreach {key script} {
        <Escape> viewer::cancelPolygon
        <Key-plus> {viewer::zoomBy 1}
        <Key-equal> {viewer::zoomBy 1}
        <Key-minus> {viewer::zoomBy -1}
        <Key-f> viewer::fitToWindow
        <Prior> {viewer::stepPage -1}
        <Next> {viewer::stepPage 1}
        <Control-o> viewer::openDialog
        <Control-s> viewer::saveDialog
        <Control-z> viewer::undo
        <BackSpace> viewer::undo
        <Delete> viewer::deleteSelected
    } {
        bind . $key [list viewer::unlessTyping %W $script]
    }
}

# Keys bound on the main window act unless they are typed into an entry.
proc viewer::unlessTyping {window script} {
    if {[winfo class $window] ni {TEntry TSpinbox Entry Spinbox}} {
        uplevel #0 $script
    }
}

# Zooms about the pointer when it is over the canvas.
proc viewer::wheel {delta rootX rootY} {
    set c .main.canvas
    if {[winfo containing $rootX $rootY] eq $c} {
        zoomAt [expr {$delta > 0 ? 1 : -1}] \
            [expr {$rootX - [winfo rootx $c]}] [expr {$rootY - [winfo rooty $c]}]
    }
}

# ---------------------------------------------------------------------------
# Sample image and screenshot for the unattended run

# A 400 x 300 test card: colour gradients, a bright disc and a dark square,
# saved as TIFF so the run goes through the toolkit's own reader.
proc viewer::makeSample {path} {
    set sample [image create photo -width 400 -height 300]
    set rows {}
    for {set y 0} {$y < 300} {incr y} {
        set row {}
        for {set x 0} {$x < 400} {incr x} {
            set r [expr {$x * 255 / 399}]
            set g [expr {$y * 255 / 299}]
            set b [expr {int(128 + 100 * sin($x / 23.0) * cos($y / 17.0))}]
            if {($x - 270) ** 2 + ($y - 120) ** 2 < 2500} {
                set r 250; set g 240; set b 200
            }
            if {$x >= 60 && $x < 140 && $y >= 170 && $y < 250} {
                set r [expr {$r / 4}]; set g [expr {$g / 4}]; set b [expr {$b / 4}]
            }
            lappend row [format #%02x%02x%02x $r $g $b]
        }
        lappend rows $row
    }
    $sample put $rows
    $sample write $path -format tiff
    image delete $sample
}

proc viewer::screenshot {path} {
    update
    after 300
    update
    exec import -window [winfo id .] $path
}

proc viewer::main {argv} {
    set screenshot ""
    set raw {}
    set files {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        switch -- $word {
            --screenshot { set screenshot [lindex $argv [incr i]] }
            --raw { set raw [lrange $argv $i+1 $i+3]; incr i 3 }
            default { lappend files $word }
        }
    }
    if {$screenshot ne ""} {
        variable quiet 1
    }
    if {[llength $files]} {
        openFile [lindex $files 0] $raw
    } elseif {$screenshot ne ""} {
        set sample [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
            viewer-sample-[pid].tif]
        makeSample $sample
        openFile $sample
        file delete $sample
    }
    update
    if {$screenshot ne ""} {
        setScale 0.5 \u00b5m
        addRegion {230 80 320 90 330 160 250 175 215 130}
        addRectangle 60 170 140 250
        addEllipse 160 40 200 100
        makeProfile 20.5 280.5 380.5 20.5
        update
        screenshot $screenshot
        variable errors
        foreach message $errors {
            puts stderr "viewer: $message"
        }
        exit [expr {[llength $errors] ? 1 : 0}]
    }
}

viewer::buildWindow
if {!$viewer::embedded} {
    viewer::main $argv
}
