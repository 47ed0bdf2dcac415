# Sourced by the benchmark scripts (bench/run and bench/*/run): what they
# do alike. Needs $root, the checkout.
#
# Every route's figures go to one table of one layout, tab-separated, a
# line for each tool in each case at each window count, which the route's
# report, its goals (CheckGoals) and bench/run's table are all made from:
#
#   route release count case tool median_us runs peak_kib statuses
#
#   route    the route's name as bench/run's table shows it: start-up, X11,
#            sway IPC, wlroots window list, Hyprland IPC, KWin script,
#            GNOME Shell extension, Wine (USER32)
#   release  the release and what it runs: "Debian 13: sway 1.10.1"
#   count    the number of windows ("-" where none are made)
#   case     none (no window matches), last (the one match is the last
#            window walked), match (a match that is activated), start-up
#            (the program alone, with no argument)
#   tool     Quellmar; floor, the least that the route's work takes;
#            "floor WITH WHAT", a second floor, which bench/run shows on a
#            row of its own ("X11, floor with the frames"); baseline, another
#            Quellmar binary (BENCH_BASELINE); or a peer, by its command
#            ("wmctrl -a")
#   the rest  time_command's figures: the median of the rounds' medians in
#            µs, the runs of all rounds, the greatest peak resident size in
#            KiB, the exit statuses seen
#
# A script times in rounds (RecordRound), each a line of the same layout up
# to the tool and then time_command's own line; MergeRounds makes the table
# from them. A tool timed once is a round of one.

# The goals of every route, which CheckGoals reads.
goals_file=$root/bench/goals

# Prints its arguments as a line on standard error.
Log() {
    printf '%s\n' "$*" >&2
}

# Installs the Debian packages among PACKAGE... that this machine lacks,
# through scripts/install-deps (which asks sudo for a user who is not root).
InstallMissing() {
    "$root/scripts/install-deps" bench "$@" >&2
}

# Prints the version of PACKAGE installed on this machine, or in the Debian
# root ROOT of scripts/with-debian-root when ROOT is not empty; "?" when it
# is not installed.
PackageVersion() {
    local debian_root=$1 package=$2
    if [[ -z $debian_root ]]; then
        dpkg-query -W -f='${Version}' "$package" 2>/dev/null || echo '?'
    else
        "$root/scripts/with-debian-root" version "$debian_root" "$package" 2>/dev/null || echo '?'
    fi
}

# Prints a Debian version without its epoch and Debian revision: 4:5.27.5-3
# is 5.27.5.
Upstream() {
    sed -e 's/^[0-9]*://' -e 's/[-+~].*//' <<<"$1"
}

# Prints the release of this machine ("Debian 12"), or that of the Debian
# root ROOT, from its name: "Debian 13" for trixie-*, "sid" for sid-*.
ReleaseOf() {
    case ${1:-} in
        '') echo "Debian $(cut -d. -f1 /etc/debian_version)" ;;
        trixie-*) echo "Debian 13" ;;
        sid-*) echo "sid" ;;
        *) echo "$1" ;;
    esac
}

# Prints the release, then PACKAGE's upstream version under NAME, of this
# machine or of the Debian root ROOT: "Debian 13: KWin 6.3.6".
ReleaseWith() {
    local debian_root=$1 name=$2 package=$3
    echo "$(ReleaseOf "$debian_root"): $name $(Upstream "$(PackageVersion "$debian_root" "$package")")"
}

