# Typed images from multi-page TIFFs: a script's loop reading every page of
# a 300-page stack of 64 x 64 uint16 one by one (typedimage create -index),
# against tifffile's own per-page loop (imread(f, key=i), the reference),
# and page 0 and the last page of a 1000-page file against page 0 of a
# one-page file: a page read should cost what that page costs, not what
# counting or walking every page costs. Runs in tclsh or wish; tifffile
# writes the files and times its loop in /usr/bin/python3.

source [file join [file dirname [info script]] .. common bench.tcl]
package require typedImage

set stack [bench::tmpfile stack300.tif]
set long [bench::tmpfile stack1000.tif]
set single [bench::tmpfile single.tif]
set python {
import sys, time, statistics
import numpy as np, tifffile
stack, long, single, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
rng = np.random.default_rng(7)
for path, pages in ((stack, 300), (long, 1000), (single, 1)):
    with tifffile.TiffWriter(path) as writer:
        for _ in range(pages):
            writer.write(rng.integers(0, 65536, (64, 64), dtype=np.uint16),
                         photometric="minisblack", metadata=None)
times = []
for _ in range(runs):
    start = time.perf_counter()
    for i in range(300):
        tifffile.imread(stack, key=i)
    times.append(time.perf_counter() - start)
print(statistics.median(times))
}
set theirs [exec /usr/bin/python3 -c $python $stack $long $single $bench::runs]

set group "typed tiff pages 64x64 uint16"
set reference "tifffile imread(key=i), 300 pages"
puts [format "BENCH\t%s\t%s\t%.6f\t-" $group $reference $theirs]
bench::case $group "typedimage create -index i, 300 pages" $reference {
    for {set i 0} {$i < 300} {incr i} {
        typedimage create page -file $stack -format tiff -index $i
    }
    typedimage delete page
}

set group "typed tiff one page of 64x64 uint16"
set reference "page 0 of a 1-page file"
bench::case $group $reference - {
    typedimage create page -file $single -format tiff
}
bench::case $group "page 0 of a 1000-page file" $reference {
    typedimage create page -file $long -format tiff -index 0
}
bench::case $group "page 999 of a 1000-page file" $reference {
    typedimage create page -file $long -format tiff -index 999
}
typedimage delete page
bench::finish
