# Turns the plain text of a program's --help into man-page markup.
#   column-0 line ending in ":"        -> subsection heading (.SS), or a bold line when
#                                         inner=1 (the help of one command, itself under .SS)
#   other column-0 lines               -> filled paragraph text
#   indented lines, and "Uso:" lines   -> kept as they are (.nf/.fi), so tables stay aligned
#   blank line                         -> paragraph break
# Hyphens become \- so options copied from the page are typed as they should be.
function esc(s) {
  gsub(/\\/, "\\e", s)
  gsub(/-/, "\\-", s)
  if (s ~ /^[.']/) s = "\\&" s
  return s
}
function fill() { if (verbatim) { print ".fi"; verbatim = 0 } }
function keep() { if (!verbatim) { print ".nf"; verbatim = 1 } }
{
  line = $0
  sub(/[ \t]+$/, "", line)
  if (line == "") {
    fill()
    pending = 1
    next
  }
  if (line ~ /^[^ ]/ && line ~ /:$/ && line !~ /^Uso:/) {
    fill()
    if (inner) {
      print ".PP"
      print "\\fB" esc(line) "\\fR"
      print ".br"
    } else {
      sub(/:$/, "", line)
      print ".SS " esc(line)
    }
    pending = 0
    next
  }
  if (pending) { print ".PP"; pending = 0 }
  if (line ~ /^ / || line ~ /^Uso:/) keep(); else fill()
  print esc(line)
}
END { fill() }
