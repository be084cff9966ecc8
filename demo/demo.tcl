# Demo of the toolkit's packages in wish: raw images read into photos, a
# change log fed by image_notify, and lists reordered by sort.
#     wish demo/demo.tcl ?--screenshot FILE.png?
# With --screenshot the window is captured once drawn and the demo exits.

set here [file dirname [file normalize [info script]]]
set libDir [expr {[info exists env(TOOLKIT_LIB_DIR)]
    ? $env(TOOLKIT_LIB_DIR) : [file join $here .. build lib]}]
set auto_path [linsert $auto_path 0 [file normalize $libDir]]
package require picFmt
package require miscCmd
formatRaw

set screenshot ""
if {[set i [lsearch -exact $argv --screenshot]] >= 0} {
    set screenshot [lindex $argv [expr {$i + 1}]]
}

# Writes a width x height raw image of `channels` samples per pixel whose
# samples are computed by `sample` (a lambda of x, y and the channel).
proc writeRaw {path width height channels sample} {
    set rows {}
    for {set y 0} {$y < $height} {incr y} {
        set row {}
        for {set x 0} {$x < $width} {incr x} {
            for {set c 0} {$c < $channels} {incr c} {
                lappend row [expr {[apply $sample $x $y $c] & 255}]
            }
        }
        lappend rows [binary format cu* $row]
    }
    set f [open $path wb]
    puts -nonewline $f [join $rows ""]
    close $f
}

set tmp [file join [expr {[info exists env(TMPDIR)] ? $env(TMPDIR) : "/tmp"}] demo-[pid]]
file mkdir $tmp
set colourFile [file join $tmp colour.raw]
set greyFile [file join $tmp grey.raw]
writeRaw $colourFile 192 128 3 {{x y c} {
    expr {$c == 0 ? $x * 255 / 191 : $c == 1 ? $y * 2 : max(0, 255 - $x - $y)}
}}
writeRaw $greyFile 192 128 1 {{x y c} {
    expr {int(128 + 127 * sin($x / 12.0) * cos($y / 12.0))}
}}

wm title . "Image toolkit demo"
ttk::frame .images
ttk::labelframe .images.colour -text "raw 192 128 3"
ttk::labelframe .images.grey -text "raw 192 128 1"
image create photo colour
image create photo grey
ttk::label .images.colour.l -image colour
ttk::label .images.grey.l -image grey
pack .images.colour.l .images.grey.l
pack .images.colour .images.grey -side left -padx 6 -pady 6

ttk::labelframe .log -text "image_notify: changed areas (x y width height)"
listbox .log.list -height 6 -width 60
pack .log.list -fill both -expand 1
image_notify colour .images.colour.l {apply {{x y w h} {
    .log.list insert end "colour: $x $y $w $h"
}}}
image_notify grey .images.grey.l {apply {{x y w h} {
    .log.list insert end "grey: $x $y $w $h"
}}}

colour read $colourFile -format {raw 192 128 3}
grey read $greyFile -format {raw 192 128 1}
colour put #ffffff -to 90 60 102 68

ttk::labelframe .sorted -text "sort"
text .sorted.t -height 8 -width 78 -wrap none -font TkFixedFont
pack .sorted.t -fill both -expand 1
set names {pear apple fig banana cherry}
set weights {180 150 40 120 8}
set prices {2.10 0.95 3.40 0.30 5.75}
.sorted.t insert end "keys:     $names\nweights:  $weights\nprices:   $prices\n"
sort names weights prices
.sorted.t insert end "sort names weights prices\n  -> $names | $weights | $prices\n"
sort -real weights names prices
.sorted.t insert end "sort -real weights names prices\n  -> $weights | $names | $prices\n"

pack .images .log .sorted -fill x -padx 6 -pady 4
file delete -force $tmp

if {$screenshot ne ""} {
    update
    after 300
    update
    exec import -window [winfo id .] $screenshot
    exit 0
}
