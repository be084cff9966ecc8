# The `viewer` command: what scripts and tests use. Every subcommand is
# documented in doc/viewer.md; failures are Tcl errors with a VIEWER error
# code (or the toolkit's own code for a file that cannot be read).

namespace eval ::viewer {
    namespace export start main open page save photo info zoom fit scroll view shown \
        tool tools region undo redo table profile histogram scale line angle stack \
        export screenshot errors widget pointer message configure refresh display record
    namespace ensemble create
}

proc ::viewer::usage {text} {
    return -code error -level 2 -errorcode {VIEWER USAGE} "wrong # args: should be \"viewer $text\""
}

proc ::viewer::start {args} {
    configure {*}$args
    app::build
    update idletasks
}

proc ::viewer::main {argv} {
    app::main $argv
}

proc ::viewer::open {path args} {
    if {!$::viewer::app::built} {
        start
    }
    files::open $path {*}$args
}

# page: the page shown (from 0) and the count; page N: shows page N.
proc ::viewer::page {args} {
    if {[llength $args] > 1} {
        usage "page ?n?"
    }
    if {[llength $args]} {
        files::showPage [lindex $args 0]
    }
    set file [files::current]
    list [expr {[dict exists $file page] ? [dict get $file page] : 0}] [files::pages]
}

proc ::viewer::save {path {kind tiff}} {
    files::save $path $kind
}

proc ::viewer::photo {} {
    source::photo
}

# After a script changed the photo: measures the image, the regions and the
# profile again and redraws.
proc ::viewer::refresh {} {
    source::refresh
}

proc ::viewer::info {} {
    set file [files::current]
    dict create path [expr {[dict exists $file path] ? [dict get $file path] : ""}] \
        format [expr {[dict exists $file format] ? [dict get $file format] : ""}] \
        width [source::width] height [source::height] \
        page [expr {[dict exists $file page] ? [dict get $file page] : 0}] pages [files::pages] \
        grey [source::isGreyImage] zoom [view::zoom] tool [tools::current] \
        image [source::image] typed [source::isTyped]
}

# display ?-window {low high}? ?-auto fraction? ?-reset? ?-lut name?: the
# display window and colour table of a typed image; returns the state.
proc ::viewer::display {args} {
    display::configure {*}$args
}

# zoom: the factor; zoom FACTOR|in|out ?x y?: sets it or steps, keeping the
# image point under window point (x, y) in place.
proc ::viewer::zoom {args} {
    if {![llength $args]} {
        return [view::zoom]
    }
    if {[llength $args] ni {1 3}} {
        usage "zoom ?factor|in|out? ?x y?"
    }
    lassign $args how x y
    switch -- $how {
        in { view::zoomStep 1 $x $y }
        out { view::zoomStep -1 $x $y }
        default { view::setZoom $how $x $y }
    }
    view::zoom
}

proc ::viewer::fit {} {
    view::fit
    view::zoom
}

# Puts image point (x, y) at the window's top left corner.
proc ::viewer::scroll {x y} {
    view::scrollTo $x $y
    view::visible
}

proc ::viewer::view {} {
    view::visible
}

# The colour drawn at window point (x, y) of the image view.
proc ::viewer::shown {x y} {
    view::shownAt $x $y
}

proc ::viewer::tool {args} {
    if {[llength $args]} {
        tools::select [lindex $args 0]
    }
    tools::current
}

proc ::viewer::tools {} {
    tools::names
}

# region add|delete|clear|names|coords|name|move|vertex|insert|select|row|load|save
proc ::viewer::region {what args} {
    switch -- $what {
        add {
            if {[llength $args] ni {1 2}} { usage "region add coords ?name?" }
            regions::add {*}$args
        }
        delete { regions::remove $args }
        clear { regions::clearAll }
        names { regions::ids }
        coords {
            if {[llength $args] != 1} { usage "region coords id" }
            regions::get [lindex $args 0] coords
        }
        name {
            if {[llength $args] ni {1 2}} { usage "region name id ?newName?" }
            if {[llength $args] == 2} { regions::rename {*}$args }
            regions::get [lindex $args 0] name
        }
        move {
            if {[llength $args] != 3} { usage "region move id dx dy" }
            regions::move {*}$args
        }
        vertex {
            if {[llength $args] != 4} { usage "region vertex id index x y" }
            regions::moveVertex {*}$args
        }
        insert {
            if {[llength $args] != 4} { usage "region insert id index x y" }
            regions::insertVertex {*}$args
        }
        select {
            if {[llength $args]} { regions::select $args }
            regions::selection
        }
        selection { regions::selection }
        row {
            if {[llength $args] != 1} { usage "region row id" }
            regions::row [lindex $args 0]
        }
        load { regions::loadFile {*}$args }
        save { regions::saveFile {*}$args }
        default {
            return -code error -errorcode {VIEWER USAGE} "unknown region subcommand \"$what\":\
                must be add, clear, coords, delete, insert, load, move, name, names, row,\
                save, select, selection or vertex"
        }
    }
}

