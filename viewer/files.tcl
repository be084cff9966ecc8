# Opening and saving. The format of a file is chosen from its first bytes;
# the extension only decides between formats the bytes cannot tell apart
# (a headerless raw file's channels). A raw file needs its layout (width,
# height, channels, and optionally sample type, byte order and header
# bytes): asked for, with a proposal that fits the file's size. Files whose
# samples a photo cannot hold (TIFF of more than 8 bits or of signed or
# float samples, 16-bit SGI, raw of a wider sample type) open as typed
# images, shown through a display window (source.tcl, display.tcl).

namespace eval ::viewer::files {
    variable current {}          ;# dict of the file shown: path format size page pages
    variable layout {}           ;# the raw layout last used
    variable bandPixels 8000000  ;# larger images load in bands of about this many pixels
    variable rawExtensions {.raw .bin .gray .grey .rgb .rgba .bw .data .dat}
}

proc ::viewer::files::fail {code message} {
    return -code error -level 2 -errorcode [list VIEWER {*}$code] $message
}

# The format that reads a file, from its first bytes: tiff, jpeg, sgi, png,
# gif, ppm, or raw when no signature matches.
proc ::viewer::files::sniff {path} {
    set f [::open $path rb]
    try {
        set head [read $f 16]
    } finally {
        close $f
    }
    binary scan $head H* hex
    foreach {pattern format} {
        ^01da sgi
        ^49492a00 tiff ^4d4d002a tiff ^49492b00 tiff ^4d4d002b tiff
        ^ffd8ff jpeg
        ^89504e470d0a1a0a png
        ^474946383[79]61 gif
        ^50(35|36) ppm
    } {
        if {[regexp $pattern $hex]} {
            return $format
        }
    }
    return raw
}

# Channels a raw file's name suggests.
proc ::viewer::files::rawChannels {path} {
    switch -- [string tolower [file extension $path]] {
        .rgb { return 3 }
        .rgba { return 4 }
        .gray - .grey - .bw { return 1 }
        default { return 0 }
    }
}

# A layout {width height channels} that uses every byte of a raw file of
# `bytes` bytes: the remembered layout if it fits, else the channels the
# name suggests (or 3, then 1, then 4) and the most nearly square width and
# height. Empty when nothing fits.
proc ::viewer::files::proposeLayout {path bytes} {
    variable layout
    if {[llength $layout] >= 3} {
        lassign [fullLayout $layout] w h c type order offset
        if {$w * $h * $c * [sampleBytes $type] + $offset == $bytes} {
            return $layout
        }
    }
    set hinted [rawChannels $path]
    set candidates [expr {$hinted ? [list $hinted] : {3 1 4}}]
    foreach channels $candidates {
        if {$bytes == 0 || $bytes % $channels} {
            continue
        }
        set pixels [expr {$bytes / $channels}]
        for {set h [expr {int(sqrt($pixels))}]} {$h >= 1} {incr h -1} {
            if {$pixels % $h == 0} {
                set w [expr {$pixels / $h}]
                # A prime count gives one long row; keep looking at the
                # next candidate before settling for that.
                if {$h > 1 || $channels == [lindex $candidates end]} {
                    return [list $w $h $channels]
                }
                break
            }
        }
    }
    return {}
}

# A raw layout with its defaults: width height channels type byteorder offset.
proc ::viewer::files::fullLayout {dims} {
    lassign $dims width height channels type order offset
    foreach {name default} {type uint8 order little offset 0} {
        if {[set $name] eq ""} {
            set $name $default
        }
    }
    list $width $height $channels $type $order $offset
}

proc ::viewer::files::sampleBytes {type} {
    dict get {uint8 1 int8 1 uint16 2 int16 2 uint32 4 int32 4 float32 4 float64 8} $type
}

