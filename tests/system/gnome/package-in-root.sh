#!/usr/bin/env bash
# A new user's way from the .deb to a working search, on the GNOME Shell of a
# Debian root, following only the lines Quellmar prints:
#
#   1st login: the shell runs without the extension. The line says it is not
#              installed and names the UUID for this shell. The package is
#              installed with apt inside the root while the shell runs; the
#              line then says to log in again and enable that UUID.
#   2nd login: a new shell on the same root, package installed. The line
#              says to enable the UUID; `gnome-extensions enable UUID` with
#              the UUID the line named, run as the shell's user; a search
#              then finds and activates a window.
#
#   package-in-root.sh ROOT PACKAGE_DIR QUELLMAR HOST
#
# ROOT is a root of scripts/with-debian-root, PACKAGE_DIR the folder where
# cpack put the .deb (the only one there), QUELLMAR the
# binary that the host runs, HOST the wayland_window_host. The root is not
# changed: the package goes to a layer of the test's own, in the working
# directory, removed at the end. Prints what it checked; exits 0 when all
# passed, 77 when it cannot run (no root privileges).
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
scripts=$(cd "$here/../../../scripts" && pwd)

Fail() {
    echo "FAIL: $*"
    exit 1
}

# The command's line and status of a search run as the shell's user would
# run it: with the shell's HOME and the root's data folders, without X11.
Search() {
    line=$(env -u DISPLAY -u XDG_DATA_HOME HOME="$XDG_RUNTIME_DIR" \
        XDG_DATA_DIRS="/proc/$WAYLAND_DESKTOP_ROOT_PID/root/usr/share" \
        "$quellmar" "$1" 2>&1 >/dev/null)
    status=$?
}

# Runs a command inside the root, as root.
InRoot() {
    nsenter --target "$WAYLAND_DESKTOP_ROOT_PID" --mount --pid --root --wd -- "$@"
}

# Checks that the last search failed with the line for this shell's UUID
# ending in `tail` (which names the UUID as @UUID@), and sets uuid to the
# UUID the line names.
ExpectLine() {
    local tail=$1
    [ "$status" -eq 1 ] || Fail "status $status, line '$line'"
    uuid=$(printf '%s\n' "$line" | sed -n 's/.*`gnome-extensions enable \([^`]*\)`.*/\1/p')
    [ -n "$uuid" ] || Fail "the line names no UUID: '$line'"
    local expected="Quellmar: GNOME Shell $version shows its windows only to Quellmar's shell extension $uuid, which ${tail//@UUID@/$uuid}"
    [ "$line" = "$expected" ] || Fail "expected '$expected', got '$line'"
    echo "PASS: $line"
}

ShellVersion() {
    dbus-send --session --print-reply --dest=org.gnome.Shell /org/gnome/Shell \
        org.freedesktop.DBus.Properties.Get string:org.gnome.Shell string:ShellVersion |
        sed -n 's/.*string "\(.*\)".*/\1/p'
}

FirstLogin() {
    local state=$1 deb=$2
    version=$(ShellVersion)
    Search "Paket-Fenster"
    ExpectLine "is not installed: install it (Quellmar's package does), log in again, then enable it with \`gnome-extensions enable @UUID@\`"
    local named=$uuid
    cp "$deb" "/proc/$WAYLAND_DESKTOP_ROOT_PID/root/root/quellmar.deb" || Fail "cannot copy $deb"
    InRoot apt-get install -y --no-install-recommends /root/quellmar.deb >"$state.apt" 2>&1 ||
        Fail "apt-get install failed: $(tail -n 5 "$state.apt")"
    echo "PASS: apt-get install /root/quellmar.deb in the root, while the shell runs"
    InRoot test -f "/usr/share/gnome-shell/extensions/$named/metadata.json" ||
        Fail "the package holds no $named"
    Search "Paket-Fenster"
    ExpectLine "was installed after the shell started: log in again, then enable it with \`gnome-extensions enable @UUID@\`"
    [ "$uuid" = "$named" ] || Fail "the lines named $named, then $uuid"
    echo "$uuid" >"$state"
}

SecondLogin() {
    local state=$1 named
    named=$(cat "$state")
    version=$(ShellVersion)
    Search "Paket-Fenster"
    ExpectLine "is not enabled: enable it with \`gnome-extensions enable @UUID@\`"
    [ "$uuid" = "$named" ] || Fail "the first login's lines named $named, this one $uuid"
    InRoot setpriv --reuid="$WAYLAND_DESKTOP_UID" --regid="$WAYLAND_DESKTOP_GID" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$XDG_RUNTIME_DIR" XDG_RUNTIME_DIR="$XDG_RUNTIME_DIR" \
        GSETTINGS_BACKEND=keyfile DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
        gnome-extensions enable "$uuid" || Fail "gnome-extensions enable $uuid failed"
    echo "PASS: gnome-extensions enable $uuid, as the shell's user"

    coproc host { "$window_host"; }
    echo "open 1 Paket-Fenster" >&"${host[1]}"
    local report
    while read -r -t 10 report <&"${host[0]}"; do
        [ "$report" = "mapped 1" ] && break
    done
    [ "$report" = "mapped 1" ] || Fail "the window host did not map its window"
    echo "open 2 Anderes Fenster" >&"${host[1]}"
    # The shell lists a window once it has stacked it, a moment after it
    # is mapped.
    local tries=0
    while Search "Paket-Fenster" && [ "$status" -ne 0 ] && [ "$tries" -lt 50 ]; do
        [ -z "$line" ] || Fail "status $status, line '$line'"
        tries=$((tries + 1))
        sleep 0.1
    done
    [ "$status" -eq 0 ] && [ -z "$line" ] || Fail "the search did not find the window: status $status, '$line'"
    while read -r -t 10 report <&"${host[0]}"; do
        [ "$report" = "activated 1" ] && break
    done
    [ "$report" = "activated 1" ] || Fail "the window was not activated"
    echo "PASS: Quellmar Paket-Fenster found and activated its window"
    kill "$host_PID" 2>/dev/null
    wait "$host_PID" 2>/dev/null
    return 0
}

case "${1:-}" in
--first-login)
    quellmar=$3
    FirstLogin "$2" "$4"
    ;;
--second-login)
    quellmar=$3
    window_host=$4
    SecondLogin "$2"
    ;;
*)
    [ $# -eq 4 ] || { echo "usage: package-in-root.sh ROOT PACKAGE_DIR QUELLMAR HOST" >&2; exit 2; }
    root=$1 quellmar=$(realpath "$3") window_host=$(realpath "$4")
    debs=("$2"/quellmar_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || Fail "not one .deb in $2: ${debs[*]}"
    deb=$(realpath "${debs[0]}")
    if [ "$(id -u)" -ne 0 ]; then
        echo "package-in-root.sh: the Debian roots need root privileges; skipped" >&2
        exit 77
    fi
    layer=$(mktemp -d "$PWD/package-in-root.XXXXXX") || exit 1
    trap 'rm -rf "$layer"' EXIT
    chmod 755 "$layer"
    # The state between the logins: the UUID the first one's lines named.
    state=$layer/uuid
    for login in --first-login --second-login; do
        "$scripts/with-wayland-desktop" --root "$root" --root-layer "$layer/root" \
            --compositor gnome "$0" "$login" "$state" "$quellmar" \
            "$([ "$login" = --first-login ] && echo "$deb" || echo "$window_host")" || exit $?
    done
    echo "package-in-root.sh: passed on $root"
    ;;
esac
