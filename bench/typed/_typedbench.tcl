# Helpers of the typed-image benchmarks (sourced, not run).

# Appends `height` rows of `rowBytes` pseudo-random bytes to `path`: every
# row a different window onto one random buffer of two rows.
proc randomRows {path rowBytes height {seed 2024}} {
    expr {srand($seed)}
    set values {}
    for {set i 0} {$i < 2 * $rowBytes} {incr i} {
        lappend values [expr {int(rand() * 256)}]
    }
    set buffer [binary format cu* $values]
    set f [open $path ab]
    for {set y 0} {$y < $height} {incr y} {
        set start [expr {($y * 7919) % $rowBytes}]
        puts -nonewline $f [string range $buffer $start [expr {$start + $rowBytes - 1}]]
    }
    close $f
}