proc ::viewer::files::checkLayout {dims} {
    if {[llength $dims] < 3 || [llength $dims] > 6} {
        fail {LAYOUT BAD} "bad raw layout \"$dims\": width, height and channels must be positive integers"
    }
    lassign [fullLayout $dims] - - - type order offset
    if {$type ni {uint8 int8 uint16 int16 uint32 int32 float32 float64}} {
        fail {LAYOUT TYPE} "bad sample type \"$type\": must be uint8, int8, uint16, int16,\
            uint32, int32, float32 or float64"
    }
    if {$order ni {little big}} {
        fail {LAYOUT BYTEORDER} "bad byte order \"$order\": must be little or big"
    }
    if {![string is integer -strict $offset] || $offset < 0} {
        fail {LAYOUT BAD} "bad header size \"$offset\": must be an integer of at least 0"
    }
    foreach value [lrange $dims 0 2] {
        if {![string is integer -strict $value] || $value < 1} {
            fail {LAYOUT BAD} "bad raw layout \"$dims\": width, height and channels must be positive integers"
        }
    }
    lassign $dims width height channels
    if {$channels > 4} {
        fail {LAYOUT BAD} "bad raw layout \"$dims\": a raw file has 1 to 4 channels"
    }
}

proc ::viewer::files::askLayout {path} {
    set bytes [file size $path]
    set proposal [proposeLayout $path $bytes]
    if {![llength $proposal]} {
        set proposal [list [expr {max(1, $bytes)}] 1 1]
    }
    lassign [fullLayout $proposal] width height channels type order offset
    ::viewer::app::askValues "Raw image layout" \
        [list [list Width $width] [list Height $height] [list Channels $channels] \
            [list "Sample type" $type] [list "Byte order" $order] [list "Header bytes" $offset]] \
        "\"[file tail $path]\" has no header the viewer knows ($bytes bytes). Read it as raw\
         samples, row by row, with this layout (sample types: uint8, int8, uint16, int16,\
         uint32, int32, float32, float64; byte order little or big):"
}

# Opens `path`: the format is found from the file's first bytes; `-layout
# {w h c ?type? ?byteorder? ?offset?}` reads it as raw in any case, and a raw file without a layout is
# asked for one (an error when the viewer runs quiet). `-page n` opens page
# n (from 0) of a multi-page TIFF.
proc ::viewer::files::open {path args} {
    variable layout
    set options [dict merge {-layout {} -page 0} $args]
    foreach key [dict keys $options] {
        if {$key ni {-layout -page}} {
            fail {USAGE} "bad option \"$key\": must be -layout or -page"
        }
    }
    set path [file normalize $path]
    if {![file isfile $path]} {
        fail {OPEN FILE} "couldn't open \"$path\": no such file"
    }
    set dims [dict get $options -layout]
    set format [expr {[llength $dims] ? "raw" : [sniff $path]}]
    if {$format eq "raw"} {
        if {![llength $dims]} {
            if {$::viewer::app::quiet} {
                set proposal [proposeLayout $path [file size $path]]
                fail {LAYOUT NEEDED} "\"[file tail $path]\" has no header the viewer knows: give its\
                    layout (width height channels)[expr {[llength $proposal] ? ", perhaps [join $proposal { x }]" : ""}]"
            }
            set dims [askLayout $path]
            if {![llength $dims]} {
                return 0
            }
        }
        checkLayout $dims
        lassign [fullLayout $dims] width height channels type order offset
        set need [expr {wide($width) * $height * $channels * [sampleBytes $type]}]
        if {$need + $offset > [file size $path]} {
            fail {LAYOUT SIZE} "\"[file tail $path]\" holds [file size $path] bytes, too few for\
                $width x $height x $channels[expr {$type eq "uint8" ? "" : " $type"}]\
                ([expr {$offset ? "$offset + " : ""}]$need bytes)"
        }
        set layout $dims
        set typed [expr {$type ne "uint8" || $offset > 0}]
        set file [dict create path $path format [list raw {*}[lrange $dims 0 2]] \
            size [lrange $dims 0 1] pages 1 typed $typed]
        if {$typed} {
            dict set file format [list raw {*}[fullLayout $dims]]
        }
    } elseif {[wantsTyped $path $format]} {
        set pages [expr {$format eq "tiff" ? [countTypedPages $path] : 1}]
        set file [dict create path $path format $format size {} pages $pages typed 1]
    } elseif {$format in {tiff sgi}} {
        set size [probeSize $path $format]
        set pages [expr {$format eq "tiff" ? [countPages $path] : 1}]
        set file [dict create path $path format $format size $size pages $pages typed 0]
    } else {
        set file [dict create path $path format $format size {} pages 1 typed 0]
    }
    dict set file page [dict get $options -page]
    show $file
}

