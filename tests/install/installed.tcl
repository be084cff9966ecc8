# Loads every installed package in a fresh tclsh or wish and, in wish, reads
# a TIFF and an SGI file. Arguments: the installed Tcl package folder, the
# two files, then name, version, whether it needs Tk and the package whose
# library provides it, per package.
# Prints "ok" when every check passed.
lassign $argv tcldir tiffFile sgiFile
set tcldir [file normalize $tcldir]
foreach {name version needsTk library} [lrange $argv 3 end] {
    if {$needsTk && ![info exists tk_version]} {
        continue
    }
    set got [package require $name]
    if {$got ne $version} {
        error "package $name: version $got, expected $version"
    }
}
# Every library loaded must come from the installed folder.
foreach entry [info loaded] {
    set file [file normalize [lindex $entry 0]]
    if {$file ne "" && [string first $tcldir/ $file] != 0} {
        error "loaded from outside $tcldir: $file"
    }
}
if {[info exists tk_version]} {
    formatTiff
    formatSgi
    foreach {file expected} [list $tiffFile {16 32 48} $sgiFile {64 80 96}] {
        set p [image create photo -file $file]
        set size [list [image width $p] [image height $p]]
        set pixel [$p get 0 0]
        image delete $p
        if {$size ne {4 3} || $pixel ne $expected} {
            error "$file: size $size, pixel $pixel"
        }
    }
}
puts ok
exit 0
