# The toolkit's half of bench/segment/segment.py: loads the image into a
# photo and times Otsu's level, the threshold, the particles and their
# shape table; prints the median seconds and the particle count.
#     wish8.6 _segment.tcl image.pgm

set libDir [expr {[info exists ::env(TOOLKIT_LIB_DIR)] ? $::env(TOOLKIT_LIB_DIR)
    : [file join [file dirname [info script]] .. .. build-bench lib]}]
set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]
package require areaCmd
wm withdraw .

set runs [expr {[info exists ::env(BENCH_RUNS)] ? $::env(BENCH_RUNS) : 5}]
image create photo blobs -file [lindex $argv 0]

proc pipeline {} {
    set level [region level blobs otsu]
    set mask [region threshold blobs [expr {int($level) + 1}] 255]
    set particles [region particles $mask]
    set table [region shape $particles]
    return [list $mask $particles $table]
}

set times {}
for {set i 0} {$i < $runs} {incr i} {
    set start [clock microseconds]
    lassign [pipeline] mask particles table
    lappend times [expr {([clock microseconds] - $start) / 1e6}]
    foreach p [list $mask {*}$particles] {
        region free $p
    }
}
set times [lsort -real $times]
puts "[lindex $times [expr {[llength $times] / 2}]] [llength $table]"
exit
