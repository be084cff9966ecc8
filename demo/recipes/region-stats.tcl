# Per-region statistics: the regions of a regions file, measured on every
# page of each file.
#
# The regions file holds one polygon per line, `x0 y0 x1 y1 ...` in image
# pixels: what the viewer's "Save regions" writes. It is `regions.txt`
# beside this recipe, or the file named by REGIONS in the environment:
#
#     REGIONS=wells.txt imagetoolkit batch demo/recipes/region-stats.tcl plate/ -o wells.csv
#
# One row per page and region: the region's number (its line among the
# polygons, from 1), the pixels counted (the part of the region inside the
# image), and the statistics of `measure stats` in the file's own units.
# Images with several channels give one value per channel in each cell.
package require typedImage
package require measureCmd

set regionsFile [expr {[info exists env(REGIONS)] ? $env(REGIONS)
                        : [file join [file dirname [info script]] regions.txt]}]

# The regions are read and built once per worker, then used for every file.
proc setup {} {
    global regions regionsFile
    set path $regionsFile
    set f [open $path r]
    set lines [split [read $f] \n]
    close $f
    set regions {}
    foreach line $lines {
        if {[string trim $line] ne ""} {
            lappend regions [region fromPolygon $line]
        }
    }
    if {![llength $regions]} {
        error "no region in \"$path\""
    }
}

proc analyse {path} {
    global regions
    set rows {}
    for {set page 0} {$page < [batch::pages $path]} {incr page} {
        set image [typedimage create -file $path -format tiff -index $page]
        try {
            set number 0
            foreach region $regions {
                set stats [measure stats $image $region]
                lassign [dict get $stats centroid] cx cy
                lappend rows [dict create page $page region [incr number] \
                    area [dict get $stats count] mean [dict get $stats mean] \
                    stddev [dict get $stats stddev] min [dict get $stats min] \
                    max [dict get $stats max] intden [dict get $stats sum] \
                    centroidX $cx centroidY $cy perimeter [dict get $stats perimeter]]
            }
        } finally {
            typedimage delete $image
        }
    }
    return $rows
}
