# The toolkit's half of rank.py and morphology.py: reads a 2048 x 2048 raw
# image and times one `process` operation; prints the median seconds and
# the growth of peak memory (kB) during the first run, on one line.
#     tclsh _rank.tcl image.raw TYPE THREADS WORDS...

set libDir [expr {[info exists ::env(TOOLKIT_LIB_DIR)] ? $::env(TOOLKIT_LIB_DIR)
    : [file join [file dirname [info script]] .. .. build-bench lib]}]
set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]
package require process

lassign $argv file type threads
set words [lrange $argv 3 end]
set runs [expr {[info exists ::env(BENCH_RUNS)] ? $::env(BENCH_RUNS) : 5}]
process threads $threads
set img [typedimage create -file $file -format raw -width 2048 -height 2048 -type $type]

proc status {key} {
    set f [open /proc/self/status]
    try { regexp "$key:\\s+(\\d+)" [read $f] -> kB } finally { close $f }
    return $kB
}
catch {
    set f [open /proc/self/clear_refs w]
    puts -nonewline $f 5
    close $f
}
set before [status VmRSS]
set times {}
for {set i 0} {$i < $runs} {incr i} {
    set start [clock microseconds]
    set out [process [lindex $words 0] $img {*}[lrange $words 1 end]]
    lappend times [expr {([clock microseconds] - $start) / 1e6}]
    if {$i == 0} {
        set grown [expr {[status VmHWM] - $before}]
    }
    typedimage delete $out
}
puts "[lindex [lsort -real $times] [expr {$runs / 2}]] $grown"
