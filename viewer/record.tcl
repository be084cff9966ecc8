# The recorder: while it runs, the viewer keeps a recipe file (doc/batch.md)
# that repeats what the window shows, for `imagetoolkit batch` or plain
# tclsh. The recipe is written again, whole, after every change of the
# table (at idle time) and when recording stops, so the file always holds
# a complete recipe of the work so far.
#
# What the recipe holds is read from the viewer when it is written: how
# the file shown was opened (format, raw layout, page), the regions in the
# table's order (drawn and loaded ones by their outlines; the particles of
# an analysis as the analysis that finds them), the pixel size, the shape
# columns and the channels measured. Operations that change the image or
# make regions are steps, recorded as they happen through
# `::viewer::record::step` (the threshold tool's particle analysis, and
# whatever a tool that changes data adds); they run in order on the image
# before the regions are measured.

namespace eval ::viewer::record {
    variable path ""        ;# the recipe being written, "" when not recording
    variable steps {}       ;# {key line} pairs recorded since recording started
    variable latest {}      ;# key -> line: the last step of each key, recording or not
    variable pending 0      ;# a write is scheduled
}

proc ::viewer::record::fail {code message} {
    return -code error -level 2 -errorcode [list VIEWER RECORD {*}$code] $message
}

proc ::viewer::record::recording {} {
    variable path
    expr {$path ne ""}
}

# Starts writing the recipe `file`. Steps taken before, whose results are
# still in the table (the last particle analysis), become its first steps.
proc ::viewer::record::start {file} {
    variable path
    variable steps
    variable latest
    if {[recording]} {
        fail STARTED "already recording into \"$path\": stop first"
    }
    set file [file normalize $file]
    set steps {}
    if {[dict exists $latest particles] && [hasParticles]} {
        lappend steps [list particles [dict get $latest particles]]
    }
    # The first write tells at once whether the file can be written.
    writeRecipe $file
    set path $file
    ::viewer::app::say "recording into [file tail $file]"
    updateMenu
    return $file
}

proc ::viewer::record::stop {} {
    variable path
    variable pending
    if {![recording]} {
        fail NOTSTARTED "not recording: start with viewer record start FILE"
    }
    set file $path
    after cancel ::viewer::record::flush
    set pending 0
    set path ""
    updateMenu
    writeRecipe $file
    ::viewer::app::say "recipe written to [file tail $file]"
    return $file
}

# The hook of tools that change data: `line` is one line of Tcl run by the
# recipe in order with the other steps, where `$image` names the image (a
# typed image, the file's page); a step that makes a new image sets `image`
# to it. A step with a `key` replaces the step just before it when that one
# has the same key, so a setting tried again and again leaves one step.
proc ::viewer::record::step {line {key ""}} {
    variable steps
    variable latest
    if {$key ne ""} {
        dict set latest $key $line
    }
    if {![recording]} {
        return
    }
    if {$key ne "" && [llength $steps] && [lindex $steps end 0] eq $key} {
        set steps [lreplace $steps end end [list $key $line]]
    } else {
        lappend steps [list $key $line]
    }
    changed
}

# Called after every change of the table: the recipe is written again at
# idle time.
proc ::viewer::record::changed {} {
    variable pending
    if {[recording] && !$pending} {
        set pending 1
        after idle ::viewer::record::flush
    }
}

proc ::viewer::record::flush {} {
    variable pending 0
    variable path
    if {[recording]} {
        ::viewer::app::guarded [list ::viewer::record::writeRecipe $path]
    }
}

# Writes the recipe beside its final name and renames it, so a batch run
# started meanwhile never reads half a recipe.
proc ::viewer::record::writeRecipe {file} {
    set text [recipe]
    set partial $file.part
    if {[catch {
        set f [::open $partial w]
        try {
            fconfigure $f -encoding utf-8 -translation lf
            puts -nonewline $f $text
        } finally {
            close $f
        }
        file rename -force $partial $file
    } message]} {
        catch {file delete $partial}
        fail FILE "cannot write the recipe \"$file\": $message"
    }
}

# ---------------------------------------------------------------------------
# The Record menu

proc ::viewer::record::buildMenu {menu} {
    menu $menu -tearoff 0
    $menu add command -label "Start recording..." -command ::viewer::record::startDialog
    $menu add command -label "Stop recording" -command \
        {::viewer::app::guarded ::viewer::record::stop}
    updateMenu
}

