# Writes OUTPUT: one line "<sha256> <resource name>" per validated module in SHADERS
# (paths joined by "|"), sorted.
string(REPLACE "|" ";" shaders "${SHADERS}")
set(lines "")
foreach(shader ${shaders})
  file(SHA256 ${shader} digest)
  get_filename_component(name ${shader} NAME)
  list(APPEND lines "${digest} ${name}")
endforeach()
list(SORT lines)
list(JOIN lines "\n" text)
file(WRITE ${OUTPUT} "${text}\n")
