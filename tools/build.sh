# Sourced by the commands in tools/: the builds of CMakePresets.json.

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
    local stamp=$dir/.configured-from presets reason=""
    presets=$(sha256sum CMakePresets.json)
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        reason="Building $dir for the first time$(first_build_takes "$preset") ..."
    elif [[ ! -f $dir/Makefile && ! -f $dir/build.ninja ]]; then
        reason="Configuring $dir again: its last configure did not finish ..."
    elif [[ $(cat "$stamp" 2>/dev/null) != "$presets" ]]; then
        reason="Configuring $dir afresh from its preset ..."
    fi
    doing="building $dir"
    : >"$log"
    if [[ -n $reason ]]; then
        echo "$reason"
        rm -f "$stamp"
        cmake --preset "$preset" --fresh >>"$log" 2>&1 && echo "$presets" >"$stamp"
    fi
    if [[ ! -f $stamp ]] || ! cmake --build --preset "$preset" --parallel "$(nproc)" 2>&1 | show_build_progress "$log"; then
        tail -n 40 "$log" >&2
        echo "The build failed; the whole log is in $log" >&2
        name_a_full_disk
        return 1
    fi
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
