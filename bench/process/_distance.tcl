# The toolkit's half of distance.py: the EDT of a mask, with one thread
# and with the default count; prints the two median seconds.
#     tclsh _distance.tcl mask.raw size
lassign $argv file size
set ::auto_path [linsert $::auto_path 0 [file normalize $::env(TOOLKIT_LIB_DIR)]]
package require process
set runs [expr {[info exists ::env(BENCH_RUNS)] ? $::env(BENCH_RUNS) : 5}]
set mask [typedimage create -file $file -format raw -width $size -height $size -type uint8]

proc median {script} {
    set times {}
    for {set i 0} {$i < $::runs} {incr i} {
        set start [clock microseconds]
        set out [uplevel #0 $script]
        lappend times [expr {([clock microseconds] - $start) / 1e6}]
        typedimage delete $out
    }
    return [lindex [lsort -real $times] [expr {[llength $times] / 2}]]
}
process threads 1
set one [median {process distance $mask}]
process threads 0
set all [median {process distance $mask}]
puts "$one $all"