# Reads the page named by `file` into a fresh photo and shows it; a failed
# read leaves the shown image as it was.
proc ::viewer::files::show {file} {
    variable current
    set page [dict get $file page]
    if {![string is integer -strict $page] || $page < 0 || $page >= [dict get $file pages]} {
        fail {PAGE RANGE} "no page \"$page\" in \"[file tail [dict get $file path]]\": it has\
            [dict get $file pages] page[expr {[dict get $file pages] == 1 ? "" : "s"}] (from 0)"
    }
    set format [formatOf $file]
    if {[dict get $file typed]} {
        ::viewer::app::say "loading [file tail [dict get $file path]]"
        ::viewer::app::busy {
            set fresh [readTyped $file]
        }
    } else {
        if {$page > 0} {
            dict set file size [probeSize [dict get $file path] $format]
        }
        set fresh [::viewer::source::newPhoto]
        try {
            ::viewer::app::busy {
                readInBands $fresh [dict get $file path] $format [dict get $file size]
            }
        } on error {message options} {
            image delete $fresh
            ::viewer::app::say ""
            return -options $options $message
        }
    }
    # Another page of the file shown keeps its display window.
    set otherPage [expr {[dict exists $current path] && [dict get $current path] eq
        [dict get $file path] && [dict get $current page] != $page}]
    set current $file
    ::viewer::source::adopt $fresh $otherPage
    set title "Image viewer - [file tail [dict get $file path]]"
    if {[dict get $file pages] > 1} {
        append title "  (page [expr {$page + 1}] of [dict get $file pages])"
    }
    wm title . $title
    set description "[::viewer::source::width] x [::viewer::source::height]"
    if {[dict get $file typed]} {
        append description ", [$fresh cget -channels] x [$fresh cget -type]"
    }
    ::viewer::app::say "[file tail [dict get $file path]]: $description"
    return 1
}

# Whether a TIFF or SGI file holds samples a photo cannot show faithfully:
# more than 8 bits, signed or float (TIFF, asked of the typed reader for one
# pixel), or 2 bytes per sample (SGI). A TIFF the typed reader refuses goes
# to the photo reader.
proc ::viewer::files::wantsTyped {path format} {
    switch -- $format {
        tiff {
            if {[catch {typedimage create -file $path -format tiff -from 0 0 1 1} probe]} {
                return 0
            }
            set type [$probe cget -type]
            typedimage delete $probe
            return [expr {$type ne "uint8"}]
        }
        sgi {
            set f [::open $path rb]
            try {
                binary scan [read $f 4] @3c bytesPerSample
            } finally {
                close $f
            }
            return [expr {[info exists bytesPerSample] && $bytesPerSample == 2}]
        }
    }
    return 0
}

# Pages of a TIFF the typed reader takes: page N exists when its first
# pixel can be read.
proc ::viewer::files::countTypedPages {path} {
    set pages 1
    while {$pages < 100000 && ![catch {
        typedimage create -file $path -format tiff -index $pages -from 0 0 1 1
    } probe]} {
        typedimage delete $probe
        incr pages
    }
    return $pages
}

# The page named by `file` as a new typed image (for the source, or for
# measuring a stack). A failure names the file in the reader's words.
proc ::viewer::files::readTyped {file {name ""}} {
    set path [dict get $file path]
    lassign [dict get $file format] format width height channels type order offset
    switch -- $format {
        tiff { set options [list -index [dict get $file page]] }
        raw {
            set options [list -width $width -height $height -channels $channels -type $type \
                -byteorder $order -offset $offset]
        }
        default { set options {} }
    }
    set options [list -file $path -format $format {*}$options]
    if {[catch {
        if {$name eq ""} {
            ::viewer::source::newTyped {*}$options
        } else {
            typedimage create $name {*}$options
        }
    } result details]} {
        if {![string match *[file tail $path]* $result]} {
            set result "error reading \"[file tail $path]\": $result"
        }
        return -code error -errorcode [dict get $details -errorcode] $result
    }
    return $result
}

