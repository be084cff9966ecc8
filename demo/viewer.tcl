# Image viewer and measuring tool built on the toolkit's packages.
#
#     wish demo/viewer.tcl ?FILE? ?--raw WIDTH HEIGHT CHANNELS? ?--screenshot PNG?
#
# Opens images of every format the toolkit reads (raw, tiff, jpeg, sgi) and
# Tk's own (png, gif, ppm); shows them zoomable with the pixel under the
# pointer; turns polygons drawn with the mouse into regions and measures
# them; keeps a live histogram through image_notify; saves images as TIFF or
# raw and regions as text.
#
# With --screenshot and no FILE, the viewer generates a sample image, draws a
# region on it, saves a PNG of its window and exits.
#
# Scripts and tests may source this file with ::viewer::embedded set to 1:
# the procedures and the window are built, the command line is ignored.

package require Tk
set viewerDir [file dirname [file normalize [info script]]]
set libDir [expr {[info exists env(TOOLKIT_LIB_DIR)]
    ? $env(TOOLKIT_LIB_DIR) : [file join $viewerDir .. build lib]}]
set auto_path [linsert $auto_path 0 [file normalize $libDir]]
package require picFmt
package require areaCmd

namespace eval viewer {
    variable embedded [expr {[info exists embedded] && $embedded}]
    variable zoom 1            ;# display scale: >0 zoom factor, <0 subsample factor
    variable rawDims {640 480 3}
    variable regions {}        ;# list of region ids, in creation order
    variable region            ;# array: id,handle id,coords id,stats
    variable nextRegion 1
    variable drawing {}        ;# vertices (image coordinates) of the polygon being drawn
    variable histogram         ;# array: r, g, b -> 256 counts each
    variable errors {}         ;# messages reported while quiet
    variable quiet 0           ;# 1: errors are recorded instead of shown
    variable pending 0         ;# a refresh after a change is scheduled

    # Formats are registered once for the whole application.
    formatRaw
    formatTiff
    formatJpeg
    formatSgi
}

# ---------------------------------------------------------------------------
# Errors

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

# ---------------------------------------------------------------------------
# Opening and saving images

proc viewer::isRawFile {path} {
    expr {[string tolower [file extension $path]] in {.raw .bin .gray .grey .rgb}}
}

