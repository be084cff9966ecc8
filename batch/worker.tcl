# The worker of `imagetoolkit batch`: tclsh batch-worker.tcl RECIPE
#
# Loads the recipe once, runs its `setup`, then answers one request per file
# until its input ends. A request on standard input is "<length>\n" and the
# file's path in UTF-8. Replies go to descriptor 3 as "<length>\n" and a
# Tcl list in UTF-8 of that many bytes: {ready}; {failed MESSAGE ERRORCODE}
# (the recipe did not load); {rows ROWS} (the list of dicts analyse
# returned); {error MESSAGE ERRORCODE}. Standard output is the runner's standard
# error, so what a recipe prints never mixes with the replies.

namespace eval ::batch::worker {
    variable replies
}
source [file join [file dirname [info script]] batch-recipe.tcl]

# Sends one reply: a Tcl list, in UTF-8, after its length in bytes. Its
# string is made by Tcl's list code in one pass, however many rows it holds.
proc ::batch::worker::reply {args} {
    variable replies
    set bytes [encoding convertto utf-8 $args]
    puts -nonewline $replies "[string length $bytes]\n"
    puts -nonewline $replies $bytes
    flush $replies
}

# The rows, or an error when the result is not a list of dicts.
proc ::batch::worker::checkRows {rows} {
    if {[catch {llength $rows}]} {
        return -code error -errorcode {BATCH ROWS} \
            "analyse must return a list of rows (dicts), not \"[string range $rows 0 80]\""
    }
    foreach row $rows {
        if {[catch {dict size $row}]} {
            return -code error -errorcode {BATCH ROWS} \
                "analyse must return a list of rows (dicts); this row is not a dict: \"[string range $row 0 80]\""
        }
    }
    return $rows
}

proc ::batch::worker::loadRecipe {recipe} {
    if {[catch {uplevel #0 [list source -encoding utf-8 $recipe]} message options]} {
        set where ""
        regexp {\(file "[^"]*" line (\d+)\)} [dict get $options -errorinfo] -> where
        return -code error "recipe \"$recipe\" does not load[expr {$where eq "" ? "" : " (line $where)"}]: $message"
    }
    if {[info procs ::analyse] eq "" || [llength [info args ::analyse]] != 1} {
        return -code error "recipe \"$recipe\" defines no proc analyse {path} (one argument)"
    }
    # Several workers share the cores: the kernels' threads divide them.
    # The setting belongs to the library behind region, measure, typedimage
    # and process (region particles -split uses the kernels too), so any of
    # its packages counts.
    if {[info exists ::env(IMAGETOOLKIT_THREADS)]
            && [llength [info commands ::region]] + [llength [info commands ::typedimage]]
               + [llength [info commands ::process]] > 0} {
        catch {
            package require process
            ::process threads $::env(IMAGETOOLKIT_THREADS)
        }
    }
    if {[info procs ::setup] ne "" && [catch {uplevel #0 setup} message]} {
        return -code error "recipe \"$recipe\": setup failed: $message"
    }
}

proc ::batch::worker::typedImages {} {
    expr {[info commands ::typedimage] eq "" ? {} : [::typedimage names]}
}

# One file: the recipe's rows, or its error. Typed images the recipe left
# behind are deleted, so that a long run does not grow.
proc ::batch::worker::analyse {path} {
    set before [typedImages]
    set code [catch {uplevel #0 [list analyse $path]} result options]
    foreach name [typedImages] {
        if {$name ni $before} {
            catch {::typedimage delete $name}
        }
    }
    if {$code == 1} {
        reply error $result [dict get $options -errorcode]
    } elseif {$code == 0 || $code == 2} {
        if {[catch {checkRows $result} message options]} {
            reply error $message [dict get $options -errorcode]
        } else {
            reply rows $result
        }
    } else {
        reply error "analyse ended with break or continue" {BATCH ROWS}
    }
}

proc ::batch::worker::main {recipe} {
    variable replies
    set replies [open /dev/fd/3 w]
    fconfigure $replies -translation binary -buffering full -buffersize 1048576
    fconfigure stdin -translation binary -buffering full
    if {[catch {loadRecipe $recipe} message options]} {
        reply failed $message [dict get $options -errorcode]
        exit 1
    }
    reply ready
    while {[gets stdin length] >= 0} {
        analyse [encoding convertfrom utf-8 [read stdin $length]]
    }
    exit 0
}

if {[info exists ::env(TOOLKIT_LIB_DIR)]} {
    set ::auto_path [linsert $::auto_path 0 $::env(TOOLKIT_LIB_DIR)]
}
::batch::worker::main [lindex $argv 0]