proc ::viewer::undo {} {
    regions::undo
}

proc ::viewer::redo {} {
    regions::redo
}

# table header|rows|summary; table shapes ?on?: the shape columns
proc ::viewer::table {{what rows} args} {
    switch -- $what {
        header { regions::header }
        rows { lmap id [regions::ids] { regions::row $id } }
        summary { regions::summary }
        shapes {
            if {[llength $args] > 1} { usage "table shapes ?0|1?" }
            if {[llength $args]} { regions::setShapes [lindex $args 0] }
            regions::showsShapes
        }
        default {
            return -code error -errorcode {VIEWER USAGE} \
                "unknown table part \"$what\": must be header, rows, shapes or summary"
        }
    }
}

# profile: the profile (dict line samples width length, or empty);
# profile x0 y0 x1 y1 ?-width w?: samples a new one; profile clear.
proc ::viewer::profile {args} {
    if {[lindex $args 0] eq "clear"} {
        plots::clearProfile
        return
    }
    if {[llength $args] >= 4} {
        if {[llength $args] == 6 && [lindex $args 4] eq "-width"} {
            set ::viewer::plots::width [lindex $args 5]
            plots::setWidth [lindex $args 5]
        } elseif {[llength $args] != 4} {
            usage "profile ?x0 y0 x1 y1 ?-width w??"
        }
        plots::setProfile {*}[lrange $args 0 3]
    } elseif {[llength $args] == 2 && [lindex $args 0] eq "-width"} {
        plots::setWidth [lindex $args 1]
    } elseif {[llength $args]} {
        usage "profile ?x0 y0 x1 y1 ?-width w??"
    }
    plots::profile
}

# Counts per channel of region `id`, or of the whole image.
proc ::viewer::histogram {{id ""}} {
    if {$id ne ""} {
        regions::check $id
    }
    plots::histogramOf $id
}

proc ::viewer::scale {args} {
    if {[llength $args] == 2} {
        regions::setScale {*}$args
    } elseif {[llength $args]} {
        usage "scale ?pixelSize unit?"
    }
    regions::scale
}

# Length (in the set unit) and angle (degrees, counter-clockwise from the
# x axis, as on a map with y up) of the line from (x0, y0) to (x1, y1).
proc ::viewer::line {x0 y0 x1 y1} {
    lassign [regions::scale] size
    list [expr {hypot($x1 - $x0, $y1 - $y0) * $size}] \
        [expr {atan2(-($y1 - $y0), $x1 - $x0) * 180 / acos(-1)}]
}

# The angle at vertex (x1, y1) between the arms to (x0, y0) and (x2, y2), in
# degrees from 0 to 180.
proc ::viewer::angle {x0 y0 x1 y1 x2 y2} {
    set a [expr {atan2($y0 - $y1, $x0 - $x1)}]
    set b [expr {atan2($y2 - $y1, $x2 - $x1)}]
    set d [expr {abs($a - $b) * 180 / acos(-1)}]
    expr {$d > 180 ? 360 - $d : $d}
}

# Every region measured on every page of the file shown: the header
# (page, then the table's columns), then one row per page and region.
proc ::viewer::stack {} {
    set file [files::current]
    if {![dict exists $file path]} {
        return -code error -errorcode {VIEWER STACK NOFILE} "no image is open"
    }
    set rows [list [list page {*}[regions::header]]]
    set channels [source::channelOption]
    . configure -cursor watch
    try {
        for {set page 0} {$page < [dict get $file pages]} {incr page} {
            app::say "measuring page [expr {$page + 1}] of [dict get $file pages]"
            update idletasks
            set image [files::readPage $page]
            try {
                foreach id [regions::ids] {
                    set stats [measure stats $image [regions::get $id handle] -channels $channels]
                    lappend rows [list $page {*}[regions::rowOf [regions::get $id name] $stats \
                        [expr {[regions::showsShapes] ? [regions::shapeOf $id] : ""}]]]
                }
            } finally {
                files::discard $image
            }
        }
    } finally {
        . configure -cursor {}
        app::say ""
    }
    return $rows
}

