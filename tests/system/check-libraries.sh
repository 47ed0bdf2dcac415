#!/bin/sh
# Checks that a Linux binary starts with the C library alone: the desktop
# layers open their own libraries when they are tried, so ldd must list
# nothing but libc, the dynamic loader and the kernel's vDSO. With --needed,
# the libraries the binary names (readelf -d) are checked instead, for a
# binary of another architecture, which ldd cannot load.
#
#   check-libraries.sh [--needed] BINARY
set -u
needed=no
if [ "${1:-}" = --needed ]; then
    needed=yes
    shift
fi
binary=${1:?usage: check-libraries.sh [--needed] BINARY}
if [ "$needed" = yes ]; then
    # Lines "0x... (NEEDED) Shared library: [libc.so.6]", printed as ldd
    # prints its first column.
    listed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p') || exit 1
    [ -n "$listed" ] || { echo "FAIL: $binary names no library" >&2; exit 1; }
else
    listed=$(ldd "$binary") || exit 1
fi
others=$(printf '%s\n' "$listed" | awk '{ print $1 }' |
    grep -vE '^(linux-vdso\.so\.1|libc\.so\.6|/lib64/ld-linux-x86-64\.so\.2|ld-linux.*\.so\.[0-9]+|/lib/ld-linux.*\.so\.[0-9]+)$')
if [ -n "$others" ]; then
    echo "FAIL: $binary loads at start:" $others >&2
    exit 1
fi
echo "libraries at start: $(printf '%s\n' "$listed" | awk '{ print $1 }' | paste -sd ' ')"
