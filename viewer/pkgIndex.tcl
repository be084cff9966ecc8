# Tcl package index of the image viewer (scripts only; it loads the
# toolkit's packages itself).
package ifneeded viewer 1.0 [list source [file join $dir viewer.tcl]]
