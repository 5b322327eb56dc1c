# SPDX-License-Identifier: MIT
# Writes the kovra(3) manual page from the public header's own comments, so
# that the page says what the header says:
#   awk -v version=VERSION -f header2man.awk kovra.h > kovra.3
# The header's opening comment becomes the description, each commented
# constant and function an entry of its own, with its declaration; every
# function is named in NAME, so that man finds the page by it (the build
# adds a page for each that refers here). The lines and the mount, the time
# bounds and the calling convention follow, as the library has them.
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    gsub(/"/, "\\(dq", s)
    return s
}
# One line of running text; a line that starts with . or ' is not a request.
function text(s) {
    s = esc(s)
    if (s ~ /^[.']/) s = "\\&" s
    return s "\n"
}
function strip(s) {
    sub(/^[ \t]*\/\*[ \t]?/, "", s)
    sub(/[ \t]*\*\/[ \t]*$/, "", s)
    sub(/^[ \t]*\*?[ \t]?/, "", s)
    return s
}

# The opening comment: the first paragraph names the page, the rest describes.
!started && /^\/\*$/ { opening = 1; started = 1; next }
opening && /^ \*\/$/ { opening = 0; next }
opening {
    line = strip($0)
    if (line == "") { paragraph++; if (paragraph > 1) description = description ".PP\n"; next }
    if (!paragraph) { sub(/^kovra\.h - /, "", line); name = name (name == "" ? "" : " ") line }
    else description = description text(line)
    next
}

# A comment before a constant or a function: kept until that line comes.
/^[ \t]*\/\*/ && !/\*\/[ \t]*$/ { incomment = 1; comment = strip($0); next }
incomment {
    comment = comment " " strip($0)
    if ($0 ~ /\*\//) incomment = 0
    next
}
/^[ \t]*\/\*.*\*\/[ \t]*$/ { comment = strip($0); next }

/^#define KOVRA_[A-Z_]+ / && $2 !~ /^KOVRA_(H|API|CALL)$/ {
    if (comment != "") { constants = constants ".PP\n" text(comment); comment = "" }
    value = $3
    note = ""
    if (match($0, /\/\*.*\*\//)) note = strip(substr($0, RSTART, RLENGTH))
    constants = constants ".TP\n.B " esc($2) " " esc(value) "\n" (note == "" ? "" : text(note))
    next
}

/^KOVRA_API / { declaration = $0; indecl = 1 }
indecl && !/^KOVRA_API / { declaration = declaration " " $0 }
indecl && /;/ {
    indecl = 0
    sub(/^KOVRA_API /, "", declaration)
    sub(/ KOVRA_CALL /, " ", declaration)
    gsub(/[ \t]+/, " ", declaration)
    sub(/;.*/, ";", declaration)
    synopsis = synopsis ".br\n.B " esc(declaration) "\n"
    fname = declaration
    sub(/\(.*/, "", fname)
    sub(/.* /, "", fname)
    names = names ", " esc(fname)
    functions = functions ".TP\n.B " esc(declaration) "\n" text(comment)
    comment = ""
    next
}
indecl { next }
/^$/ { comment = "" }

END {
    # The wiring table needs tbl.
    print "'\\\" t"
    print ".TH KOVRA 3 \"\" \"kovra " version "\" \"Library functions\""
    print ".SH NAME"
    print "kovra" names " \\- " esc(name)
    print ".SH SYNOPSIS"
    print ".B #include <kovra.h>"
    print ".PP"
    printf "%s", synopsis
    print ".PP"
    print "Link with \\fB\\-lkovra\\fR, or through \\fBpkg\\-config \\-\\-cflags \\-\\-libs kovra\\fR"
    print "or CMake's \\fBfind_package(kovra)\\fR and the target \\fBkovra::kovra\\fR."
    print ".SH DESCRIPTION"
    printf "%s", description
    print ".SH CONSTANTS"
    printf "%s", constants
    print ".SH FUNCTIONS"
    printf "%s", functions
    print ".SH LINES AND THE MOUNT"
    print "Each guide line is one bit of the state byte, with its own pair of calls. The"
    print "kovra tool and its Alpaca server name the lines by the way they move the"
    print "mount, as this table does:"
    print ".TS"
    print "l l l l."
    print "Line\tBit\tCalls\tMoves the mount"
    print "RA minus\t0x01\tKOVRA_RAMAssert/Deassert\twest"
    print "RA plus\t0x02\tKOVRA_RAPAssert/Deassert\teast"
    print "Dec minus\t0x04\tKOVRA_DecMAssert/Deassert\tsouth"
    print "Dec plus\t0x08\tKOVRA_DecPAssert/Deassert\tnorth"
    print ".TE"
    print ".PP"
    print "The LED is bits 4 (red selected) and 5 (lit). Which way the stars move in a"
    print "guide camera depends on the mount, its cabling and the side of the pier: a"
    print "guiding program calibrates, and \\fBkovra pulse east 2000\\fR shows the way"
    print "by hand. Nothing keeps RA minus and RA plus, or Dec minus and Dec plus, from"
    print "being asserted together."
    print ".SH TIME BOUNDS"
    print "The library has no timers: a line stays asserted from its assert call to its"
    print "deassert call, however long the host waits between them."
    print ".TP"
    print "Commands (each a write of one report)"
    print "On Windows a write gives up after 1000 ms and the call returns 0. On Linux a"
    print "write is bounded by the kernel's USB time-out for the transfer, not by the"
    print "library."
    print ".TP"
    print "Status calls (two reads, 300 ms apart)"
    print "Each read takes the newest report queued and waits at most 1000 ms for one"
    print "when none is; so a status call takes at least 300 ms and returns within"
    print "about 2.3 s, with 0 when no report came."
    print ".TP"
    print "KOVRA_Open"
    print "Opens the HID interfaces it scans, which takes as long as the system's open"
    print "of each device, then reads the adapter's state as a status call does."
    print ".TP"
    print "KOVRA_Close"
    print "Closes the handles and waits for nothing."
    print ".SH CALLING CONVENTION"
    print "On 32-bit Windows every function is \\fB__stdcall\\fR (the header's"
    print "\\fBKOVRA_CALL\\fR), the convention of the Windows API and the default of most"
    print "foreign-function callers there, and the DLL exports the plain names with"
    print "ordinals 1 to 23 in the order of the synopsis. Elsewhere the platform's C"
    print "convention applies. Every function returns to its caller: none throws, none"
    print "prints, and the library starts no thread."
    print ".SH SEE ALSO"
    print ".BR kovra (1)"
}
