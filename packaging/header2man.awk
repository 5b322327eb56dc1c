# SPDX-License-Identifier: MIT
# Writes the kovra(3) manual page from the public header's own comments, so
# that the page says what the header says:
#   awk -v version=VERSION -f header2man.awk kovra.h > kovra.3
# The header's opening comment becomes the description, each commented
# constant and function an entry of its own, with its declaration.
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
    functions = functions ".TP\n.B " esc(declaration) "\n" text(comment)
    comment = ""
    next
}
indecl { next }
/^$/ { comment = "" }

END {
    print ".TH KOVRA 3 \"\" \"kovra " version "\" \"Library functions\""
    print ".SH NAME"
    print "kovra \\- " esc(name)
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
    print ".SH SEE ALSO"
    print ".BR kovra (1)"
}
