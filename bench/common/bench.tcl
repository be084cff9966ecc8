# Helpers for Tcl benchmarks. A benchmark script sources this file and
# describes cases; each case prints one line that bench/common/report.py reads:
#     BENCH <group> <case> <median seconds> <reference case or ->
# Run counts: BENCH_RUNS in the environment (default 5).

namespace eval bench {
    variable runs [expr {[info exists ::env(BENCH_RUNS)] ? $::env(BENCH_RUNS) : 5}]
    variable libDir [expr {[info exists ::env(TOOLKIT_LIB_DIR)]
        ? $::env(TOOLKIT_LIB_DIR)
        : [file join [file dirname [info script]] .. .. build-bench lib]}]
    set ::auto_path [linsert $::auto_path 0 [file normalize $libDir]]
    variable tmpDir [file join [expr {[info exists ::env(TMPDIR)] ? $::env(TMPDIR) : "/tmp"}] \
            bench-[pid]]
    file mkdir $tmpDir
}

# Median wall time in seconds of `script`, evaluated at global level, with
# `setup` and `cleanup` run around each repetition and not timed.
proc bench::median {script {setup {}} {cleanup {}}} {
    variable runs
    set times {}
    for {set i 0} {$i < $runs} {incr i} {
        uplevel #0 $setup
        set start [clock microseconds]
        uplevel #0 $script
        lappend times [expr {([clock microseconds] - $start) / 1e6}]
        uplevel #0 $cleanup
    }
    set times [lsort -real $times]
    set n [llength $times]
    if {$n % 2} {
        return [lindex $times [expr {$n / 2}]]
    }
    return [expr {([lindex $times [expr {$n / 2 - 1}]] + [lindex $times [expr {$n / 2}]]) / 2.0}]
}

# bench::case group name reference script ?-setup s? ?-cleanup s?
# `reference` names the case of the same group that ratios are taken
# against; "-" marks the reference itself.
proc bench::case {group name reference script args} {
    set options [dict merge {-setup {} -cleanup {}} $args]
    set seconds [median $script [dict get $options -setup] [dict get $options -cleanup]]
    puts [format "BENCH\t%s\t%s\t%.6f\t%s" $group $name $seconds $reference]
    flush stdout
}

proc bench::tmpfile {name} {
    variable tmpDir
    return [file join $tmpDir $name]
}

proc bench::finish {} {
    variable tmpDir
    file delete -force $tmpDir
    exit 0
}
