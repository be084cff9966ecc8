# The threshold tool on a 2000 x 2000 8-bit image of about 2,000 blobs: a
# step of the Low slider (range set, overlay rendered, window drawn)
# against a zoom step of the plain view on the same image, and "analyse
# particles" (regions, table with shape columns, outlines drawn) against
# the bare `region threshold`, `particles`, `shape` and one `measure stats`
# per particle that it is made of.
#
#     sh tests/with-xvfb.sh wish8.6 bench/viewer/threshold.tcl

source [file join [file dirname [info script]] _viewerbench.tcl]

set image [bench::tmpfile blobs.pgm]
exec /usr/bin/python3 -c {
import sys
import numpy as np
rng = np.random.default_rng(3)
side = 2000
yy, xx = np.mgrid[0:side, 0:side]
image = rng.normal(50, 12, (side, side))
for cx, cy, r in zip(rng.uniform(0, side, 2000), rng.uniform(0, side, 2000), rng.uniform(3, 15, 2000)):
    x0, x1 = int(max(cx - r, 0)), int(min(cx + r + 1, side))
    y0, y1 = int(max(cy - r, 0)), int(min(cy + r + 1, side))
    disc = (xx[y0:y1, x0:x1] + 0.5 - cx) ** 2 + (yy[y0:y1, x0:x1] + 0.5 - cy) ** 2 <= r * r
    image[y0:y1, x0:x1][disc] += 120
image = np.clip(np.rint(image), 0, 255).astype(np.uint8)
with open(sys.argv[1], "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (side, side))
    f.write(image.tobytes())
} $image
viewer open $image
update

# Steps are many and short: BENCH_STEPS of them (default 60) per case.
set bench::runs $steps
foreach zoom {fit 1} {
    if {$zoom eq "fit"} { viewer fit } else { viewer zoom 1 }
    update
    set x [expr {[winfo width $canvas] / 2}]
    set y [expr {[winfo height $canvas] / 2}]
    bench::case viewer_threshold view_step_$zoom - {
        viewer zoom [expr {[incr ::i] % 2 ? 1.01 : 0.99} * [viewer zoom]] $::x $::y
        update idletasks
    }
    viewer tool threshold
    update
    bench::case viewer_threshold slider_step_$zoom view_step_$zoom {
        viewer threshold range [expr {60 + [incr ::i] % 140}] 255
        update idletasks
    }
    viewer tool select
}
set bench::runs [expr {[info exists env(BENCH_RUNS)] ? $env(BENCH_RUNS) : 5}]

viewer threshold auto otsu
set low [lindex [viewer threshold range] 0]
bench::case viewer_threshold bare_commands - {
    set mask [region threshold [viewer photo] $::low 255]
    set particles [region particles $mask]
    region shape $particles -clip {2000 2000}
    foreach p $particles { measure stats [viewer photo] $p }
    foreach r [list $mask {*}$particles] { region free $r }
}
bench::case viewer_threshold analyse_particles bare_commands {
    viewer particles
    update idletasks
} -cleanup { viewer region clear }
puts "# particles: [llength [viewer particles]]"

bench::finish
