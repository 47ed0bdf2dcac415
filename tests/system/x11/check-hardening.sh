#!/bin/sh
# Reads the hardening of a Linux binary back from its ELF headers, so that a
# change to the build cannot drop it silently.
#
#   check-hardening.sh [--fortify] BINARY
#
# Checks: position independent executable, full RELRO (GNU_RELRO and
# BIND_NOW), the stack protector; with --fortify also the checked variants
# of the C library's string and memory functions.
set -u
fortify=no
if [ "${1:-}" = --fortify ]; then
    fortify=yes
    shift
fi
binary=${1:?usage: check-hardening.sh [--fortify] BINARY}
failed=0

fail() {
    echo "FAIL: $binary: $*" >&2
    failed=1
}

header=$(readelf -hW "$binary") || exit 1
dynamic=$(readelf -dW "$binary")
segments=$(readelf -lW "$binary")
imports=$(readelf --dyn-syms -W "$binary" | awk '$7 == "UND" { print $8 }')

echo "$header" | grep -q 'Type:[[:space:]]*DYN' || fail "not a position independent executable"
if ! echo "$dynamic" | grep -q 'FLAGS_1.*PIE' && ! echo "$segments" | grep -q 'INTERP'; then
    fail "a shared object, not an executable"
fi
echo "$segments" | grep -q 'GNU_RELRO' || fail "no GNU_RELRO segment"
if ! echo "$dynamic" | grep -q '(BIND_NOW)' && ! echo "$dynamic" | grep -q 'FLAGS.*NOW'; then
    fail "relocations not bound at start-up (no BIND_NOW)"
fi
echo "$imports" | grep -q '^__stack_chk_fail' || fail "no stack protector (__stack_chk_fail)"
if [ "$fortify" = yes ]; then
    fortified=$(echo "$imports" | grep '^__.*_chk' | grep -v '^__stack_chk_fail')
    if [ -z "$fortified" ]; then
        fail "no fortified functions (__*_chk) imported"
    else
        echo "fortified:" $fortified
    fi
fi
[ "$failed" -eq 0 ] && echo "hardened: $binary"
exit "$failed"
