#!/bin/sh
# The virtual machine of with-wayland-desktop's Hyprland: a command run in
# it hands back its output and exit status, and the machine ends with the
# launcher on every way out: when the command ends, when the launcher is
# stopped (SIGTERM) and when it is killed (SIGKILL), which runs no trap.
#
#   virtual-machine-ends.sh
#
# Prints what it checked; exits 0 when all passed, 77 without root
# privileges (the machine boots from a Debian root).
set -u
here=$(cd "$(dirname "$0")" && pwd)
launcher=$here/../../../scripts/with-wayland-desktop
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}

if [ "$(id -u)" -ne 0 ]; then
    echo "the virtual machine needs root privileges; skipped"
    exit 77
fi
scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT

# Its output and status, and the directory it starts in.
cd "$here" || exit 1
"$launcher" --compositor hyprland sh -c 'pwd; echo "to standard error" >&2; exit 3' \
    >"$scratch/out" 2>"$scratch/err"
status=$?
[ "$status" -eq 3 ] || fail "status $status, not 3: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "$here" ] || fail "standard output \"$(cat "$scratch/out")\", not \"$here\""
grep -qx "to standard error" "$scratch/err" || fail "standard error lacks the command's line: $(cat "$scratch/err")"
echo "status and output carried back: checked"

# The launcher's QEMU, once it has started.
machine_of() {
    tries=0
    while [ "$tries" -lt 300 ]; do
        machine=$(pgrep -P "$1" -f '^qemu-system-x86_64 ') && echo "$machine" && return 0
        tries=$((tries + 1))
        sleep 0.1
    done
    return 1
}

# Whether process $1 ends within ten seconds.
ends() {
    tries=0
    while kill -0 "$1" 2>/dev/null; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || return 1
        sleep 0.1
    done
}

for signal in TERM KILL; do
    "$launcher" --compositor hyprland sleep 600 >"$scratch/$signal.log" 2>&1 &
    desktop=$!
    if ! machine=$(machine_of "$desktop"); then
        fail "no virtual machine started: $(cat "$scratch/$signal.log")"
        kill -KILL "$desktop"
        continue
    fi
    # Well into its boot.
    sleep 5
    kill "-$signal" "$desktop"
    wait "$desktop" 2>/dev/null
    if ends "$machine"; then
        echo "the machine ends with a launcher stopped by SIG$signal: checked"
    else
        fail "QEMU ($machine) still runs after SIG$signal to the launcher"
        kill -KILL "$machine"
    fi
done
exit "$failed"
