#!/usr/bin/env bash
# The archive that scripts/with-debian-root builds its roots from, found in
# apt sources of each form a machine may have. Each case's files are laid
# over /etc/apt in a mount namespace of their own, so this needs root
# privileges (without them the test is skipped, status 77).
#
#   with_debian_root_test.sh WITH_DEBIAN_ROOT
set -uo pipefail

script=${1:?usage: with_debian_root_test.sh WITH_DEBIAN_ROOT}
if [ "$(id -u)" -ne 0 ]; then
    echo "with_debian_root_test.sh: laying sources over /etc/apt needs root privileges; skipped" >&2
    exit 77
fi

# NAME|FILE|CONTENT|ARCHIVE: the source file (under /etc/apt) with its
# lines (\n between them), and the archive expected, or "none".
cases='
one line|sources.list|deb http://mirror.example/debian bookworm main|http://mirror.example/debian
one line with options, comments and more components|sources.list|# deb http://old.example/debian bookworm main\ndeb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] http://mirror.example/debian/ trixie main contrib non-free-firmware # stable|http://mirror.example/debian
sid|sources.list.d/debian.list|deb http://mirror.example/debian sid main|http://mirror.example/debian
the security line first, a plain suite after it|sources.list|deb http://mirror.example/debian-security trixie-security main\ndeb http://mirror.example/debian trixie main|http://mirror.example/debian
deb822 with updates and security|sources.list.d/debian.sources|Types: deb\nURIs: http://mirror.example/debian\nSuites: trixie trixie-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb\nURIs: http://mirror.example/debian-security\nSuites: trixie-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg|http://mirror.example/debian
deb822 security stanza first, several URIs and types|sources.list.d/debian.sources|Types: deb\nURIs: http://mirror.example/debian-security\nSuites: bookworm-security\nComponents: main\n\n# the archive\ntypes: deb deb-src\nuris: http://first.example/debian http://second.example/debian\nsuites: bookworm-updates bookworm\ncomponents: contrib main|http://first.example/debian
only an updates suite|sources.list|deb http://mirror.example/debian trixie-updates main|http://mirror.example/debian
only the security archive|sources.list.d/debian.sources|Types: deb\nURIs: http://mirror.example/debian-security/\nSuites: trixie-security\nComponents: main|http://mirror.example/debian
only a dated security archive|sources.list|deb http://snapshots.example/archive/debian-security/20250520T000000Z bookworm-security main|http://snapshots.example/archive/debian/20250520T000000Z
a plain stanza switched off|sources.list.d/debian.sources|Types: deb\nURIs: http://off.example/debian\nSuites: trixie\nComponents: main\nEnabled: no\n\nTypes: deb\nURIs: http://mirror.example/debian\nSuites: trixie-backports\nComponents: main|http://mirror.example/debian
aliases of the suites|sources.list|deb http://mirror.example/debian stable main|http://mirror.example/debian
source packages only|sources.list|deb-src http://mirror.example/debian trixie main|none
no main component|sources.list|deb http://mirror.example/debian trixie contrib non-free|none
another distribution|sources.list.d/ubuntu.sources|Types: deb\nURIs: http://ports.example/ubuntu\nSuites: noble noble-updates\nComponents: main universe|none
no sources at all|sources.list||none
'

failures=0
while IFS='|' read -r name file content expected; do
    [ -n "$name" ] || continue
    output=$(unshare --mount sh -c '
        set -e
        mount --make-rprivate /
        mount -t tmpfs tmpfs /etc/apt
        mkdir /etc/apt/sources.list.d
        printf "%b\n" "$2" >"/etc/apt/$1"
        exec "$3" archive
    ' case "$file" "$content" "$script" 2>&1)
    status=$?
    if [ "$expected" = none ]; then
        # One line that says so and names the suites it saw instead.
        lines=$(printf '%s\n' "$output" | wc -l)
        seen=$(printf '%b\n' "$content" | awk '$1 == "deb" { print $3 } tolower($1) == "suites:" { print $2 }' | head -n 1)
        if [ "$status" -ne 77 ] || [ "$lines" -ne 1 ] || [[ "$output" != *"no Debian archive"* ]] ||
            { [ -n "$seen" ] && [[ "$output" != *"$seen"* ]]; }; then
            echo "FAIL: $name: expected status 77 and one line naming ${seen:-no suite}, got status $status: $output"
            failures=$((failures + 1))
        fi
    elif [ "$status" -ne 0 ] || [ "$output" != "$expected" ]; then
        echo "FAIL: $name: expected $expected, got status $status: $output"
        failures=$((failures + 1))
    fi
done <<<"$cases"
[ "$failures" -eq 0 ] && echo "with_debian_root_test.sh: every case passed"
[ "$failures" -eq 0 ]
