#!/usr/bin/env bash
# Checks what Quellmar.exe is made of, on the build host:
#
#   check_binary.sh PATH-TO-Quellmar.exe [OBJDUMP]
#
# - it imports from KERNEL32.dll, USER32.dll and msvcrt.dll only: the C++
#   runtime is linked in, so no MinGW DLL has to travel with it;
# - it keeps ASLR (DYNAMIC_BASE with HIGH_ENTROPY_VA) and DEP (NX_COMPAT);
# - its resources hold one icon group, MAINICON, with one 32x32 image in 16
#   colours, and no other icon;
# - and one application manifest (type 24, id 1), well-formed XML, that sets
#   the process's code page to UTF-8, asks to run as the invoker without UI
#   access, and names Windows 7, 8, 8.1 and 10/11 as supported.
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

    manifests=$(grep -- '--type=24 ' <<<"$resources")
    problem=
    [ "$(grep -c . <<<"$manifests")" -eq 1 ] && grep -q -- '--name=1 ' <<<"$manifests" ||
        problem="manifests: ${manifests:-none}"
    Check "one manifest, resource type 24 id 1" "$problem"

    if ! wrestool -x --raw --type=24 --name=1 "$exe" >"$work/manifest.xml" 2>"$work/wrestool.err"; then
        problem="cannot extract it: $(cat "$work/wrestool.err")"
    else
        # Windows refuses to start a program whose manifest is not
        # well-formed, so the XML is parsed, not searched.
        problem=$(python3 - "$work/manifest.xml" 2>&1 <<'PYTHON'
import sys
import xml.etree.ElementTree as ElementTree

V1 = "{urn:schemas-microsoft-com:asm.v1}"
V3 = "{urn:schemas-microsoft-com:asm.v3}"
OS = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
WINDOWS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10/11",
}
try:
    root = ElementTree.parse(sys.argv[1]).getroot()
except ElementTree.ParseError as error:
    print("not well-formed XML: %s" % error)
    sys.exit()
problems = []
if root.tag != V1 + "assembly" or root.get("manifestVersion") != "1.0":
    problems.append("root %s, manifestVersion %s" % (root.tag, root.get("manifestVersion")))

path = "{0}application/{0}windowsSettings/{1}activeCodePage".format(V3, SETTINGS)
pages = [(e.text or "").strip() for e in root.findall(path)]
if pages != ["UTF-8"]:
    problems.append("activeCodePage %s" % pages)

path = "{0}trustInfo/{0}security/{0}requestedPrivileges/{0}requestedExecutionLevel".format(V3)
levels = [(e.get("level"), e.get("uiAccess")) for e in root.findall(path)]
if levels != [("asInvoker", "false")]:
    problems.append("requestedExecutionLevel (level, uiAccess) %s" % levels)

path = "{0}compatibility/{0}application/{0}supportedOS".format(OS)
named = [e.get("Id", "").lower() for e in root.findall(path)]
missing = [name for guid, name in WINDOWS.items() if guid not in named]
unknown = [guid for guid in named if guid not in WINDOWS]
if missing or unknown:
    problems.append("supportedOS lacks %s, has unknown %s" % (missing, unknown))
print("; ".join(problems))
PYTHON
        )
    fi
    Check "manifest sets code page UTF-8, asInvoker without uiAccess, Windows 7 to 10/11" \
        "$problem"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
