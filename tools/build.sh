# Sourced by the commands in tools/: the builds of CMakePresets.json, and
# what their test runs skipped.

# How long a preset's first build takes on two CPUs, in words: the program
# alone and its headless driver take seconds.
first_build_takes() {
    case $1 in
        sanitize) echo ", which takes one to two minutes" ;;
        test | clang | other-glfw) echo ", which takes up to a minute" ;;
    esac
}

# Configures and builds a preset into build/PRESET, showing the output only
# on failure; afresh where it never was, its configure did not finish or the
# presets changed (building re-runs CMake itself as a CMakeLists.txt changes).
build_preset() {
    local preset=$1
    local dir=build/$preset log=build/$preset.log
    local stamp=$dir/.configured-from presets reason="" launcher=()
    # a compiler cache where there is one, as tools/test installs it: the
    # same sources built again, as in another clone or a scratch copy of
    # this one, come out of it, its paths taken from the checkout on
    ! command -v ccache >/dev/null || launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR=$checkout CCACHE_NOHASHDIR=true
    presets="$(sha256sum CMakePresets.json) ${launcher[*]}"
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        reason="Building $dir for the first time$(first_build_takes "$preset") ..."
    elif [[ ! -f $dir/Makefile && ! -f $dir/build.ninja ]]; then
        reason="Configuring $dir again: its last configure did not finish ..."
    elif [[ $(cat "$stamp" 2>/dev/null) != "$presets" ]]; then
        reason="Configuring $dir afresh from its preset ..."
    fi
    step "building $dir"
    : >"$log"
    if [[ -n $reason ]]; then
        echo "$reason"
        rm -f "$stamp"
        cmake --preset "$preset" --fresh "${launcher[@]}" >>"$log" 2>&1 && echo "$presets" >"$stamp"
    fi
    if [[ ! -f $stamp ]] || ! cmake --build --preset "$preset" --parallel "$(nproc)" 2>&1 | show_build_progress "$log"; then
        tail -n 40 "$log" >&2
        echo "The build failed; the whole log is in $log" >&2
        name_a_full_disk
        return 1
    fi
}

# The tests that the last run in test tree $1 skipped, a line each, "NAME:
# REASON", the reason as the test gave it, from CTest's log of the run.
skipped_tests() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
         /: Skipped$/ { getline; print name ": " $0 }' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# Whether the skips of the last run in test tree $1 fail the command; each
# is added to skipped, with its reason, for the command's last lines. A
# test that this machine cannot run says so ("this machine ...", as where
# it makes no namespaces), and fails only a run of CI, which CI=true says;
# any other skip fails it always.
skipped=()
skips_fail() {
    local skip fails=""
    while IFS= read -r skip; do
        skipped+=("$skip")
        [[ $skip == *": this machine "* && ${CI:-} != true ]] || fails=yes
    done < <(skipped_tests "$1")
    [[ -n $fails ]]
}

# What the tests noted that passed all the same, from the log of the last
# run in test tree $1: a compositor that outlived SIGTERM, killed after 3 s.
noted_by_the_tests() {
    awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
         / still ran [0-9]+ s after .*; killed$/ { print name ": " $0 }' "build/$1/Testing/Temporary/LastTest.log" 2>/dev/null
}

# The skips, said as the command ends.
say_skips() {
    ((${#skipped[@]} == 0)) || printf 'Skipped: %s\n' "${skipped[@]}" >&2
}

# Adds a build's output to the log $1; on a terminal, shows how far it has
# come on one line that updates, as apt's install does.
show_build_progress() {
    if [[ ! -t 1 ]]; then
        cat >>"$1"
        return
    fi
    awk -v into="$1" '{ print >>into; fflush(into) }
        match($0, /^\[ *[0-9]+%\]/) { done = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "", done)
                                      printf "\r  built: %s ", done; fflush() }
        END { if (done != "") print "" }'
}
