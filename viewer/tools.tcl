# The tools: what mouse button 1 does on the image. Each tool is a file in
# tools/ that calls `register` with its description and handlers; the
# toolbar, the Tools menu, the keys and the event bindings are made from the
# registry, and every event reaches the current tool through `dispatch`.
#
# A description is a dict:
#   label     name in the toolbar and the menu
#   key       the key that selects the tool (a keysym such as "p")
#   cursor    the pointer's shape over the image
#   order     position in the toolbar (smaller first)
#   hint      what the status line says while the tool is chosen
# and handlers, each a command prefix called with window coordinates x y
# (press, drag, release, motion, double) or with nothing (finish: right
# click or Return; cancel: Escape; activate, deactivate, redraw: the view
# changed). `undo` is called for BackSpace and Ctrl+Z and returns 1 when the
# tool took it (a vertex of a polygon being drawn), 0 to let regions undo.

namespace eval ::viewer::tools {
    variable registry       ;# name -> description
    variable current ""
    variable shift 0        ;# Shift was held at the last button event
}

proc ::viewer::tools::register {name description} {
    variable registry
    set known [info exists registry($name)]
    set registry($name) [dict merge {label "" key "" cursor crosshair order 100 hint ""} \
        $description]
    # A tool loaded after the window was built joins it at once.
    if {!$known && $::viewer::app::built} {
        addButton $name
        addMenuEntry $name
        bindKey $name
    }
}

# Tool names in toolbar order.
proc ::viewer::tools::names {} {
    variable registry
    set pairs [lmap name [array names registry] { list [dict get $registry($name) order] $name }]
    lmap pair [lsort -real -index 0 [lsort -index 1 $pairs]] { lindex $pair 1 }
}

proc ::viewer::tools::current {} {
    variable current
    return $current
}

proc ::viewer::tools::cursor {} {
    variable registry
    variable current
    if {$current eq ""} {
        return crosshair
    }
    dict get $registry($current) cursor
}

proc ::viewer::tools::select {name} {
    variable registry
    variable current
    variable chosen
    if {![info exists registry($name)]} {
        return -code error -errorcode {VIEWER TOOL UNKNOWN} \
            "unknown tool \"$name\": must be one of [join [names] {, }]"
    }
    if {$current ne ""} {
        call deactivate
    }
    set current $name
    set chosen $name
    if {[winfo exists [::viewer::app::w canvas]]} {
        [::viewer::app::w canvas] configure -cursor [cursor]
    }
    ::viewer::app::say [dict get $registry($name) hint]
    call activate
}

# Calls the current tool's handler for `event`, if it has one; returns what
# the handler returns, or "" without one.
proc ::viewer::tools::call {event args} {
    variable registry
    variable current
    if {$current eq "" || ![dict exists $registry($current) $event]} {
        return ""
    }
    uplevel #0 [list {*}[dict get $registry($current) $event] {*}$args]
}

# Every pointer event of the image canvas comes here. An error in a handler
# becomes a message, never a trace.
proc ::viewer::tools::dispatch {event x y {state 0}} {
    variable shift [expr {($state & 1) != 0}]
    if {$event in {press drag motion}} {
        showPointer $x $y
    }
    ::viewer::app::guarded [list ::viewer::tools::call $event $x $y]
}

proc ::viewer::tools::shiftHeld {} {
    variable shift
    return $shift
}

proc ::viewer::tools::showPointer {x y} {
    lassign [::viewer::view::pixelAt $x $y] ix iy
    set values [::viewer::source::values $ix $iy]
    if {![llength $values]} {
        ::viewer::app::showPointer ""
        return
    }
    if {[::viewer::source::isGreyImage]} {
        set text "x $ix  y $iy   value [lindex $values 0]"
    } else {
        lassign $values r g b
        set text "x $ix  y $iy   R $r  G $g  B $b"
    }
    ::viewer::app::showPointer $text
}

# BackSpace and Ctrl+Z: the tool first (a vertex being drawn), else the
# regions' undo.
proc ::viewer::tools::undo {} {
    if {[call undo] ne "1"} {
        ::viewer::regions::undo
    }
}

proc ::viewer::tools::bind {c} {
    ::bind $c <Motion> {::viewer::tools::dispatch motion %x %y %s}
    ::bind $c <Leave> {::viewer::app::showPointer ""}
    ::bind $c <ButtonPress-1> {::viewer::tools::dispatch press %x %y %s}
    ::bind $c <B1-Motion> {::viewer::tools::dispatch drag %x %y %s}
    ::bind $c <ButtonRelease-1> {::viewer::tools::dispatch release %x %y %s}
    ::bind $c <Double-Button-1> {::viewer::tools::dispatch double %x %y %s}
    ::bind $c <Button-3> {::viewer::app::guarded {::viewer::tools::call finish}}
    # The middle button pans whatever the tool.
    ::bind $c <ButtonPress-2> {set ::viewer::tools::panFrom [list %x %y]}
    ::bind $c <B2-Motion> {::viewer::tools::panTo %x %y}
    ::bind $c <Button-4> {::viewer::view::zoomStep 1 %x %y}
    ::bind $c <Button-5> {::viewer::view::zoomStep -1 %x %y}
    foreach {key script} {
        <Escape> {::viewer::tools::call cancel}
        <Return> {::viewer::tools::call finish}
        <BackSpace> ::viewer::tools::undo
    } {
        ::bind . $key [list ::viewer::app::unlessTyping %W $script]
    }
    # Ctrl+Z also takes back a vertex first.
    ::bind . <Control-z> [list ::viewer::app::unlessTyping %W ::viewer::tools::undo]
    foreach name [names] {
        bindKey $name
    }
    ::viewer::view::watch {::viewer::tools::call redraw}
    select [lindex [names] 0]
}