# Prints the start of a report's machine line: "Machine: CPU, N cores,
# KERNEL"; the caller adds what its route ran on.
MachineLine() {
    local cpu
    cpu=$(grep -m1 '^model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
    printf 'Machine: %s, %s cores, %s' "${cpu:-unknown CPU}" "$(nproc)" "$(uname -sr)"
}

# Times COMMAND with time_command (in $bench): RUNS runs after WARMUP
# untimed ones, stopping after SECONDS of runs (after at least one), each
# run after PREPARE (a command line, untimed) when it is not empty. Prints
# time_command's line: median_us min_us max_us runs peak_rss_kib statuses.
TimeTool() {
    local runs=$1 warmup=$2 seconds=$3 prepare=$4
    shift 4
    local options=(--runs "$runs" --warmup "$warmup" --max-seconds "$seconds")
    [[ -z $prepare ]] || options+=(--prepare "$prepare")
    "$bench/time_command" "${options[@]}" -- "$@"
}

# Appends a round of TOOL to the file $rounds_file, with the release $release:
# ROUTE COUNT CASE TOOL, and LINE, time_command's line for the round.
RecordRound() {
    local route=$1 count=$2 kind=$3 tool=$4 line=$5 median runs_done peak statuses
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$route" "$release" "$count" "$kind" "$tool" "$line" >>"$rounds_file"
    read -r median _ _ runs_done peak statuses <<<"$line"
    [[ $count == - ]] || route+=", $count windows"
    Log "  $route, $kind, $tool: median ${median} us over $runs_done runs${peak:+, peak $peak KiB}${statuses:+, status $statuses}"
}

# Reads rounds (RecordRound's lines) and prints the table: for each tool,
# in the order the tools first come, the median of its rounds' medians
# (with an even number of rounds, the mean of the two middle ones, in whole
# µs as time_command gives its own), the sum of their runs, the greatest
# peak and every status seen, in the order first seen.
MergeRounds() {
    awk -F'\t' -v OFS='\t' '
        {
            key = $1
            for (i = 2; i < NF; i++) key = key "\t" $i
            if (!(key in rounds)) { keys[++n] = key; rounds[key] = 0; statuses[key] = "" }
            split($NF, f, " ")
            r = ++rounds[key]
            medians[key, r] = f[1]
            runs[key] += f[4]
            if (r == 1 || f[5] > peak[key]) peak[key] = f[5]
            count = split(f[6], s, ",")
            for (i = 1; i <= count; i++)
                if (index("," statuses[key] ",", "," s[i] ",") == 0)
                    statuses[key] = statuses[key] (statuses[key] == "" ? "" : ",") s[i]
        }
        END {
            for (k = 1; k <= n; k++) {
                key = keys[k]; m = rounds[key]
                # Insertion sort: a handful of rounds.
                for (i = 1; i <= m; i++) v[i] = medians[key, i] + 0
                for (i = 2; i <= m; i++) {
                    x = v[i]
                    for (j = i - 1; j >= 1 && v[j] > x; j--) v[j + 1] = v[j]
                    v[j + 1] = x
                }
                median = m % 2 ? v[(m + 1) / 2] : int((v[m / 2] + v[m / 2 + 1]) / 2)
                printf "%s\t%d\t%d\t%d\t%s\n", key, median, runs[key], peak[key], statuses[key]
            }
        }'
}

# Checks the goals of bench/goals for ROUTE... against the table TABLE, on
# each release the table has for the route, and prints a line for each
# ("met", "MISSED" or "not measured"); fails when one was missed.
CheckGoals() {
    local table=$1
    shift
    awk -F'\t' -v routes="$(printf '%s\n' "$@")" '
        BEGIN { split(routes, wanted, "\n"); for (i in wanted) asked[wanted[i]] = 1 }
        # The goals: ROUTE | WINDOWS | CASE | MEASURE | GOAL.
        FILENAME == goals {
            if ($0 ~ /^[ \t]*(#|$)/) next
            split($0, field, /[ \t]*\|[ \t]*/)
            sub(/^[ \t]+/, "", field[1]); sub(/[ \t]+$/, "", field[5])
            if (!(field[1] in asked)) next
            g = ++goal_count
            goal_route[g] = field[1]; goal_windows[g] = field[2]; goal_case[g] = field[3]
            goal_measure[g] = field[4]; split(field[5], limit, " "); goal_op[g] = limit[1]; goal_limit[g] = limit[2]
            next
        }
        {
            median[$1, $2, $3, $4, $5] = $6
            if ($5 == "Quellmar" && $8 > peak[$1, $2, $3, $4]) peak[$1, $2, $3, $4] = $8
            if (!(($1, $2) in seen_release)) { seen_release[$1, $2] = 1; releases[$1] = releases[$1] "\n" $2 }
            if (!(($1, $2, $3) in seen_count)) { seen_count[$1, $2, $3] = 1; counts[$1, $2] = counts[$1, $2] " " $3 }
        }
        # The median of TOOL on ROUTE and RELEASE at COUNT in CASE, or in
        # case none for a tool timed only with no match (the floors); ""
        # when not measured.
        function get(route, release, count, kind, tool) {
            if ((route, release, count, kind, tool) in median) return median[route, release, count, kind, tool]
            if ((route, release, count, "none", tool) in median) return median[route, release, count, "none", tool]
            return ""
        }
        function report(g, release, count, value,    met, at) {
            at = goal_route[g] (release == "" ? "" : " (" release ")") (count == "-" ? "" : ", " count " windows") \
                ", " goal_case[g] ": " goal_measure[g]
            if (value == "") { printf "- %s: not measured\n", at; return }
            met = goal_op[g] == ">=" ? value >= goal_limit[g] : value <= goal_limit[g]
            printf "- %s: %s (%.2f, goal %s %s)\n", at, met ? "met" : "MISSED", value, goal_op[g], goal_limit[g]
            if (!met) missed = 1
        }
        # Checks goal G on RELEASE of its route.
        function check(g, release,    route, windows, kind, span, low, high, ratio, n, each, i, a, b, difference) {
            route = goal_route[g]; windows = goal_windows[g]; kind = goal_case[g]
            if (goal_measure[g] ~ /peak growth/) {
                # WINDOWS is FROM-TO: the growth of the peak from one to the other, in MiB.
                split(windows, span, "-")
                low = peak[route, release, span[1], kind]; high = peak[route, release, span[2], kind]
                report(g, release, windows, low == "" || high == "" ? "" : (high - low) / 1024)
                return
            }
            # TOOL - TOOL (ms): the difference of two medians, in ms.
            difference = goal_measure[g] ~ / - /
            if (difference) { split(goal_measure[g], ratio, / - /); sub(/ *\(ms\)$/, "", ratio[2]) }
            else split(goal_measure[g], ratio, / \/ /)
            n = split(windows == "*" ? substr(counts[route, release], 2) : windows, each, " ")
            for (i = 1; i <= n; i++) {
                a = get(route, release, each[i], kind, ratio[1]); b = get(route, release, each[i], kind, ratio[2])
                # A baseline or a peer that was not timed is no goal of this run.
                if (b == "" && ratio[2] == "baseline") continue
                if (a == "" && ratio[1] != "Quellmar") continue
                if (difference) report(g, release, each[i], a == "" || b == "" ? "" : (a - b) / 1000)
                else report(g, release, each[i], a == "" || b == "" || b == 0 ? "" : a / b)
            }
        }
        END {
            print "Goals (bench/goals):"
            for (g = 1; g <= goal_count; g++) {
                n = split(substr(releases[goal_route[g]], 2), names, "\n")
                if (n == 0) report(g, "", goal_windows[g], "")
                for (r = 1; r <= n; r++) check(g, names[r])
            }
            exit missed
        }
    ' goals="$goals_file" "$goals_file" "$table"
}