# Page `page` of the file shown as a new image to measure (a photo or a
# typed image, as the file is shown); `discard` deletes it.
proc ::viewer::files::readPage {page} {
    variable current
    set file $current
    dict set file page $page
    if {[dict get $file typed]} {
        return [readTyped $file ::viewer::stackPage]
    }
    set photo [image create photo]
    if {[catch {readWrapped $photo [dict get $file path] [formatOf $file]} message details]} {
        image delete $photo
        return -options $details $message
    }
    return $photo
}

proc ::viewer::files::discard {name} {
    ::viewer::source::discard $name
}

# The -format word for a file's page.
proc ::viewer::files::formatOf {file} {
    set format [dict get $file format]
    if {$format eq "tiff"} {
        return [list tiff -index [dict get $file page]]
    }
    return $format
}

proc ::viewer::files::current {} {
    variable current
    return $current
}

# Width and height of the image `format` reads from the file, found without
# decoding it: Tk refuses a -from area reaching beyond the image before the
# format reads anything, and an empty area costs only the header. An empty
# list when the format does not read the file.
proc ::viewer::files::probeSize {path format} {
    set probe [image create photo]
    try {
        if {![fitsWithin $probe $path $format x 0]} {
            return {}
        }
        list [largestFit $probe $path $format x] [largestFit $probe $path $format y]
    } finally {
        image delete $probe
    }
}

# Whether an empty read at `n` along `axis` lies within the image.
proc ::viewer::files::fitsWithin {probe path format axis n} {
    set corner [expr {$axis eq "x" ? [list $n 0] : [list 0 $n]}]
    expr {![catch {$probe read $path -format $format -from {*}$corner {*}$corner}]}
}

# The image's extent along `axis`: the largest n that fits, found by
# doubling, then halving the gap.
proc ::viewer::files::largestFit {probe path format axis} {
    set low 0
    set high 1
    while {[fitsWithin $probe $path $format $axis $high]} {
        set low $high
        set high [expr {$high * 2}]
        if {$high > 1 << 30} {
            return $low
        }
    }
    while {$high - $low > 1} {
        set middle [expr {($low + $high) / 2}]
        if {[fitsWithin $probe $path $format $axis $middle]} {
            set low $middle
        } else {
            set high $middle
        }
    }
    return $low
}

# Pages of a TIFF file: page N exists when an empty read of it succeeds.
proc ::viewer::files::countPages {path} {
    set probe [image create photo]
    try {
        set pages 1
        while {$pages < 100000 &&
               [fitsWithin $probe $path [list tiff -index $pages] x 0]} {
            incr pages
        }
        return $pages
    } finally {
        image delete $probe
    }
}

proc ::viewer::files::pages {} {
    variable current
    expr {[dict exists $current pages] ? [dict get $current pages] : 0}
}

# Shows page `page` (from 0) of the file shown.
proc ::viewer::files::showPage {page} {
    variable current
    if {![dict exists $current path]} {
        fail {PAGE NOFILE} "no image is open"
    }
    set file $current
    dict set file page $page
    show $file
}

# Steps `direction` (1 or -1) pages through a multi-page file; at either
# end only says how many pages there are.
proc ::viewer::files::stepPage {direction} {
    variable current
    if {![dict exists $current path]} {
        return 0
    }
    set page [expr {[dict get $current page] + $direction}]
    set pages [dict get $current pages]
    if {$page < 0 || $page >= $pages} {
        ::viewer::app::say "[file tail [dict get $current path]] has\
            [expr {$pages == 1 ? "one page" : "$pages pages"}]"
        return 0
    }
    showPage $page
}

# A large image is read in bands of rows, reporting the share read after
# each. Formats that decode every band from the top of the file (JPEG, and
# Tk's own, which cannot read parts of a file) are read whole.
proc ::viewer::files::readInBands {photo path format size} {
    variable bandPixels
    lassign $size width height
    if {[lindex $format 0] ni {tiff sgi raw} || $width eq "" || $width * $height <= $bandPixels} {
        ::viewer::app::say "loading [file tail $path]"
        update idletasks
        readWrapped $photo $path $format
        return
    }
    set rows [expr {max(1, $bandPixels / $width)}]
    $photo configure -width $width -height $height
    for {set y 0} {$y < $height} {incr y $rows} {
        set bottom [expr {min($height, $y + $rows)}]
        readWrapped $photo $path $format -from 0 $y $width $bottom -to 0 $y
        ::viewer::app::say "loading [file tail $path]: [expr {100 * $bottom / $height}]%"
        update idletasks
    }
    $photo configure -width 0 -height 0
}

