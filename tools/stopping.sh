# Sourced by the commands in tools/: how they end, whatever ends them. Run
# from the repository root.

# The repository root, and what the command is doing, for an interrupt's line.
checkout=$PWD doing="starting"

# Each slow step begins with step, which says what it is doing, for an
# interrupt's line, and ends the step before, whose time is noted for the
# table that tools/test ends with.
step_times=() step_started=$SECONDS
step() {
    [[ $doing == starting ]] || step_times+=("$((SECONDS - step_started))"$'\t'"$doing")
    doing=$1 step_started=$SECONDS
}

# The steps and their times, as a table, the step going on ended; with
# the machine's CPUs and load, which the times depend on.
say_where_the_time_went() {
    step "ending"
    ((${#step_times[@]})) || return 0
    local time line total=0
    minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
    echo "Where the time went, on $(nproc) CPUs at a load of $(cut -d ' ' -f 1-3 /proc/loadavg):"
    printf '| %s | %s |\n' Step Time --- ---:
    for line in "${step_times[@]}"; do
        time=${line%%$'\t'*}
        total=$((total + time))
        printf '| %s | %s |\n' "${line#*$'\t'}" "$(minutes "$time")"
    done
    printf '| %s | %s |\n' "in all" "$(minutes "$total")"
}

# What to do on the way out, however the command ends, in turn.
exit_hooks=()
at_exit() { exit_hooks+=("$1"); }
run_exit_hooks() { local hook; for hook in "${exit_hooks[@]}"; do "$hook" || true; done; }
trap run_exit_hooks EXIT

# Ctrl-C, SIGTERM and SIGHUP (a closed terminal) stop the command at once
# with status 130, saying what was cut short. The trap waits for the child
# in the foreground, so what runs long (apt, the program) runs in the
# background.
on_interrupt() {
    trap - INT TERM HUP
    [[ -z ${apt_pid:-} ]] || kill "$apt_pid" 2>/dev/null || true
    # a closed terminal takes no more lines
    printf '\nInterrupted while %s; the next run picks up from there.\n' "$doing" >&2 2>/dev/null || true
    exit 130
}
trap on_interrupt INT TERM HUP

# Prints a line on standard error and ends the command with status 1.
fail() { echo "$*" >&2; exit 1; }

# A command typed wrongly: what was wrong, how it is used (each command's
# usage), and status 2.
bad_usage() { printf 'tools/%s: %s\n' "${0##*/}" "$*" >&2; usage >&2; exit 2; }
# The words given, quoted as a shell would take them back: '' for an empty one.
quoted() { local words; printf -v words '%q ' "$@"; echo "${words% }"; }

# A TMPDIR that is not a writable directory would fail every scratch file
# far from the cause: say so once, and use /tmp.
[[ -z ${TMPDIR:-} || ( -d $TMPDIR && -w $TMPDIR && -x $TMPDIR ) ]] \
    || { echo "TMPDIR is '$TMPDIR', which is not a writable directory; using /tmp instead."; export TMPDIR=/tmp; }
