#!/bin/sh
# Runs a test script with Debian's Python, which sees the apt-installed
# matplotlib and numpy; the python3 first on PATH may not. 77 = skipped.
[ -x /usr/bin/python3 ] || { echo "/usr/bin/python3 not found: skipped"; exit 77; }
exec /usr/bin/python3 "$@"
