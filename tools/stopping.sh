# Sourced by the commands in tools/: how they end, whatever ends them. Run
# from the repository root.

# The repository root, and what the command is doing, for an interrupt's line.
checkout=$PWD doing="starting"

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