# Opens `path` into the viewer's photo. Raw files need their dimensions:
# `rawDims` {width height channels}, or the dialog asks (remembering the last
# answer). Returns 1 when the image was read.
proc viewer::openFile {path {dims {}}} {
    variable rawDims
    if {[isRawFile $path]} {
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
    } else {
        set format {}
    }
    if {![guarded {loadPhoto $path $format}]} {
        return 0
    }
    wm title . "Image viewer - [file tail $path]"
    return 1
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

# Reads into a fresh photo first, so a failed read leaves the shown image
# as it was; then copies into the viewer's photo (which notifies).
proc viewer::loadPhoto {path format} {
    set options [expr {[llength $format] ? [list -format $format] : {}}]
    set fresh [image create photo -file $path {*}$options]
    try {
        viewer::photo blank
        viewer::photo configure -width [image width $fresh] -height [image height $fresh]
        viewer::photo copy $fresh -compositingrule set
        viewer::photo configure -width 0 -height 0
    } finally {
        image delete $fresh
    }
}

proc viewer::askRawDims {} {
    variable rawDims
    variable dialogAnswer
    set w .rawDims
    destroy $w
    toplevel $w
    wm title $w "Raw image dimensions"
    wm transient $w .
    lassign $rawDims ::viewer::rawWidth ::viewer::rawHeight ::viewer::rawChannels
    foreach {label var} {Width rawWidth Height rawHeight Channels rawChannels} {
        set row [ttk::frame $w.[string tolower $label]]
        ttk::label $row.l -text $label -width 10
        ttk::entry $row.e -textvariable ::viewer::$var -width 8
        pack $row.l $row.e -side left
        pack $row -padx 8 -pady 2 -anchor w
    }
    ttk::frame $w.buttons
    ttk::button $w.buttons.ok -text OK -command {set ::viewer::dialogAnswer ok}
    ttk::button $w.buttons.cancel -text Cancel -command {set ::viewer::dialogAnswer cancel}
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 4
    pack $w.buttons -pady 6
    bind $w <Return> {set ::viewer::dialogAnswer ok}
    bind $w <Escape> {set ::viewer::dialogAnswer cancel}
    wm protocol $w WM_DELETE_WINDOW {set ::viewer::dialogAnswer cancel}
    focus $w.width.e
    catch {grab $w}
    set dialogAnswer ""
    vwait ::viewer::dialogAnswer
    destroy $w
    if {$dialogAnswer ne "ok"} {
        return {}
    }
    return [list $::viewer::rawWidth $::viewer::rawHeight $::viewer::rawChannels]
}

proc viewer::openDialog {} {
    set path [tk_getOpenFile -parent . -title "Open image" -filetypes {
        {{All images} {.tif .tiff .jpg .jpeg .sgi .rgb .bw .raw .png .gif .ppm .pgm}}
        {{TIFF} {.tif .tiff}} {{JPEG} {.jpg .jpeg}} {{SGI} {.sgi .rgb .bw}}
        {{Raw} {.raw .bin}} {{PNG, GIF, PPM} {.png .gif .ppm .pgm}} {{All files} *}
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
# Display, zoom and the pointer

proc viewer::scaleFactor {} {
    variable zoom
    expr {$zoom > 0 ? double($zoom) : 1.0 / -$zoom}
}

proc viewer::refreshDisplay {} {
    variable zoom
    viewer::shown blank
    viewer::shown configure -width 0 -height 0
    if {$zoom > 0} {
        viewer::shown copy viewer::photo -zoom $zoom
    } else {
        viewer::shown copy viewer::photo -subsample [expr {-$zoom}]
    }
    set s [scaleFactor]
    .main.canvas configure -scrollregion [list 0 0 \
        [expr {[image width viewer::photo] * $s}] [expr {[image height viewer::photo] * $s}]]
    redrawRegions
}

# Zoom steps: ... 1/4 1/2 1 2 4 8
proc viewer::zoomBy {direction} {
    variable zoom
    set steps {-4 -2 1 2 4 8}
    set i [lsearch -exact $steps $zoom]
    set i [expr {max(0, min([llength $steps] - 1, $i + $direction))}]
    set zoom [lindex $steps $i]
    .status.zoom configure -text [zoomText]
    refreshDisplay
}

proc viewer::zoomText {} {
    variable zoom
    expr {$zoom > 0 ? "zoom ${zoom}x" : "zoom 1/[expr {-$zoom}]"}
}

proc viewer::imageCoords {canvasX canvasY} {
    set s [scaleFactor]
    set c .main.canvas
    list [expr {int(floor([$c canvasx $canvasX] / $s))}] [expr {int(floor([$c canvasy $canvasY] / $s))}]
}

proc viewer::showPointer {x y} {
    lassign [imageCoords $x $y] ix iy
    if {$ix < 0 || $iy < 0 || $ix >= [image width viewer::photo] || $iy >= [image height viewer::photo]} {
        set pointer ""
    } else {
        lassign [viewer::photo get $ix $iy] r g b
        set pointer "x $ix  y $iy   R $r  G $g  B $b"
    }
    .status.pointer configure -text $pointer
    variable drawing
    if {[llength $drawing]} {
        drawRubberBand $x $y
    }
}

# ---------------------------------------------------------------------------
# Drawing polygons

proc viewer::addVertex {x y} {
    variable drawing
    lassign [imageCoords $x $y] ix iy
    lappend drawing $ix $iy
    drawRubberBand $x $y
}

proc viewer::drawRubberBand {x y} {
    variable drawing
    set c .main.canvas
    $c delete rubber
    set s [scaleFactor]
    set points [lmap v $drawing { expr {$v * $s} }]
    lappend points [$c canvasx $x] [$c canvasy $y]
    if {[llength $points] >= 4} {
        $c create line {*}$points -fill yellow -dash {4 2} -tags rubber
    }
}

proc viewer::finishPolygon {} {
    variable drawing
    set coords $drawing
    set drawing {}
    .main.canvas delete rubber
    if {[llength $coords] < 6} {
        return ""
    }
    addRegion $coords
}

proc viewer::cancelPolygon {} {
    variable drawing
    set drawing {}
    .main.canvas delete rubber
}

# ---------------------------------------------------------------------------
# Regions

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
    set region($id,stats) [measure $handle]
    .side.list insert {} end -id $id -values [regionRow $id]
    redrawRegions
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

# Area and, over the pixels inside, mean and standard deviation of red, green
# and blue: {area meanR meanG meanB sdR sdG sdB}.
proc viewer::measure {handle} {
    set area [region area $handle]
    lassign [region rectangle $handle] x0 y0 width height
    set imageWidth [image width viewer::photo]
    set imageHeight [image height viewer::photo]
    set x1 [expr {min($x0 + $width, $imageWidth)}]
    set y1 [expr {min($y0 + $height, $imageHeight)}]
    set x0 [expr {max($x0, 0)}]
    set y0 [expr {max($y0, 0)}]
    set n 0
    foreach c {r g b} { set sum($c) 0.0; set sq($c) 0.0 }
    if {$x1 > $x0 && $y1 > $y0} {
        set y $y0
        foreach row [viewer::photo data -from $x0 $y0 $x1 $y1] {
            set x $x0
            foreach colour $row {
                if {[region contains $handle $x $y]} {
                    scan $colour #%2x%2x%2x r g b
                    foreach c {r g b} {
                        set v [set $c]
                        set sum($c) [expr {$sum($c) + $v}]
                        set sq($c) [expr {$sq($c) + $v * $v}]
                    }
                    incr n
                }
                incr x
            }
            incr y
        }
    }
    set means {}
    set deviations {}
    foreach c {r g b} {
        if {$n == 0} {
            lappend means 0.0
            lappend deviations 0.0
            continue
        }
        set mean [expr {$sum($c) / $n}]
        lappend means $mean
        lappend deviations [expr {sqrt(max(0.0, $sq($c) / $n - $mean * $mean))}]
    }
    return [list $area {*}$means {*}$deviations]
}

proc viewer::regionRow {id} {
    variable region
    lassign $region($id,stats) area mr mg mb sr sg sb
    list $id $area [format "%.1f %.1f %.1f" $mr $mg $mb] [format "%.1f %.1f %.1f" $sr $sg $sb]
}

proc viewer::remeasureRegions {} {
    variable regions
    variable region
    foreach id $regions {
        set region($id,stats) [measure $region($id,handle)]
        .side.list item $id -values [regionRow $id]
    }
}

# Draws each region's traced outline (pixel edges) over the image.
proc viewer::redrawRegions {} {
    variable regions
    variable region
    set c .main.canvas
    $c delete region
    set s [scaleFactor]
    foreach id $regions {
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
# Histogram, kept up to date by image_notify

# Called by image_notify with the changed area; many changes (one per block
# a reader puts) are folded into one refresh.
proc viewer::imageChanged {x y width height} {
    variable pending
    if {!$pending} {
        set pending 1
        after idle viewer::refreshAfterChange
    }
}

proc viewer::refreshAfterChange {} {
    variable pending
    set pending 0
    if {![winfo exists .main.canvas]} {
        return
    }
    refreshDisplay
    computeHistogram
    drawHistogram
    remeasureRegions
}

# Counts of red, green and blue values. Large images are sampled on a
# regular grid of at most about 512 x 512 pixels.
proc viewer::computeHistogram {} {
    variable histogram
    foreach c {r g b} {
        set histogram($c) [lrepeat 256 0]
    }
    set width [image width viewer::photo]
    set height [image height viewer::photo]
    if {$width == 0 || $height == 0} {
        return
    }
    set step [expr {max(1, int(ceil(max($width, $height) / 512.0)))}]
    set source viewer::photo
    if {$step > 1} {
        set source [image create photo]
        $source copy viewer::photo -subsample $step
    }
    # Count each colour once, then split the distinct colours into their
    # channels: images repeat colours far more often than they have them.
    foreach row [$source data] {
        foreach colour $row {
            incr seen($colour)
        }
    }
    foreach {colour count} [array get seen] {
        scan $colour #%2x%2x%2x r g b
        foreach c {r g b} {
            lset histogram($c) [set $c] [expr {[lindex $histogram($c) [set $c]] + $count}]
        }
    }
    if {$source ne "viewer::photo"} {
        image delete $source
    }
}

proc viewer::drawHistogram {} {
    variable histogram
    set c .side.histogram
    $c delete all
    set height [expr {[winfo reqheight $c] - 4}]
    # A square-root scale keeps a few tall peaks from flattening the rest.
    set peak 1
    foreach channel {r g b} {
        foreach count $histogram($channel) {
            set peak [expr {max($peak, sqrt($count))}]
        }
    }
    foreach channel {r g b} colour {#e03030 #30c030 #3060f0} {
        set points {}
        set i 0
        foreach count $histogram($channel) {
            lappend points [expr {$i + 2}] [expr {$height + 2 - $height * sqrt($count) / $peak}]
            incr i
        }
        $c create line {*}$points -fill $colour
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

    menu .menu
    menu .menu.file -tearoff 0
    .menu.file add command -label "Open image..." -command viewer::openDialog -accelerator Ctrl+O
    .menu.file add command -label "Save image..." -command viewer::saveDialog -accelerator Ctrl+S
    .menu.file add separator
    .menu.file add command -label "Load regions..." -command {viewer::regionsDialog load}
    .menu.file add command -label "Save regions..." -command {viewer::regionsDialog save}
    .menu.file add separator
    .menu.file add command -label Quit -command exit
    menu .menu.view -tearoff 0
    .menu.view add command -label "Zoom in" -command {viewer::zoomBy 1} -accelerator +
    .menu.view add command -label "Zoom out" -command {viewer::zoomBy -1} -accelerator -
    menu .menu.regions -tearoff 0
    .menu.regions add command -label "Delete selected" -command viewer::deleteSelected
    .menu.regions add command -label "Delete all" -command viewer::clearRegions
    .menu add cascade -label File -menu .menu.file
    .menu add cascade -label View -menu .menu.view
    .menu add cascade -label Regions -menu .menu.regions
    . configure -menu .menu

    ttk::panedwindow .panes -orient horizontal
    ttk::frame .main
    canvas .main.canvas -background #202020 -width 520 -height 400 -highlightthickness 0 \
        -xscrollcommand {.main.x set} -yscrollcommand {.main.y set}
    ttk::scrollbar .main.x -orient horizontal -command {.main.canvas xview}
    ttk::scrollbar .main.y -orient vertical -command {.main.canvas yview}
    grid .main.canvas .main.y -sticky nsew
    grid .main.x -sticky ew
    grid columnconfigure .main 0 -weight 1
    grid rowconfigure .main 0 -weight 1
    .main.canvas create image 0 0 -image viewer::shown -anchor nw -tags picture

    ttk::frame .side
    ttk::label .side.title -text "Regions (click vertices, double-click or right-click to close)"
    ttk::treeview .side.list -columns {id area mean sd} -show headings -height 8
    foreach {column text width} {id Region 60 area Area 70 mean "Mean R G B" 130 sd "SD R G B" 130} {
        .side.list heading $column -text $text
        .side.list column $column -width $width -anchor e
    }
    ttk::label .side.htitle -text "Histogram (red, green, blue)"
    canvas .side.histogram -width 260 -height 120 -background white -highlightthickness 0
    pack .side.title -anchor w -padx 4 -pady {4 0}
    pack .side.list -fill both -expand 1 -padx 4 -pady 4
    pack .side.htitle -anchor w -padx 4
    pack .side.histogram -padx 4 -pady 4
    .panes add .main -weight 1
    .panes add .side -weight 0

    ttk::frame .status
    ttk::label .status.pointer -width 40 -anchor w
    ttk::label .status.zoom -text [zoomText] -anchor e
    pack .status.pointer -side left -padx 4
    pack .status.zoom -side right -padx 4
    pack .status -side bottom -fill x
    pack .panes -fill both -expand 1

    set c .main.canvas
    bind $c <Motion> {viewer::showPointer %x %y}
    bind $c <Leave> {.status.pointer configure -text ""}
    bind $c <Button-1> {viewer::addVertex %x %y}
    bind $c <Double-Button-1> {viewer::finishPolygon}
    bind $c <Button-3> {viewer::finishPolygon}
    bind . <Escape> {viewer::cancelPolygon}
    bind . <Key-plus> {viewer::zoomBy 1}
    bind . <Key-equal> {viewer::zoomBy 1}
    bind . <Key-minus> {viewer::zoomBy -1}
    bind . <Control-o> {viewer::openDialog}
    bind . <Control-s> {viewer::saveDialog}
    bind . <Delete> {viewer::deleteSelected}

    image_notify viewer::photo .main.canvas viewer::imageChanged
    computeHistogram
    drawHistogram
}

proc viewer::deleteSelected {} {
    foreach id [.side.list selection] {
        removeRegion $id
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
        addRegion {230 80 320 90 330 160 250 175 215 130}
        addRegion {60 170 140 170 140 250 60 250}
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
