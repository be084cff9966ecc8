# The toolkit's half of declump.py, timed two ways: the three steps
# (distance, h-maxima as labels, watershed of the negated distance inside
# the mask) and the one call `region particles -split 1`. Prints the two
# median seconds and the object counts of each.
#     tclsh _declump.tcl mask.raw inverse.raw size
# The negated distance inside the mask is the signed distance of the
# inverse mask (its background lies inside the mask), so that these steps
# need no arithmetic on images.
lassign $argv maskFile inverseFile size
set ::auto_path [linsert $::auto_path 0 [file normalize $::env(TOOLKIT_LIB_DIR)]]
package require process
set runs [expr {[info exists ::env(BENCH_RUNS)] ? $::env(BENCH_RUNS) : 5}]
set mask [typedimage create -file $maskFile -format raw -width $size -height $size -type uint8]
set inverse [typedimage create -file $inverseFile -format raw -width $size -height $size \
        -type uint8]

proc steps {} {
    global mask inverse
    set distance [process distance $mask]
    set markers [process maxima $distance -h 0.5 -output labels]
    set negated [process distance $inverse -signed 1]
    set labels [process watershed $negated -markers $markers -mask $mask -connectivity 8]
    typedimage delete $distance $negated $markers
    return $labels
}

proc labelCount {labels} {
    return [lindex [dict get [$labels info] range] 1]
}

proc median {script cleanup} {
    set times {}
    for {set i 0} {$i < $::runs} {incr i} {
        set start [clock microseconds]
        set out [uplevel #0 $script]
        lappend times [expr {([clock microseconds] - $start) / 1e6}]
        set ::count [uplevel #0 [list apply $cleanup $out]]
    }
    return [lindex [lsort -real $times] [expr {[llength $times] / 2}]]
}

set stepsTime [median steps {{labels} {
    set n [labelCount $labels]
    typedimage delete $labels
    return $n
}}]
set stepsCount $count
set whole [lindex [region particles $mask] 0]
set splitTime [median {region particles $whole -split 1} {{pieces} {
    foreach p $pieces {
        region free $p
    }
    return [llength $pieces]
}}]
puts "$stepsTime $splitTime $stepsCount $count"
