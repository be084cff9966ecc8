# The application: one window with a toolbar, the image view, the
# measurement table with its plots, and a status line. Every widget path is
# written here once, in the array W; other scripts ask for them by role
# (app::w canvas).

namespace eval ::viewer::app {
    variable W
    array set W {
        menu .menu
        toolbar .tools
        panes .panes
        main .panes.main
        canvas .panes.main.canvas
        xscroll .panes.main.x
        yscroll .panes.main.y
        side .panes.side
        table .panes.side.table.tree
        tableFrame .panes.side.table
        tableScroll .panes.side.table.y
        tableXScroll .panes.side.table.x
        plots .panes.side.plots
        histogram .panes.side.plots.histogram.c
        histogramTab .panes.side.plots.histogram
        profile .panes.side.plots.profile.c
        profileTab .panes.side.plots.profile
        displayTab .panes.side.plots.display
        displayHistogram .panes.side.plots.display.c
        status .status
        pointer .status.pointer
        message .status.message
        zoom .status.zoom
        dialog .ask
    }
    variable built 0
    variable quiet 0       ;# 1: errors are recorded instead of shown
    variable errors {}     ;# messages recorded while quiet
    variable message ""    ;# the status line's message
    variable menuItems {}  ;# {menu label command accelerator} added by other scripts
}

proc ::viewer::app::w {role} {
    variable W
    return $W($role)
}

# ---------------------------------------------------------------------------
# Errors: every failure a person can cause becomes a short message in a
# dialog (or, when quiet, in the error list); Tcl's own traces never do.

proc ::viewer::app::report {message} {
    variable quiet
    variable errors
    if {$quiet || !$::viewer::app::built} {
        lappend errors $message
        return
    }
    tk_messageBox -icon error -title "Image viewer" -message $message -parent .
}

# The message a person sees for a failure: the viewer's own and the
# toolkit's messages as they are; an unforeseen Tcl error is named as such,
# with its trace on the standard error stream for the developer.
proc ::viewer::app::describe {message options} {
    if {[lindex [dict get $options -errorcode] 0] in {TCL ARITH}} {
        puts stderr "viewer: internal error: [dict get $options -errorinfo]"
        return "The viewer could not finish this action (internal error: $message)"
    }
    return $message
}

proc ::viewer::app::backgroundError {message options} {
    report [describe $message $options]
}

# Runs `script` in the caller's scope; an error becomes a message. Returns 1
# on success.
proc ::viewer::app::guarded {script} {
    if {[catch {uplevel 1 $script} message options]} {
        report [describe $message $options]
        return 0
    }
    return 1
}

# Runs `script` in the caller's scope under a watch cursor, shown before the
# work starts.
proc ::viewer::app::busy {script} {
    variable W
    . configure -cursor watch
    $W(canvas) configure -cursor watch
    update idletasks
    try {
        uplevel 1 $script
    } finally {
        . configure -cursor {}
        $W(canvas) configure -cursor [::viewer::tools::cursor]
    }
}

proc ::viewer::app::say {text} {
    variable message $text
}

# ---------------------------------------------------------------------------
# Small dialogs

