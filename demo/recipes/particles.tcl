# Threshold -> split -> particles -> shape and intensity table.
#
# Every page of each file is thresholded at its Otsu level (the brighter
# pixels are the objects), the objects are cut into particles, and each
# particle gives one row: the page, its shape (the columns of `region
# shape`) and the statistics of its pixels in the file's own units.
#
#     imagetoolkit batch demo/recipes/particles.tcl data/ -o particles.csv
#
# Settings: the smallest particle kept, in pixels (MINAREA in the
# environment overrides it), whether touching particles are split at their
# necks (SPLIT=0 turns it off), and whether particles touching the image's
# edge are dropped.
package require typedImage
package require areaCmd
package require measureCmd

set minArea [expr {[info exists env(MINAREA)] ? $env(MINAREA) : 10}]
set split [expr {[info exists env(SPLIT)] ? $env(SPLIT) : 1}]
set dropEdges 0

proc analyse {path} {
    set rows {}
    for {set page 0} {$page < [batch::pages $path]} {incr page} {
        set image [typedimage create -file $path -format tiff -index $page]
        try {
            lappend rows {*}[particleRows $image $page]
        } finally {
            typedimage delete $image
        }
    }
    return $rows
}

proc particleRows {image page} {
    global minArea split dropEdges
    set level [region level $image otsu]
    if {$level eq ""} {
        return {}  ;# no pixel at all
    }
    set mask [region threshold $image [objectsAbove $image $level] [typeMaximum $image]]
    set options [list -minarea $minArea -fill 1 -split $split]
    if {$dropEdges} {
        lappend options -exclude [list [$image cget -width] [$image cget -height]]
    }
    try {
        set particles [region particles $mask {*}$options]
    } finally {
        region free $mask
    }
    try {
        set table [region shape $particles -header 1]
        set columns [lindex $table 0]
        set rows {}
        foreach particle $particles shape [lrange $table 1 end] {
            set stats [measure stats $image $particle]
            set row [dict create page $page]
            foreach column $columns value $shape {
                dict set row $column $value
            }
            foreach key {mean stddev min max sum} {
                dict set row $key [lindex [dict get $stats $key] 0]
            }
            lappend rows $row
        }
        return $rows
    } finally {
        foreach particle $particles {
            region free $particle
        }
    }
}

# The lowest value above an Otsu level: the next integer for integer
# samples, the next representable step for floats.
proc objectsAbove {image level} {
    if {[string match float* [$image cget -type]]} {
        return [expr {$level + abs($level) * 1e-7 + 1e-30}]
    }
    return [expr {int(floor($level)) + 1}]
}

proc typeMaximum {image} {
    switch -- [$image cget -type] {
        uint8 { return 255 }
        int8 { return 127 }
        uint16 { return 65535 }
        int16 { return 32767 }
        uint32 { return 4294967295 }
        int32 { return 2147483647 }
        default { return 1e308 }
    }
}