proc ::viewer::tools::panTo {x y} {
    variable panFrom
    lassign $panFrom x0 y0
    set panFrom [list $x $y]
    ::viewer::view::panBy [expr {$x0 - $x}] [expr {$y0 - $y}]
}

proc ::viewer::tools::bindKey {name} {
    variable registry
    set key [dict get $registry($name) key]
    if {$key ne ""} {
        ::bind . <Key-$key> [list ::viewer::app::unlessTyping %W [list ::viewer::tools::select $name]]
    }
}

# The tools' buttons come first in the toolbar, then a gap and the
# commands.
proc ::viewer::tools::buildToolbar {bar} {
    foreach name [names] {
        addButton $name
    }
    ttk::separator $bar.gap -orient vertical
    pack $bar.gap -side left -fill y -padx 6
    foreach {name label command} {
        undo Undo ::viewer::tools::undo
        redo Redo ::viewer::regions::redo
        fit Fit ::viewer::view::fit
        previous "\u25c0 Page" {::viewer::files::stepPage -1}
        next "Page \u25b6" {::viewer::files::stepPage 1}
        scale Scale... ::viewer::regions::scaleDialog
    } {
        ttk::button $bar.$name -text $label -style Toolbutton \
            -command [list ::viewer::app::guarded $command]
        pack $bar.$name -side left -padx 1 -pady 2
    }
}

proc ::viewer::tools::addButton {name} {
    variable registry
    set bar [::viewer::app::w toolbar]
    set button $bar.tool_$name
    ttk::radiobutton $button -text [dict get $registry($name) label] -value $name \
        -variable ::viewer::tools::chosen -style Toolbutton \
        -command [list ::viewer::app::guarded [list ::viewer::tools::select $name]]
    if {[winfo exists $bar.gap]} {
        pack $button -side left -padx 1 -pady 2 -before $bar.gap
    } else {
        pack $button -side left -padx 1 -pady 2
    }
}

proc ::viewer::tools::fillMenu {menu} {
    foreach name [names] {
        addMenuEntry $name $menu
    }
}

proc ::viewer::tools::addMenuEntry {name {menu ""}} {
    variable registry
    if {$menu eq ""} {
        set menu [::viewer::app::w menu].tools
    }
    $menu add radiobutton -label [dict get $registry($name) label] -value $name \
        -variable ::viewer::tools::chosen -accelerator [dict get $registry($name) key] \
        -command [list ::viewer::app::guarded [list ::viewer::tools::select $name]]
}

# ---------------------------------------------------------------------------
# The drag gesture that several tools share: from a press to a release, a
# dashed `shape` (rectangle, oval or line) follows the pointer; on release
# `done` is called with the two points x0 y0 x1 y1, pixel corners (`snap`
# corner) or pixel centres (centre). Returns the handlers for a tool's
# description.

proc ::viewer::tools::dragHandlers {shape done {snap corner}} {
    set at [expr {$snap eq "corner" ? "::viewer::view::cornerAt" : "::viewer::view::centreAt"}]
    dict create press [list ::viewer::tools::dragPress $at] \
        drag [list ::viewer::tools::dragMove $at $shape] \
        release [list ::viewer::tools::dragEnd $at $done]
}

proc ::viewer::tools::dragPress {at x y} {
    variable dragStart [$at $x $y]
}

proc ::viewer::tools::dragMove {at shape x y} {
    variable dragStart
    set c [::viewer::app::w canvas]
    $c delete rubber
    if {[info exists dragStart] && [llength $dragStart]} {
        set points [::viewer::view::toWindow [list {*}$dragStart {*}[$at $x $y]]]
        if {$shape eq "line"} {
            $c create line {*}$points -fill cyan -dash {4 2} -tags rubber
        } else {
            $c create $shape {*}$points -outline yellow -dash {4 2} -tags rubber
        }
    }
}

proc ::viewer::tools::dragEnd {at done x y} {
    variable dragStart
    [::viewer::app::w canvas] delete rubber
    if {![info exists dragStart] || ![llength $dragStart]} {
        return
    }
    set from $dragStart
    set dragStart {}
    uplevel #0 [list {*}$done {*}$from {*}[$at $x $y]]
}
