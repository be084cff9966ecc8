# Helpers shared by the tcltest files. run.tcl sources this file before each
# test file; child processes that need a helper source it again through
# $::testutil. Sourcing only defines procedures and variables, and tcltest
# is only called when a helper runs, so plain tclsh children can source it.

set ::testutil [file normalize [info script]]

# Files ---------------------------------------------------------------------

# A path in the test file's temporary directory (which run.tcl deletes).
proc tmpPath {name} {
    file join [::tcltest::configure -tmpdir] $name
}

# Writes a byte string to `path` unchanged and returns the path.
proc writeBytes {path bytes} {
    set f [open $path wb]
    try { puts -nonewline $f $bytes } finally { close $f }
    return $path
}

# Writes a byte string to the file `name` in the temporary directory and
# returns its path.
proc tmpFile {name bytes} {
    writeBytes [tmpPath $name] $bytes
}

# Deletes the scratch files a test file made in its temporary directory, so
# that tcltest's check for files left behind stays quiet; call it just before
# cleanupTests.
proc removeScratchFiles {} {
    file delete -force {*}[glob -nocomplain -directory [tcltest::temporaryDirectory] *]
}

# The bytes of a file, untranslated.
proc readBytes {path} {
    set f [open $path rb]
    try { read $f } finally { close $f }
}

# The shared library a loaded package came from, as its index names it.
proc packageLibrary {package} {
    lindex [package ifneeded $package [package present $package]] 1
}

# Memory --------------------------------------------------------------------

# Peak resident memory of this process (kB) since the peak was last reset.
proc peakKB {} {
    set f [open /proc/self/status]
    try { regexp {VmHWM:\s+(\d+)} [read $f] -> kB } finally { close $f }
    return $kB
}

# Lowers the peak to the present size, where the kernel allows it (a bound
# checked against peakKB then holds for what follows alone).
proc resetPeak {} {
    catch {
        set f [open /proc/self/clear_refs w]
        try { puts -nonewline $f 5 } finally { close $f }
    }
}

# Photos --------------------------------------------------------------------

# Every pixel of a photo as {r g b}: a list of rows, the top row first.
proc pixels {photo} {
    set rows {}
    for {set y 0} {$y < [image height $photo]} {incr y} {
        set row {}
        for {set x 0} {$x < [image width $photo]} {incr x} {
            lappend row [$photo get $x $y]
        }
        lappend rows $row
    }
    return $rows
}

# Largest difference of any sample between two photos of the same size, or
# "size" when the sizes differ.
proc maxDiff {a b} {
    if {[image width $a] != [image width $b] || [image height $a] != [image height $b]} {
        return size
    }
    set worst 0
    foreach rowA [$a data] rowB [$b data] {
        foreach pa $rowA pb $rowB {
            scan $pa #%2x%2x%2x r1 g1 b1
            scan $pb #%2x%2x%2x r2 g2 b2
            set worst [expr {max($worst, abs($r1 - $r2), abs($g1 - $g2), abs($b1 - $b2))}]
        }
    }
    return $worst
}

# Child processes and interpreters -----------------------------------------

# Standard error of a script run in a fresh wish with picFmt loaded and the
# formats registered by the commands in `formats`; the script sees `path`.
proc stderrOf {formats script {path {}}} {
    set child [list apply {{lib formats path script} {
        load $lib
        foreach register $formats {
            $register
        }
        catch $script
        exit
    }} [packageLibrary picFmt] $formats $path $script]
    set err [tmpPath stderr.txt]
    exec [info nameofexecutable] << $child 2> $err
    readBytes $err
}

# A new interpreter with Tk, so that packages load into it from nothing.
proc tkInterp {} {
    set child [interp create]
    load {} Tk $child
    return $child
}

# Regions -------------------------------------------------------------------

# Every region handle a test obtains goes through newRegion, so that
# freeRegions can free the live ones and a last test can check that none of
# ::allHandles is left alive.
set ::allHandles {}
set ::liveHandles {}
proc newRegion {args} {
    set handle [region {*}$args]
    lappend ::allHandles $handle
    lappend ::liveHandles $handle
    return $handle
}
proc freeRegions {} {
    foreach handle $::liveHandles {
        catch {region free $handle}
    }
    set ::liveHandles {}
}
