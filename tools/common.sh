# Shared by tools/run, tools/test and tools/benchmark: install what is
# missing, then build one of the presets in CMakePresets.json.

# what every build needs
BUILD_PACKAGES=(g++ make cmake libglfw3-dev python3-glad libgl1-mesa-dri libglx-mesa0)
# what the tests need beside it
TEST_PACKAGES=(clang libgtest-dev libx11-dev libxtst-dev xvfb xauth valgrind libpng-dev
               weston libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0
               libegl1 libegl-mesa0)
# what building GLFW from its source needs beside them (tools/test --glfw-source)
GLFW_SOURCE_PACKAGES=(pkg-config libwayland-dev libxkbcommon-dev libxrandr-dev libxinerama-dev
                      libxcursor-dev libxi-dev libxext-dev)
# what a headless run needs to show its picture
HEADLESS_PACKAGES=(xvfb xdotool x11-apps netpbm)

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# Installs the named Debian packages that are not installed yet.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    if ((EUID != 0)) && ! command -v sudo >/dev/null; then
        echo "Please install as root: apt-get install ${missing[*]}" >&2
        return 1
    fi

    echo "Installing ${missing[*]} ..."
    mkdir -p build
    if ! { as_root apt-get update -q \
           && as_root env DEBIAN_FRONTEND=noninteractive \
                  apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
           >build/apt.log 2>&1; then
        tail -n 20 build/apt.log >&2
        echo "Installing packages failed; the whole log is in build/apt.log" >&2
        return 1
    fi
}

# Configures and builds a preset into build/PRESET, printing the build's
# output only when it fails. A tree is configured afresh when it has never
# been, when its last configure failed or was cut short, or when it was
# configured otherwise than from the presets as they stand; after that,
# building re-runs CMake by itself whenever a CMakeLists.txt changes.
build_preset() {
    local preset=$1
    local dir=build/$preset log=build/$preset.log
    local stamp=$dir/.configured-from presets reason=""
    presets=$(sha256sum CMakePresets.json)
    if [[ ! -f $dir/CMakeCache.txt ]]; then
        reason="Building $dir (the first time takes about a minute) ..."
    elif [[ ! -f $dir/Makefile && ! -f $dir/build.ninja ]]; then
        reason="Configuring $dir again: its last configure did not finish ..."
    elif [[ $(cat "$stamp" 2>/dev/null) != "$presets" ]]; then
        reason="Configuring $dir afresh from its preset ..."
    fi
    mkdir -p build
    : >"$log"
    if [[ -n $reason ]]; then
        echo "$reason"
        rm -f "$stamp"
        cmake --preset "$preset" --fresh >>"$log" 2>&1 && echo "$presets" >"$stamp"
    fi
    if [[ ! -f $stamp ]] || ! cmake --build --preset "$preset" --parallel "$(nproc)" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "The build failed; the whole log is in $log" >&2
        return 1
    fi
}

# Starts a private Xvfb, sets DISPLAY to it and xvfb_pid to its process.
start_private_display() {
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $display_file ]] && break
        sleep 0.1
    done
    export DISPLAY=":$(tr -d '\n' <"$display_file")"
    rm -f "$display_file"
    [[ $DISPLAY != ":" ]] || { echo "Xvfb did not start" >&2; exit 1; }
}

# Stops the Xvfb that start_private_display started, if it did.
stop_private_display() {
    [[ -z ${xvfb_pid:-} ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
}

# Prints the id of the program's window once it is shown; fails after 10 s.
wait_for_window() {
    local window
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name '^Brambleview$' 2>/dev/null | head -n 1) || true
        [[ -z $window ]] || { echo "$window"; return 0; }
        sleep 0.1
    done
    return 1
}

# Saves what a window shows, without any frame, as a PNG file.
save_window_picture() {
    xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$2"
}