proc ::viewer::record::updateMenu {} {
    set menu [::viewer::app::w menu].record
    if {![winfo exists $menu]} {
        return
    }
    set on [recording]
    $menu entryconfigure 0 -state [expr {$on ? "disabled" : "normal"}]
    $menu entryconfigure 1 -state [expr {$on ? "normal" : "disabled"}]
}

proc ::viewer::record::startDialog {} {
    set file [tk_getSaveFile -parent . -title "Record a recipe" -defaultextension .tcl \
        -filetypes {{{Tcl recipes} {.tcl}} {{All files} *}}]
    if {$file ne ""} {
        ::viewer::app::guarded [list ::viewer::record::start $file]
    }
}

# ---------------------------------------------------------------------------
# The recipe's text

# Whether the table holds particles (mask regions of an analysis).
proc ::viewer::record::hasParticles {} {
    foreach id [::viewer::regions::ids] {
        if {[::viewer::regions::get $id mask]} {
            return 1
        }
    }
    return 0
}

# A Tcl word whose value is `value`, in ASCII: non-ASCII characters as
# \u escapes, so the recipe reads alike in any system encoding.
proc ::viewer::record::word {value} {
    if {![regexp {[^\x20-\x7e]} $value]} {
        return [list $value]
    }
    set out \"
    foreach char [split $value ""] {
        scan $char %c code
        if {$char in {\\ \" $ [ ]}} {
            append out \\$char
        } elseif {$code < 0x20 || $code > 0x7e} {
            append out [format \\u%04x $code]
        } else {
            append out $char
        }
    }
    append out \"
}

# The definition of procedure `source` under the name `target`.
proc ::viewer::record::copyProc {source target} {
    set arguments [lmap name [info args $source] {
        expr {[info default $source $name default] ? [list $name $default] : $name}
    }]
    return "proc $target [list $arguments] {[info body $source]}\n"
}

# How the recipe reads a file: {format layout view channels} from the file
# shown; view is grey, colour (an 8-bit photo of red, green and blue) or
# typed, channels the typed channels measured.
proc ::viewer::record::reading {} {
    set file [::viewer::files::current]
    if {![dict exists $file path]} {
        return [list none {} grey {0}]
    }
    set format [lindex [dict get $file format] 0]
    set layout {}
    if {$format eq "raw"} {
        set layout [::viewer::files::fullLayout [lrange [dict get $file format] 1 end]]
    }
    if {[::viewer::source::isGreyImage]} {
        set view grey
        set channels {0}
    } elseif {[::viewer::source::isTyped]} {
        set view typed
        set channels [::viewer::source::channelOption]
    } else {
        set view colour
        set channels {0 1 2}
    }
    list $format $layout $view $channels
}

proc ::viewer::record::recipe {} {
    variable steps
    set file [::viewer::files::current]
    lassign [reading] format layout view channels
    lassign [::viewer::regions::scale] pixelSize unit
    set pages [expr {[dict exists $file pages] ? [dict get $file pages] : 1}]
    set page [expr {[dict exists $file page] ? [dict get $file page] : 0}]

    set text "# A recipe recorded by the image viewer (Record, or viewer record) on\n"
    append text "# [clock format [clock seconds] -format {%Y-%m-%d %H:%M}]"
    if {[dict exists $file path]} {
        append text ", from\n#     [dict get $file path]"
        if {$pages > 1} {
            append text " (page [expr {$page + 1}] of $pages)"
        }
    }
    append text "\n#\n" [string trimleft {
#     imagetoolkit batch THIS.tcl data/ -o results.csv
#
# analyse PATH reads PATH as the viewer read the recorded file, repeats the
# recorded steps on it, and returns one row per region of the viewer's
# table (its summary rows left out), keyed by the table's column names,
# with `page` first when the recorded file had several pages. Replayed on
# the recorded file it gives the table the window showed. Only the
# headless packages are needed: in plain tclsh, `source -encoding utf-8`
# this file and call `analyse PATH`.
}]
    append text "package require typedImage\npackage require areaCmd\npackage require measureCmd\n"
    append text "package require process\n\n"

    append text "namespace eval ::recipe \{\n"
    append text "    # How files are read: tiff, sgi or raw (with its layout: width height\n"
    append text "    # channels type byteorder offset), as the viewer read the recorded file.\n"
    append text "    variable format [word $format]\n"
    append text "    variable layout [word $layout]\n"
    append text "    # The pages analysed: the page shown when recorded, or `all`.\n"
    append text "    variable pages [word $page]\n"
    append text "    # Rows carry the page (the recorded file had several).\n"
    append text "    variable stack [expr {$pages > 1}]\n"
    append text "    # What the window measured: grey (one channel), colour (the red,\n"
    append text "    # green and blue of an 8-bit image) or typed (the channels listed).\n"
    append text "    variable view [word $view]\n"
    append text "    variable channels [word $channels]\n"
    append text "    # The table's columns: channel names, the unit of a pixel's side and\n"
    append text "    # its length, the shape columns.\n"
    append text "    variable names [word [::viewer::source::channels]]\n"
    append text "    variable unit [word $unit]\n"
    append text "    variable pixelSize [word $pixelSize]\n"
    append text "    variable shapes [::viewer::regions::showsShapes]\n"
    append text [tableText]
    append text "\}\n\n"

    append text "# The recorded steps, in order, on `image` (the page read, a typed image).\n"
    append text "# Display settings (the display window, colour tables, zoom) change no\n"
    append text "# data: they are not steps.\n"
    append text "proc ::recipe::steps {image} \{\n"
    foreach entry $steps {
        append text "    [lindex $entry 1]\n"
    }
    append text "    return \$image\n\}\n\n"
    append text [copyProc ::viewer::columns::header ::recipe::header] \n
    append text [copyProc ::viewer::columns::row ::recipe::row] \n
    append text [string trimleft $::viewer::record::library]
}

# The regions in the table's order: drawn and loaded regions by their
# outlines, the particles of the last analysis where the first of them
# stands.
proc ::viewer::record::tableText {} {
    set text "    # The regions in the table's order: drawn and loaded ones by their outline\n"
    append text "    # (image coordinates), and where the particles of the analysis go.\n"
    set entries {}
    set placed 0
    set particleNames {}
    foreach id [::viewer::regions::ids] {
        if {[::viewer::regions::get $id mask]} {
            lappend particleNames [::viewer::regions::get $id name]
            if {!$placed} {
                lappend entries "\[list particles\]"
                set placed 1
            }
        } else {
            lappend entries "\[list polygon [word [::viewer::regions::get $id name]]\
                [word [::viewer::regions::get $id coords]]\]"
        }
    }
    set numbered {}
    for {set i 1} {$i <= [llength $particleNames]} {incr i} {
        lappend numbered P$i
    }
    if {$particleNames ne $numbered} {
        append text "    # Particles were deleted, renamed or reordered in the window after the\n"
        append text "    # analysis: the recipe keeps every particle, named P1, P2, ...\n"
    }
    append text "    variable table \[list"
    foreach entry $entries {
        append text " \\\n        $entry"
    }
    append text "\]\n"
}

# The recipe's own procedures, the same in every recipe: reading a page,
# the particle analysis of the threshold tool, measuring the table.
set ::viewer::record::library {
proc analyse {path} {
    set rows {}
    foreach page [::recipe::pageList $path] {
        lappend rows {*}[::recipe::analysePage $path $page]
    }
    return $rows
}

# The page's rows; the images and regions made for it are freed.
proc ::recipe::analysePage {path page} {
    variable particles {}
    variable table
    variable stack
    set before [typedimage names]
    set drawn {}
    try {
        set image [steps [read $path $page]]
        set regions {}
        foreach entry $table {
            switch -- [lindex $entry 0] {
                polygon {
                    set handle [region fromPolygon [lindex $entry 2]]
                    lappend drawn $handle
                    lappend regions [list [lindex $entry 1] $handle]
                }
                particles {
                    set n 0
                    foreach handle $particles {
                        lappend regions [list P[incr n] $handle]
                    }
                }
            }
        }
        set rows {}
        foreach values [measureRegions $image $regions] {
            set row [expr {$stack ? [dict create page $page] : [dict create]}]
            foreach column [columns] value $values {
                dict set row $column $value
            }
            lappend rows $row
        }
        return $rows
    } finally {
        foreach handle [concat $drawn $particles] {
            region free $handle
        }
        set particles {}
        foreach name [typedimage names] {
            if {$name ni $before} {
                typedimage delete $name
            }
        }
    }
}

proc ::recipe::columns {} {
    variable names
    variable unit
    variable shapes
    header $names $unit $shapes
}

# The table's rows of `regions` ({name handle} pairs) measured on `image`.
proc ::recipe::measureRegions {image regions} {
    variable shapes
    variable pixelSize
    variable names
    set channels [measured $image]
    set shapeRows {}
    if {$shapes && [llength $regions]} {
        set clip [list [$image cget -width] [$image cget -height]]
        set shapeRows [region shape [lmap entry $regions { lindex $entry 1 }] -clip $clip]
    }
    set rows {}
    foreach entry $regions shape $shapeRows {
        lassign $entry name handle
        set stats [measure stats $image $handle -channels $channels]
        lappend rows [row $name $stats $shape [llength $names] $pixelSize]
    }
    return $rows
}

# Page `page` of `path` as a new typed image.
proc ::recipe::read {path page} {
    variable format
    variable layout
    switch -- $format {
        tiff { return [typedimage create -file $path -format tiff -index $page] }
        sgi { return [typedimage create -file $path -format sgi] }
        raw {
            lassign $layout width height channels type order offset
            return [typedimage create -file $path -format raw -width $width -height $height \
                -channels $channels -type $type -byteorder $order -offset $offset]
        }
        none {
            return -code error -errorcode {RECIPE FORMAT NONE} \
                "no image was open when this recipe was recorded"
        }
        default {
            return -code error -errorcode [list RECIPE FORMAT $format] \
                "the recipe was recorded on a [string toupper $format] file, which only Tk\
                 reads: convert the files to TIFF, or record on a TIFF"
        }
    }
}

# The pages to analyse: those recorded, or every page of a TIFF.
proc ::recipe::pageList {path} {
    variable pages
    variable format
    if {$pages ne "all"} {
        return $pages
    }
    if {$format ne "tiff"} {
        return 0
    }
    set count 1
    while {![catch {typedimage create -file $path -format tiff -index $count -from 0 0 1 1} probe]} {
        typedimage delete $probe
        incr count
    }
    set list {}
    for {set page 0} {$page < $count} {incr page} {
        lappend list $page
    }
    return $list
}

# The channels the window measured, in `image`: an 8-bit photo shows one
# channel as grey, two as red and green-blue, more by their first three.
proc ::recipe::measured {image} {
    variable view
    variable channels
    if {$view eq "colour"} {
        return [photoChannels $image]
    }
    return $channels
}

proc ::recipe::photoChannels {image} {
    switch -- [$image cget -channels] {
        1 { return {0 0 0} }
        2 { return {0 1 1} }
        default { return {0 1 2} }
    }
}

# The threshold tool's particle analysis, replacing the particles of an
# earlier one. `threshold`: channel (grey, red, green, blue), range {low
# high}, and auto {method percent dark} when the range was the automatic
# level's (found again on each image); `options` those of `region
# particles`, with `-exclude image` for the image's edges.
proc ::recipe::particles {image threshold options} {
    variable particles
    foreach handle $particles {
        region free $handle
    }
    set particles {}
    set channel [dict get $threshold channel]
    if {$channel ne "grey"} {
        set channel [lindex [photoChannels $image] [lsearch {red green blue} $channel]]
    }
    lassign [dict get $threshold range] low high
    if {[llength [dict get $threshold auto]]} {
        lassign [dict get $threshold auto] method percent dark
        set level [region level $image $method -percent $percent -channel $channel]
        if {$level eq "" || $level != $level} {
            return -code error -errorcode {RECIPE THRESHOLD EMPTY} \
                "the image has no pixels to set a level from"
        }
        lassign [typeRange $image] lowest highest
        set cut [expr {floor($level)}]
        if {$dark} {
            lassign [list $lowest [expr {max($lowest, $cut)}]] low high
        } else {
            lassign [list [expr {min($highest, $cut + 1)}] $highest] low high
        }
    }
    if {[dict exists $options -exclude]} {
        dict set options -exclude [list [$image cget -width] [$image cget -height]]
    }
    set mask [region threshold $image $low $high -channel $channel]
    try {
        set found [region particles $mask {*}$options]
    } finally {
        region free $mask
    }
    # As in the window, a particle without an outline is no region.
    foreach handle $found {
        if {[llength [region polygon $handle]] < 6} {
            region free $handle
        } else {
            lappend particles $handle
        }
    }
}

proc ::recipe::typeRange {image} {
    switch -- [$image cget -type] {
        uint8 { return {0 255} }
        int8 { return {-128 127} }
        uint16 { return {0 65535} }
        int16 { return {-32768 32767} }
        uint32 { return {0 4294967295} }
        int32 { return {-2147483648 2147483647} }
        default { return {-1e308 1e308} }
    }
}
}
