# Typed images: rendering a 4096 x 4096 16-bit grey image through a display
# window into a 4096 x 4096 photo, against Tk's own read of a 4096 x 4096
# binary PPM into a new photo (the reference). Into a new photo, most of
# either time is Tk growing the photo (allocating and clearing 64 MB).
# Needs Tk (run in wish).

source [file join [file dirname [info script]] .. common bench.tcl]
source [file join [file dirname [info script]] _typedbench.tcl]
package require typedImage

set size 4096

set ppm [bench::tmpfile tk.ppm]
set f [open $ppm wb]
puts -nonewline $f "P6\n$size $size\n255\n"
close $f
randomRows $ppm [expr {3 * $size}] $size

set raw [bench::tmpfile deep.raw]
randomRows $raw [expr {2 * $size}] $size
typedimage create deep -file $raw -format raw -type uint16 -width $size -height $size
file delete $raw

set group "typed render 4096x4096 uint16"
set reference "Tk ppm read 4096x4096"
bench::case $group $reference - {image create photo ppm -file $ppm} -cleanup {image delete ppm}
bench::case $group "render -window, new photo" $reference {deep render p -window {1000 60000}} \
    -setup {image create photo p} -cleanup {image delete p}
# What a viewer does on a change of window: the photo exists at its size.
image create photo kept -width $size -height $size
bench::case $group "render -window, existing photo" $reference \
    {deep render kept -window {1000 60000}}
image delete kept
bench::case $group "render -auto 0.01" $reference {deep render p -auto 0.01} \
    -setup {image create photo p} -cleanup {image delete p}
bench::case $group "render -lut viridis" $reference {deep render p -window {0 65535} -lut viridis} \
    -setup {image create photo p} -cleanup {image delete p}
bench::case $group "render -from, zoom 1.37 (viewer part)" $reference \
    {deep render p -from 1000 1000 2500 2000 -zoom 1.37 -window {0 65535}} \
    -setup {image create photo p} -cleanup {image delete p}
typedimage delete deep
file delete $ppm
bench::finish