# Asks for a few values; `fields` is a list of {label initial}; `note` is
# shown above them. Returns the answers in order, or an empty list when
# cancelled.
proc ::viewer::app::askValues {title fields {note ""}} {
    variable W
    variable dialogAnswer
    variable dialogValue
    set w $W(dialog)
    destroy $w
    toplevel $w
    wm title $w $title
    wm transient $w .
    if {$note ne ""} {
        ttk::label $w.note -text $note -wraplength 320 -justify left
        pack $w.note -padx 8 -pady 6 -anchor w
    }
    set i 0
    foreach field $fields {
        lassign $field label initial
        set dialogValue($i) $initial
        set row [ttk::frame $w.f$i]
        ttk::label $row.l -text $label -width 18
        ttk::entry $row.e -textvariable ::viewer::app::dialogValue($i) -width 12
        pack $row.l $row.e -side left
        pack $row -padx 8 -pady 2 -anchor w
        incr i
    }
    ttk::frame $w.buttons
    ttk::button $w.buttons.ok -text OK -command {set ::viewer::app::dialogAnswer ok}
    ttk::button $w.buttons.cancel -text Cancel -command {set ::viewer::app::dialogAnswer cancel}
    pack $w.buttons.ok $w.buttons.cancel -side left -padx 4
    pack $w.buttons -pady 6
    bind $w <Return> {set ::viewer::app::dialogAnswer ok}
    bind $w <Escape> {set ::viewer::app::dialogAnswer cancel}
    wm protocol $w WM_DELETE_WINDOW {set ::viewer::app::dialogAnswer cancel}
    focus $w.f0.e
    catch {grab $w}
    set dialogAnswer ""
    vwait ::viewer::app::dialogAnswer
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

# ---------------------------------------------------------------------------
# The window

proc ::viewer::app::build {} {
    variable W
    variable built
    if {$built} {
        return
    }
    wm title . "Image viewer"
    wm geometry . 1200x760
    buildMenu
    ttk::frame $W(toolbar)
    ::viewer::tools::buildToolbar $W(toolbar)

    ttk::panedwindow $W(panes) -orient horizontal
    ttk::frame $W(main)
    canvas $W(canvas) -background #202020 -highlightthickness 0 -width 700 -height 560 \
        -cursor crosshair
    ttk::scrollbar $W(xscroll) -orient horizontal -command {::viewer::view::scrollbar x}
    ttk::scrollbar $W(yscroll) -orient vertical -command {::viewer::view::scrollbar y}
    grid $W(canvas) $W(yscroll) -sticky nsew
    grid $W(xscroll) -sticky ew
    grid columnconfigure $W(main) 0 -weight 1
    grid rowconfigure $W(main) 0 -weight 1

    ttk::frame $W(side)
    ::viewer::regions::buildTable
    ttk::notebook $W(plots)
    ::viewer::plots::build
    ::viewer::display::build
    pack $W(tableFrame) -fill both -expand 1 -padx 4 -pady 4
    pack $W(plots) -fill x -padx 4 -pady 4
    $W(panes) add $W(main) -weight 3
    $W(panes) add $W(side) -weight 2

    ttk::frame $W(status)
    ttk::label $W(pointer) -width 40 -anchor w
    ttk::label $W(message) -textvariable ::viewer::app::message -anchor w
    ttk::label $W(zoom) -width 12 -anchor e
    pack $W(pointer) -side left -padx 4
    pack $W(zoom) -side right -padx 4
    pack $W(message) -side left -padx 4 -fill x -expand 1
    pack $W(status) -side bottom -fill x
    pack $W(toolbar) -side top -fill x
    pack $W(panes) -fill both -expand 1

    # The image takes most of the width; the table scrolls sideways.
    bind $W(panes) <Configure> {
        bind %W <Configure> {}
        %W sashpos 0 [expr {int(%w * 0.6)}]
    }
    bind $W(panes) <Destroy> ::viewer::regions::forgetAll
    ::viewer::view::attach $W(canvas)
    ::viewer::tools::bind $W(canvas)
    bindKeys
    interp bgerror {} ::viewer::app::backgroundError
    set built 1
    ::viewer::source::empty
}

proc ::viewer::app::buildMenu {} {
    variable W
    set m $W(menu)
    menu $m
    menu $m.file -tearoff 0
    $m.file add command -label "Open image..." -command ::viewer::files::openDialog \
        -accelerator Ctrl+O
    $m.file add command -label "Save image..." -command ::viewer::files::saveDialog \
        -accelerator Ctrl+S
    $m.file add separator
    $m.file add command -label "Load regions..." -command {::viewer::files::regionsDialog load}
    $m.file add command -label "Save regions..." -command {::viewer::files::regionsDialog save}
    $m.file add separator
    $m.file add command -label "Export table (CSV)..." -command {::viewer::files::exportDialog table}
    $m.file add command -label "Export profile (CSV)..." \
        -command {::viewer::files::exportDialog profile}
    $m.file add command -label "Measure all pages (CSV)..." \
        -command {::viewer::files::exportDialog stack}
    $m.file add command -label "Export view (PNG)..." -command {::viewer::files::exportDialog view}
    $m.file add separator
    $m.file add command -label Quit -command exit
    menu $m.view -tearoff 0
    $m.view add command -label "Zoom in" -command {::viewer::view::zoomStep 1} -accelerator +
    $m.view add command -label "Zoom out" -command {::viewer::view::zoomStep -1} -accelerator -
    $m.view add command -label "Fit to window" -command ::viewer::view::fit -accelerator F
    $m.view add command -label "Actual size" -command {::viewer::view::setZoom 1} -accelerator 1
    $m.view add separator
    $m.view add command -label "Auto contrast" \
        -command {::viewer::app::guarded ::viewer::display::auto}
    $m.view add command -label "Full data range" \
        -command {::viewer::app::guarded {::viewer::display::configure -reset}}
    $m.view add separator
    $m.view add command -label "Previous page" -command {::viewer::files::stepPage -1} \
        -accelerator PgUp
    $m.view add command -label "Next page" -command {::viewer::files::stepPage 1} \
        -accelerator PgDn
    menu $m.regions -tearoff 0
    $m.regions add command -label Undo -command ::viewer::regions::undo -accelerator Ctrl+Z
    $m.regions add command -label Redo -command ::viewer::regions::redo -accelerator Ctrl+Y
    $m.regions add command -label "Rename selected..." -command ::viewer::regions::renameDialog
    $m.regions add command -label "Delete selected" -command ::viewer::regions::deleteSelected \
        -accelerator Del
    $m.regions add command -label "Delete all" -command ::viewer::regions::clearAll
    $m.regions add separator
    $m.regions add command -label "Scale..." -command ::viewer::regions::scaleDialog
    menu $m.tools -tearoff 0
    ::viewer::tools::fillMenu $m.tools
    ::viewer::record::buildMenu $m.record
    $m add cascade -label File -menu $m.file
    $m add cascade -label View -menu $m.view
    $m add cascade -label Regions -menu $m.regions
    $m add cascade -label Tools -menu $m.tools
    $m add cascade -label Record -menu $m.record
    . configure -menu $m
}

proc ::viewer::app::bindKeys {} {
    foreach {key script} {
        <Key-plus> {::viewer::view::zoomStep 1}
        <Key-equal> {::viewer::view::zoomStep 1}
        <Key-minus> {::viewer::view::zoomStep -1}
        <Key-f> ::viewer::view::fit
        <Key-1> {::viewer::view::setZoom 1}
        <Prior> {::viewer::files::stepPage -1}
        <Next> {::viewer::files::stepPage 1}
        <Control-o> ::viewer::files::openDialog
        <Control-s> ::viewer::files::saveDialog
        <Control-y> ::viewer::regions::redo
        <Control-Z> ::viewer::regions::redo
        <Delete> ::viewer::regions::deleteSelected
    } {
        bind . $key [list ::viewer::app::unlessTyping %W $script]
    }
    # Tk hands wheel events to the window with the focus.
    bind . <MouseWheel> {::viewer::view::wheel %D %X %Y}
}

# Keys bound on the main window act unless they are typed into an entry.
proc ::viewer::app::unlessTyping {window script} {
    if {[winfo exists $window] && [winfo class $window] in {TEntry TSpinbox Entry Spinbox}} {
        return
    }
    guarded [list uplevel #0 $script]
}

# ---------------------------------------------------------------------------
# The unattended run and screenshots

# A 400 x 300 test card: colour gradients, a bright disc and a dark square,
# saved as TIFF so the run goes through the toolkit's own reader.
proc ::viewer::app::makeSample {path} {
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

# A PNG of `window` as it is on the screen.
proc ::viewer::app::capture {window path} {
    update
    after 200
    update
    if {![catch {package require img::window}]} {
        set shot [image create photo -format window -data $window]
        try {
            $shot write $path -format png
        } finally {
            image delete $shot
        }
        return
    }
    exec import -window [winfo id $window] $path
}

proc ::viewer::app::main {argv} {
    set screenshot ""
    set layout {}
    set files {}
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set word [lindex $argv $i]
        switch -- $word {
            --screenshot { set screenshot [lindex $argv [incr i]] }
            --raw { set layout [lrange $argv $i+1 $i+3]; incr i 3 }
            default { lappend files $word }
        }
    }
    variable quiet [expr {$screenshot ne ""}]
    build
    update
    if {[llength $files]} {
        set options [expr {[llength $layout] ? [list -layout $layout] : {}}]
        guarded {::viewer::files::open [lindex $files 0] {*}$options}
    } elseif {$screenshot ne ""} {
        set sample [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
            viewer-sample-[pid].tif]
        makeSample $sample
        guarded {::viewer::files::open $sample}
        file delete $sample
    }
    update
    if {$screenshot ne ""} {
        if {![llength $files]} {
            guarded {
                ::viewer::regions::setScale 0.5 \u00b5m
                ::viewer::regions::add {230 80 320 90 330 160 250 175 215 130}
                ::viewer::regions::add {60 170 140 170 140 250 60 250}
                ::viewer::regions::add [::viewer::regions::ellipsePolygon 160 40 200 100]
                ::viewer::plots::setProfile 20.5 280.5 380.5 20.5
                ::viewer::regions::select [lindex [::viewer::regions::ids] 0]
            }
        }
        update
        guarded {capture . $screenshot}
        variable errors
        foreach message $errors {
            puts stderr "viewer: $message"
        }
        exit [expr {[llength $errors] ? 1 : 0}]
    }
}

proc ::viewer::app::showZoom {} {
    variable W
    if {[winfo exists $W(zoom)]} {
        $W(zoom) configure -text [format "zoom %.4g%%" [expr {100 * [::viewer::view::zoom]}]]
    }
}

proc ::viewer::app::showPointer {text} {
    variable W
    $W(pointer) configure -text $text
}
