# Shared by tools/run, tools/test and tools/benchmark: install what is
# missing, then build.

# what every build needs
BUILD_PACKAGES=(g++ make cmake libglfw3-dev python3-glad libgl1-mesa-dri libglx-mesa0)
# what the tests need beside it
TEST_PACKAGES=(clang libgtest-dev libx11-dev libxtst-dev xvfb xauth valgrind libpng-dev
               weston libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0
               libegl1 libegl-mesa0)
# what a headless run needs to show its picture
HEADLESS_PACKAGES=(xvfb xdotool x11-apps netpbm)

# Installs the named Debian packages that are not installed yet.
install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    ((${#missing[@]})) || return 0

    local as_root=()
    if ((EUID != 0)); then
        command -v sudo >/dev/null || {
            echo "Please install as root: apt-get install ${missing[*]}" >&2
            return 1
        }
        as_root=(sudo)
    fi
    echo "Installing ${missing[*]} ..."
    mkdir -p build
    if ! { "${as_root[@]}" apt-get update -q \
           && DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"; } \
           >build/apt.log 2>&1; then
        tail -n 20 build/apt.log >&2
        echo "Installing packages failed; the whole log is in build/apt.log" >&2
        return 1
    fi
}

# Configures (the first time) and builds into a directory below build/,
# printing the build's output only when it fails.
build_into() {
    local dir=$1
    shift
    local log="$dir.log"
    mkdir -p "$dir"
    if ! { [[ -f $dir/CMakeCache.txt ]] || cmake -S . -B "$dir" "$@"; } >"$log" 2>&1 \
       || ! cmake --build "$dir" --parallel "$(nproc)" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "The build failed; the whole log is in $log" >&2
        return 1
    fi
}
