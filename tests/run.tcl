# Runs one tcltest file and exits non-zero if any test failed, or if the file
# left images, channels, regions or typed images behind. Used by CTest for tclsh and wish alike:
#     tclsh run.tcl FILE.test ?tcltest options?
# The libraries are found through TOOLKIT_LIB_DIR (build/lib by default).
# The helpers the test files share (testutil.tcl) are sourced first.

package require tcltest 2.5

set testFile [file normalize [lindex $argv 0]]
set options [lrange $argv 1 end]
set argv {}
set argc 0

if {[info exists env(TOOLKIT_LIB_DIR)]} {
    set libDir $env(TOOLKIT_LIB_DIR)
} else {
    set libDir [file join [file dirname [info script]] .. build lib]
}
set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]

set tmpDir [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] \
        toolkit-[pid]-[file rootname [file tail $testFile]]]
file mkdir $tmpDir
tcltest::configure -testdir [file dirname $testFile] -tmpdir $tmpDir {*}$options

set failed 0
proc ::tcltest::cleanupTestsHook {} {
    incr ::failed $::tcltest::numTests(Failed)
}

proc LiveResources {} {
    # The standard channels come into being on first use.
    set live [lsort [lsearch -all -inline -not -regexp [file channels] {^std(in|out|err)$}]]
    if {[info commands image] ne ""} {
        # Tk's own library creates its dialog icons on first use.
        lappend live {*}[lsort [lsearch -all -inline -not -glob [image names] ::tk::*]]
    }
    # Regions belong to the process, typed images to this interpreter.
    if {[info commands region] ne ""} {
        lappend live {*}[lmap handle [region handles] {string cat region: $handle}]
    }
    if {[info commands typedimage] ne ""} {
        lappend live {*}[lmap name [typedimage names] {string cat typedimage: $name}]
    }
    return $live
}

# Reports what the test file left behind and exits with the combined
# status. tcltest itself calls exit at the end of cleanupTests under Tk, so
# exit is routed through here.
proc Finish {code} {
    global before failed testFile tmpDir
    set leftOver {}
    foreach resource [LiveResources] {
        if {$resource ni $before} {
            lappend leftOver $resource
        }
    }
    if {[llength $leftOver]} {
        puts stderr "[file tail $testFile] left behind: $leftOver"
        set failed 1
    }
    file delete -force $tmpDir
    ::RealExit [expr {($failed || $code) ? 1 : 0}]
}
rename ::exit ::RealExit
proc ::exit {{code 0}} { Finish $code }

set before [LiveResources]
if {[catch {
    uplevel #0 [list source [file join [file dirname [info script]] testutil.tcl]]
    uplevel #0 [list source $testFile]
} message]} {
    puts stderr "error in $testFile: $::errorInfo"
    set failed 1
}
Finish 0
