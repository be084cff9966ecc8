# sort: one key list with 4 dependent lists of 1,000,000 elements, in text
# and real mode, against the pure-Tcl idiom (lsort -indices on the keys,
# then lmap over each list).

source [file join [file dirname [info script]] .. common bench.tcl]
package require miscCmd

set n 1000000
expr {srand(42)}
set textKeys {}
set realKeys {}
for {set i 0} {$i < $n} {incr i} {
    set r [expr {rand()}]
    lappend realKeys [expr {$r * 1e6}]
    lappend textKeys [format k%08x [expr {int($r * 0xffffffff)}]]
}
foreach name {a b c d} {
    set base($name) [lmap x $realKeys { string range $x 0 5 }]
}

proc tclIdiom {keysVar mode} {
    upvar #0 $keysVar keys
    set order [lsort {*}$mode -indices $keys]
    set keys [lmap i $order { lindex $keys $i }]
    foreach name {a b c d} {
        upvar #0 $name list
        set list [lmap i $order { lindex $list $i }]
    }
}

set fresh {
    set k $::textKeysCopy
    foreach name {a b c d} { set $name $::base($name) }
}
foreach {mode keysName lsortMode sortFlag} {text textKeys -ascii {} real realKeys -real -real} {
    set group "sort $mode, 4 dependent lists of $n"
    set ::textKeysCopy [set $keysName]
    bench::case $group "lsort -indices + lmap" - [list tclIdiom k $lsortMode] -setup $fresh
    bench::case $group "sort" "lsort -indices + lmap" "sort $sortFlag k a b c d" -setup $fresh
}
bench::finish