# A photo read whose failure names the file in the reader's words.
proc ::viewer::files::readWrapped {photo path format args} {
    if {[catch {$photo read $path -format $format {*}$args} message options]} {
        set code [dict get $options -errorcode]
        if {[lindex $code 0] in {TCL NONE}} {
            set code [list VIEWER OPEN READ]
        }
        if {![string match *[file tail $path]* $message]} {
            set message "error reading \"[file tail $path]\": $message"
        }
        return -code error -errorcode $code $message
    }
}

# Saves the image: `kind` is tiff, raw (colour) or grey (raw, one channel).
proc ::viewer::files::save {path kind} {
    if {[::viewer::source::isTyped]} {
        # A typed image is saved in its own sample type.
        set typed [::viewer::source::image]
        switch -- $kind {
            tiff { $typed write $path -format tiff }
            raw { $typed write $path -format raw }
            default { fail {SAVE KIND} "a $kind file cannot hold this image: save it as tiff or raw" }
        }
        return 1
    }
    set photo [::viewer::source::photo]
    set width [image width $photo]
    set height [image height $photo]
    switch -- $kind {
        tiff { set format tiff }
        raw { set format [list raw $width $height 3] }
        grey { set format [list raw $width $height 1] }
        default { fail {SAVE KIND} "unknown image kind \"$kind\": must be tiff, raw or grey" }
    }
    $photo write $path -format $format
    return 1
}

# ---------------------------------------------------------------------------
# Dialogs

proc ::viewer::files::openDialog {} {
    set path [tk_getOpenFile -parent . -title "Open image" -filetypes {
        {{All images} {.tif .tiff .jpg .jpeg .sgi .rgb .rgba .bw .raw .bin .grey .gray .png .gif .ppm .pgm}}
        {{TIFF} {.tif .tiff}} {{JPEG} {.jpg .jpeg}} {{SGI} {.sgi .rgb .rgba .bw}}
        {{Raw} {.raw .bin .grey .gray .rgb}} {{PNG, GIF, PPM} {.png .gif .ppm .pgm}} {{All files} *}
    }]
    if {$path ne ""} {
        ::viewer::app::guarded [list ::viewer::files::open $path]
    }
}

proc ::viewer::files::saveDialog {} {
    set path [tk_getSaveFile -parent . -title "Save image" -filetypes {
        {{TIFF} {.tif .tiff}} {{Raw colour} {.raw}} {{Raw grey} {.grey .gray}}
    }]
    if {$path eq ""} {
        return
    }
    switch -- [string tolower [file extension $path]] {
        .raw { set kind raw }
        .grey - .gray { set kind grey }
        default { set kind tiff }
    }
    ::viewer::app::guarded [list ::viewer::files::save $path $kind]
}

proc ::viewer::files::regionsDialog {mode} {
    set types {{{Region lists} {.txt .regions}} {{All files} *}}
    if {$mode eq "save"} {
        set path [tk_getSaveFile -parent . -title "Save regions" -filetypes $types]
        if {$path ne ""} { ::viewer::app::guarded [list ::viewer::regions::saveFile $path] }
    } else {
        set path [tk_getOpenFile -parent . -title "Load regions" -filetypes $types]
        if {$path ne ""} { ::viewer::app::guarded [list ::viewer::regions::loadFile $path] }
    }
}

# Asks where to write an export (table, profile, stack: CSV; view: PNG).
proc ::viewer::files::exportDialog {what} {
    set png [expr {$what eq "view"}]
    set path [tk_getSaveFile -parent . -title "Export $what" \
        -defaultextension [expr {$png ? ".png" : ".csv"}] \
        -filetypes [expr {$png ? {{{PNG} {.png}}} : {{{CSV} {.csv}} {{All files} *}}}]]
    if {$path ne ""} {
        ::viewer::app::guarded [list ::viewer::export $what $path]
    }
}
