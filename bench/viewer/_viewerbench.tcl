# What the viewer benchmarks share: the bench helpers, the viewer started
# without its sample image in a window of the default size, its canvas, and
# the number of steps a step case takes the median of (BENCH_STEPS).
source [file join [file dirname [info script]] .. common bench.tcl]
set auto_path [linsert $auto_path 0 [file normalize [file join [file dirname [info script]] .. .. viewer]]]
package require viewer
viewer start -quiet 1
wm geometry . 1200x760+0+0
update
set canvas [viewer widget canvas]
set steps [expr {[info exists env(BENCH_STEPS)] ? $env(BENCH_STEPS) : 60}]