# export table|profile|stack|view PATH: CSV files (UTF-8, CRLF) and a PNG of
# the view with its overlays.
proc ::viewer::export {what path} {
    switch -- $what {
        table {
            set rows [list [regions::header] {*}[table rows]]
            if {[llength [regions::ids]] > 1} {
                lappend rows {*}[regions::summary]
            }
            csv::write $path $rows
        }
        profile {
            set profile [plots::profile]
            if {![llength $profile]} {
                return -code error -errorcode {VIEWER PROFILE NONE} "there is no profile to export"
            }
            lassign [regions::scale] size unit
            set header [list "distance ($unit)" x y {*}[lmap c [source::channels] {
                string trim "value $c"
            }]]
            set samples [dict get $profile samples]
            set n [llength $samples]
            lassign [dict get $profile line] x0 y0 x1 y1
            set rows [list $header]
            set i 0
            foreach sample $samples {
                set t [expr {$n > 1 ? $i / double($n - 1) : 0}]
                set values [expr {[llength $sample] ? $sample : [lrepeat [llength [source::channels]] ""]}]
                lappend rows [list [expr {$t * [dict get $profile length]}] \
                    [expr {$x0 + $t * ($x1 - $x0)}] [expr {$y0 + $t * ($y1 - $y0)}] {*}$values]
                incr i
            }
            csv::write $path $rows
        }
        stack { csv::write $path [stack] }
        view { app::capture [app::w canvas] $path }
        default {
            return -code error -errorcode {VIEWER USAGE} \
                "unknown export \"$what\": must be table, profile, stack or view"
        }
    }
    return $path
}

# record start FILE: writes a recipe of the work from now on (doc/batch.md);
# record stop: writes it a last time and returns its path; record: the
# recipe being written, or "".
proc ::viewer::record {args} {
    switch -- [lindex $args 0] {
        start {
            if {[llength $args] != 2} { usage "record start file" }
            record::start [lindex $args 1]
        }
        stop {
            if {[llength $args] != 1} { usage "record stop" }
            record::stop
        }
        "" { set record::path }
        default {
            return -code error -errorcode {VIEWER USAGE} \
                "unknown record subcommand \"[lindex $args 0]\": must be start or stop"
        }
    }
}

proc ::viewer::screenshot {path} {
    app::capture . $path
    return $path
}

# The messages reported since the last call (when the viewer runs quiet).
proc ::viewer::errors {} {
    set errors $::viewer::app::errors
    set ::viewer::app::errors {}
    return $errors
}

# The path of a widget by its role (canvas, table, histogram, profile, ...).
proc ::viewer::widget {role} {
    if {![::info exists ::viewer::app::W($role)]} {
        return -code error -errorcode {VIEWER WIDGET UNKNOWN} "unknown widget \"$role\": must be\
            one of [join [lsort [array names ::viewer::app::W]] {, }]"
    }
    app::w $role
}

# What the status line says: its message (progress, tool results).
proc ::viewer::message {} {
    set ::viewer::app::message
}

# configure ?-quiet bool? ?-bandpixels n?: errors recorded instead of shown;
# images larger than n pixels are read in bands of about n pixels.
proc ::viewer::configure {args} {
    foreach {option value} $args {
        switch -- $option {
            -quiet { set ::viewer::app::quiet [expr {!!$value}] }
            -bandpixels {
                if {![string is integer -strict $value] || $value < 1} {
                    return -code error -errorcode {VIEWER USAGE} \
                        "bad band size \"$value\": must be a positive integer"
                }
                set ::viewer::files::bandPixels $value
            }
            default {
                return -code error -errorcode {VIEWER USAGE} \
                    "unknown option \"$option\": must be -quiet or -bandpixels"
            }
        }
    }
    list -quiet $::viewer::app::quiet -bandpixels $::viewer::files::bandPixels
}

# What the status line says of the pixel under the pointer.
proc ::viewer::pointer {} {
    [app::w pointer] cget -text
}

namespace eval ::viewer::csv {}

# One CSV field: quoted when it holds a comma, a quote, a line end or
# leading or trailing blanks, quotes inside doubled.
proc ::viewer::csv::field {value} {
    if {[regexp {[",\r\n]|^\s|\s$} $value]} {
        return "\"[string map {\" \"\"} $value]\""
    }
    return $value
}

# Writes rows as CSV: UTF-8, CRLF line ends.
proc ::viewer::csv::write {path rows} {
    set f [::open $path w]
    try {
        fconfigure $f -encoding utf-8 -translation crlf
        foreach row $rows {
            puts $f [join [lmap value $row { field $value }] ,]
        }
    } finally {
        close $f
    }
}
