# The measurement table's columns and how a region's numbers fill them,
# as pure procedures of their inputs (no Tk, no viewer state): the table
# (regions.tcl) calls them, and the recorder (record.tcl) copies them into
# the recipes it writes, so that a recipe replayed in plain tclsh computes
# every cell with the very expressions the window used.

namespace eval ::viewer::columns {}

# The columns: region, area, perimeter, then mean, standard deviation,
# minimum and maximum per channel, centroid, bounding box and integrated
# density (sum of values times a pixel's area) per channel; with `shapes`,
# the ellipse, Feret and shape factors. `channels` are the channel names
# ({{}}: one unnamed grey channel), `unit` the unit of length.
proc ::viewer::columns::header {channels unit shapes} {
    set header [list region "area ($unit\u00b2)" "perimeter ($unit)"]
    foreach statistic {mean sd min max} {
        foreach channel $channels {
            lappend header [string trim "$statistic $channel"]
        }
    }
    foreach name {{centroid x} {centroid y} {bbox x} {bbox y} {bbox width} {bbox height}} {
        lappend header "$name ($unit)"
    }
    foreach channel $channels {
        lappend header [string trim "intden $channel"]
    }
    if {$shapes} {
        lappend header "major ($unit)" "minor ($unit)" "angle (\u00b0)" "feret ($unit)" \
            "feret min ($unit)" "feret angle (\u00b0)" circularity solidity
    }
    return $header
}

# A region's numbers in the order of `header`: `stats` from `measure stats`
# (its first `n` channels are shown), `shape` a row of `region shape` or
# empty; lengths in units of `pixelSize`. With the shape columns the
# perimeter is the shape table's, of the part inside the image. Statistics
# of a region with no pixel in the image are empty.
proc ::viewer::columns::row {name stats shape n pixelSize} {
    set last [expr {$n - 1}]
    set count [dict get $stats count]
    set perimeter [expr {$shape eq "" ? [dict get $stats perimeter] : [lindex $shape 1]}]
    set row [list $name [expr {$count * $pixelSize ** 2}] [expr {$perimeter * $pixelSize}]]
    foreach key {mean stddev min max} {
        set values [lrange [dict get $stats $key] 0 $last]
        if {![llength $values]} {
            set values [lrepeat $n ""]
        }
        lappend row {*}$values
    }
    if {$count == 0} {
        lappend row {*}[lrepeat 6 ""] {*}[lrepeat $n ""]
        if {$shape ne ""} {
            lappend row {*}[lrepeat 8 ""]
        }
        return $row
    }
    foreach v [dict get $stats centroid] {
        lappend row [expr {$v * $pixelSize}]
    }
    foreach v [dict get $stats bbox] {
        lappend row [expr {$v * $pixelSize}]
    }
    foreach sum [lrange [dict get $stats sum] 0 $last] {
        lappend row [expr {$sum * $pixelSize ** 2}]
    }
    if {$shape ne ""} {
        lassign [lrange $shape 8 15] major minor orientation feretMax feretMin feretAngle \
            circularity solidity
        lappend row [expr {$major * $pixelSize}] [expr {$minor * $pixelSize}] $orientation \
            [expr {$feretMax * $pixelSize}] [expr {$feretMin * $pixelSize}] $feretAngle \
            $circularity $solidity
    }
    return $row
}
