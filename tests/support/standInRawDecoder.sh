#!/bin/sh
# The RAW decoder the application tests find beside them (kelvo-raw MODE FILE): a file
# whose first line is "never writes MODE" makes it write its process id to FILE.pid and
# then sleep without writing a byte, as a decoder stuck on a file does; every other
# call goes to the real decoder.
if [ "$(head -n 1 "$2" 2>/dev/null)" = "never writes $1" ]; then
  echo $$ > "$2.pid"
  exec sleep 600
fi
exec '@KELVO_RAW_DECODER@' "$@"
