# Image viewer and measuring tool built on the toolkit's packages: starts the
# `viewer` package (the folder viewer/ beside this one, else an installed
# copy) with the command line.
#
#     wish demo/viewer.tcl ?FILE? ?--raw WIDTH HEIGHT CHANNELS? ?--screenshot PNG?
#
# See doc/viewer.md.

package require Tk
apply {{here} {
    set tree [file join $here .. viewer]
    if {[file exists [file join $tree pkgIndex.tcl]]} {
        set ::auto_path [linsert $::auto_path 0 [file normalize $tree]]
    }
}} [file dirname [file normalize [info script]]]
package require viewer
viewer main $argv
