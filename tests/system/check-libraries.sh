#!/bin/sh
# Checks that a Linux binary starts with the C library alone: the desktop
# layers open their own libraries when they are tried, so ldd must list
# nothing but libc, the dynamic loader and the kernel's vDSO.
#
#   check-libraries.sh BINARY
set -u
binary=${1:?usage: check-libraries.sh BINARY}
listed=$(ldd "$binary") || exit 1
others=$(printf '%s\n' "$listed" | awk '{ print $1 }' |
    grep -vE '^(linux-vdso\.so\.1|libc\.so\.6|/lib64/ld-linux-x86-64\.so\.2|ld-linux.*\.so\.[0-9]+|/lib/ld-linux.*\.so\.[0-9]+)$')
if [ -n "$others" ]; then
    echo "FAIL: $binary loads at start:" $others >&2
    exit 1
fi
echo "libraries at start: $(printf '%s\n' "$listed" | awk '{ print $1 }' | paste -sd ' ')"
