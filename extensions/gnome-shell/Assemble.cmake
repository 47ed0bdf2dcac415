# Writes one wrapper of the extension: its head, the shared body and its
# tail, in that order.
#   cmake -DHEAD=... -DBODY=... -DTAIL=... -DOUTPUT=... -P Assemble.cmake
file(READ ${HEAD} head)
file(READ ${BODY} body)
file(READ ${TAIL} tail)
file(WRITE ${OUTPUT}.part "${head}${body}${tail}")
file(RENAME ${OUTPUT}.part ${OUTPUT})
