#!/usr/bin/env bash
# Checks what Quellmar.exe is made of, on the build host:
#
#   check_binary.sh PATH-TO-Quellmar.exe [OBJDUMP]
#
# - it imports from KERNEL32.dll, USER32.dll and msvcrt.dll only: the C++
#   runtime is linked in, so no MinGW DLL has to travel with it;
# - it keeps ASLR (DYNAMIC_BASE with HIGH_ENTROPY_VA) and DEP (NX_COMPAT);
# - its resources hold one icon group, MAINICON, with one 32x32 image in 16
#   colours, and no other icon.
# Prints one line per check and "N passed, N failed" at the end.
set -uo pipefail

exe=${1:?usage: check_binary.sh PATH-TO-Quellmar.exe [OBJDUMP]}
objdump=${2:-x86_64-w64-mingw32-objdump}
passed=0
failed=0

Check() {
    local what=$1 problem=$2
    if [ -z "$problem" ]; then
        echo "ok: $what"
        passed=$((passed + 1))
    else
        echo "FAILED: $what: $problem"
        failed=$((failed + 1))
    fi
}

work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

if ! headers=$("$objdump" -p "$exe" 2>&1); then
    echo "cannot read $exe with $objdump: $headers" >&2
    exit 1
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | tr -d '\r' | sort -f)
unexpected=$(grep -viE '^(KERNEL32|USER32|msvcrt)\.dll$' <<<"$imports" | tr '\n' ' ')
problem=
[ -n "$unexpected" ] && problem="also imports $unexpected"
[ -z "$imports" ] && problem="no import table found"
Check "imports only KERNEL32.dll, USER32.dll, msvcrt.dll ($(tr '\n' ' ' <<<"$imports"))" "$problem"

characteristics=$(sed -n '/^DllCharacteristics/,/^[A-Za-z]/p' <<<"$headers")
missing=
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -qw "$flag" <<<"$characteristics" || missing+="$flag "
done
Check "DllCharacteristics has HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT" \
    "${missing:+missing $missing}"

if ! resources=$(wrestool -l "$exe" 2>&1); then
    Check "resources can be listed" "$resources"
else
    groups=$(grep -c -- '--type=14 ' <<<"$resources")
    named=$(grep -- '--type=14 ' <<<"$resources" | grep -c -- "--name='MAINICON' ")
    icons=$(grep -c -- '--type=3 ' <<<"$resources")
    problem=
    [ "$groups" -eq 1 ] && [ "$named" -eq 1 ] ||
        problem="$groups icon groups, $named named MAINICON"
    [ "$icons" -eq 1 ] || problem="${problem:+$problem; }$icons icon images"
    Check "one icon group MAINICON holding one image" "$problem"

    problem=
    if ! wrestool -x --type=14 --name=MAINICON "$exe" >"$work/main.ico" 2>"$work/wrestool.err" ||
        ! images=$(icotool -l "$work/main.ico" 2>&1); then
        problem="cannot extract it: $(cat "$work/wrestool.err") ${images:-}"
    else
        count=$(grep -c -- '--icon' <<<"$images")
        small=$(grep -c -- '--width=32 --height=32 --bit-depth=4 ' <<<"$images")
        [ "$count" -eq 1 ] && [ "$small" -eq 1 ] || problem="images: $(tr '\n' ' ' <<<"$images")"
    fi
    Check "MAINICON is one 32x32 image in 16 colours" "$problem"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
