# Draws the window icon, a sheet of six globe gores on a transparent
# background, and writes it as resources/orvelin_icon64.ico (a 64 x 64 PNG in
# an ICO container). Run it with an X display:  wish resources/draw_icon.tcl
package require Tk
wm withdraw .

set size 64
set gores 6
set img [image create photo -width $size -height $size]

set pi [expr {acos(-1)}]
set gore_width [expr {double($size) / $gores}]
for {set y 0} {$y < $size} {incr y} {
    # Latitude from +90 degrees at the top row to -90 at the bottom row.
    set lat [expr {($y + 0.5 - $size / 2.0) / ($size / 2.0) * $pi / 2}]
    set half [expr {$gore_width / 2.0 * cos($lat)}]
    for {set g 0} {$g < $gores} {incr g} {
        set centre [expr {($g + 0.5) * $gore_width}]
        for {set x 0} {$x < $size} {incr x} {
            set d [expr {abs($x + 0.5 - $centre)}]
            if {$d > $half} continue
            # Longitude across the whole sheet, for a simple land pattern.
            set lon [expr {($centre + ($x + 0.5 - $centre) / max(cos($lat), 0.05)) / $size * 2 * $pi}]
            set land [expr {sin(3 * $lon) * cos(2 * $lat) + 0.6 * sin(5 * $lat + $lon) > 0.55}]
            if {$d > $half - 0.9} {
                set colour #1d3557
            } elseif {$land} {
                set colour [format #%02x%02x%02x 70 [expr {int(150 + 40 * sin($lat))}] 60]
            } else {
                set colour [format #%02x%02x%02x 40 [expr {int(110 + 30 * cos($lat))}] 200]
            }
            $img put $colour -to $x $y [expr {$x + 1}] [expr {$y + 1}]
        }
    }
}

set dir [file dirname [file normalize [info script]]]
set png_file [file join $dir orvelin_icon64.png.tmp]
$img write $png_file -format png
set f [open $png_file rb]
set png [read $f]
close $f
file delete $png_file

# ICO directory: reserved 0, type 1 (icon), one image; then its entry:
# width, height, no palette, reserved, 1 plane, 32 bits a pixel, data size
# and offset (6 + 16 bytes of header).
set header [binary format sss 0 1 1][binary format ccccssii $size $size 0 0 1 32 [string length $png] 22]
set f [open [file join $dir orvelin_icon64.ico] wb]
puts -nonewline $f $header$png
close $f
exit
