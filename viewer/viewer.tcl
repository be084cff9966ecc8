# The image viewer and measuring tool, as a Tcl package:
#
#     package require viewer
#     viewer start                 ;# builds the window
#     viewer open scan.tif
#
# One script per concern, each with a namespace of its own under ::viewer
# that scripts should not reach into; the public commands are the `viewer`
# ensemble (api.tcl), documented in doc/viewer.md.
#
#   app.tcl      the window, its widgets (named once), menus, errors
#   source.tcl   the image source the view shows and measures (a photo or
#                a typed image through a display window)
#   view.tcl     zoom, pan, rendering of the visible part, coordinates
#   tools.tcl    the tool registry and the one event dispatcher
#   files.tcl    opening (format chosen by content), pages, saving
#   columns.tcl  the table's columns and rows (no Tk; copied into recipes)
#   regions.tcl  regions, their outlines, the table, selection, undo
#   plots.tcl    histogram and profile plots, CSV
#   display.tcl  the display range panel of typed images
#   record.tcl   the recorder: a recipe of the work, for batch runs
#   api.tcl      the `viewer` command
#   tools/*.tcl  one file per tool; each registers itself

package require Tk 8.6

namespace eval ::viewer {
    variable library [file dirname [file normalize [info script]]]
}

# The toolkit's packages come from $TOOLKIT_LIB_DIR, else from the build
# tree beside this folder, else from wherever an installed toolkit put them
# on the ordinary auto_path.
apply {{library} {
    set candidates [list [file join $library .. build lib]]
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
    package require viewerRender
    # Formats are registered once for the whole application.
    if {![info exists ::viewer::formatsRegistered]} {
        formatRaw
        formatTiff
        formatJpeg
        formatSgi
        set ::viewer::formatsRegistered 1
    }
}} $::viewer::library

foreach file {app source view tools files columns regions plots display record api} {
    source [file join $::viewer::library $file.tcl]
}
foreach file [lsort [glob -nocomplain -directory [file join $::viewer::library tools] *.tcl]] {
    source $file
}
unset file

package provide viewer 1.0
