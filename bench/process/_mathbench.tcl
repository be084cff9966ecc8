# The toolkit's half of bench/process/background.py and math.py: times one
# `process` command on a raw image in plain tclsh and prints the median
# seconds and the peak resident memory it added (KiB), measured after the
# input was read.
#     tclsh _mathbench.tcl FILE WIDTH HEIGHT TYPE THREADS RUNS WORDS...
# WORDS is the command after `process` with the input image written as %IMG%.

set libDir [expr {[info exists ::env(TOOLKIT_LIB_DIR)] ? $::env(TOOLKIT_LIB_DIR)
    : [file join [file dirname [info script]] .. .. build-bench lib]}]
set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]
package require process

proc peakKB {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $status -> kb
    return $kb
}

lassign $argv file width height type threads runs
set words [lrange $argv 6 end]
set img [typedimage create -file $file -format raw -width $width -height $height -type $type]
process threads $threads
set before [peakKB]
set times {}
for {set i 0} {$i < $runs} {incr i} {
    set start [clock microseconds]
    set out [process {*}[string map [list %IMG% $img] $words]]
    lappend times [expr {([clock microseconds] - $start) / 1e6}]
    typedimage delete $out
}
set times [lsort -real $times]
puts "[lindex $times [expr {[llength $times] / 2}]] [expr {[peakKB] - $before}]"
