# What the batch runner gives recipes besides the packages: the ::batch
# namespace. Its workers source this file before the recipe; a script that
# runs a recipe by hand can source it too (share/imagetoolkit/batch-recipe.tcl
# when installed).

namespace eval ::batch {
    namespace export pages
}
# The number of pages (images) of a TIFF file, read from its chain of image
# directories without decoding any of them.
proc ::batch::pages {path} {
    set f [open $path rb]
    try {
        set size [file size $path]
        binary scan [read $f 16] a2 order
        switch -- $order {
            II { lassign {su iu wu} short long long8 }
            MM { lassign {Su Iu Wu} short long long8 }
            default {
                return -code error -errorcode {BATCH PAGES FORMAT} "\"$path\" is not a TIFF file"
            }
        }
        seek $f 2
        binary scan [read $f 2] $short magic
        switch -- $magic {
            42 { lassign [list $short $long 12 4] countType offsetType entry offsetAt }
            43 { lassign [list $long8 $long8 20 8] countType offsetType entry offsetAt }
            default {
                return -code error -errorcode {BATCH PAGES FORMAT} "\"$path\" is not a TIFF file"
            }
        }
        set countBytes [expr {$magic == 42 ? 2 : 8}]
        set offsetBytes [expr {$magic == 42 ? 4 : 8}]
        seek $f $offsetAt
        binary scan [read $f $offsetBytes] $offsetType next
        set pages 0
        set seen [dict create]
        while {$next != 0} {
            if {[dict exists $seen $next] || $next + $countBytes > $size} {
                return -code error -errorcode {BATCH PAGES CHAIN} \
                    "\"$path\": the chain of pages is broken after page $pages"
            }
            dict set seen $next 1
            incr pages
            seek $f $next
            binary scan [read $f $countBytes] $countType count
            seek $f [expr {$next + $countBytes + $count * $entry}]
            if {[binary scan [read $f $offsetBytes] $offsetType next] != 1} {
                return -code error -errorcode {BATCH PAGES CHAIN} \
                    "\"$path\": the chain of pages is broken after page $pages"
            }
        }
        return $pages
    } finally {
        close $f
    }
}
