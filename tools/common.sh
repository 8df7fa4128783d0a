# Shared by the commands in tools/: stop cleanly on Ctrl-C, one command at
# a time in a checkout, install what is missing, build the presets in
# CMakePresets.json, and drive the program on a private X server.

# what every build needs
BUILD_PACKAGES=(g++ make cmake pkg-config libglfw3-dev libwayland-dev python3-glad libgl1-mesa-dri libglx-mesa0)
# what the tests need beside it; GLFW 3.4 draws its window's frame on
# Wayland through the libdecor plugin that Debian recommends, and says so
# on standard error when it finds none
TEST_PACKAGES=(clang libgtest-dev libx11-dev libxtst-dev xvfb xauth valgrind libpng-dev
               weston libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0
               libegl1 libegl-mesa0 libdecor-0-plugin-1-cairo dbus-daemon)
# what building GLFW from its source needs beside them (tools/test --glfw-source)
GLFW_SOURCE_PACKAGES=(pkg-config libwayland-dev libxkbcommon-dev libxrandr-dev libxinerama-dev
                      libxcursor-dev libxi-dev libxext-dev)
# what a headless run needs to show its picture
HEADLESS_PACKAGES=(xvfb xdotool x11-apps netpbm)

# On a system without apt, what a package stands for, looked for by what
# it is: "PACKAGE|what it is|a shell test". Packages not named here
# (drivers, libraries that come with others) are not looked for.
NEEDS_WITHOUT_APT=(
    "g++|a C++17 compiler|echo 'int main() {}' | c++ -std=c++17 -x c++ - -o /dev/null"
    "make|make|command -v make"
    "cmake|CMake 3.25 or later|printf '%s\n' 3.25 \"\$(cmake --version | awk 'NR == 1 { print \$3 }')\" | sort -VC"
    "pkg-config|pkg-config|command -v pkg-config"
    "libglfw3-dev|GLFW 3.3 or later, found by pkg-config or CMake|pkg-config --atleast-version=3.3 glfw3 || cmake --find-package -DNAME=glfw3 -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=EXIST"
    "libwayland-dev|libwayland-client's development files, found by pkg-config|pkg-config --exists wayland-client"
    "python3-glad|the glad command (glad 2)|command -v glad"
    "clang|clang|command -v clang++"
    "libgtest-dev|GoogleTest|cmake --find-package -DNAME=GTest -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=EXIST"
    "libxtst-dev|the X11 and XTest development files|pkg-config --exists x11 xtst"
    "libpng-dev|libpng's development files|pkg-config --exists libpng"
    "xvfb|Xvfb|command -v Xvfb" "xauth|xauth|command -v xauth" "valgrind|valgrind|command -v valgrind"
    "weston|weston|command -v weston" "dbus-daemon|dbus-daemon|command -v dbus-daemon"
    "xdotool|xdotool|command -v xdotool" "x11-apps|xwd|command -v xwd"
    "netpbm|netpbm (xwdtopnm, ppmhist, pnmtopng)|command -v xwdtopnm && command -v pnmtopng"
)

# The repository root, where every command starts.
checkout=$PWD

# What the command is doing now, for the line that an interrupt prints.
doing="starting"

# What to do on the way out, however the command ends: at_exit adds a
# function, and they run in turn.
exit_hooks=()
at_exit() {
    exit_hooks+=("$1")
}
run_exit_hooks() {
    local hook
    for hook in "${exit_hooks[@]}"; do
        "$hook" || true
    done
}
trap run_exit_hooks EXIT

# Ctrl-C stops the command at once with the shell's status for it, 130,
# and says what was cut short; so do SIGTERM and SIGHUP, as when the
# terminal closes. A child that was interrupted too (cmake exits 130
# rather than dying of the signal) is not taken for a failure: the trap
# runs as soon as that child has returned. What runs long (apt, the
# program) runs in the background, so that the trap runs at once.
on_interrupt() {
    trap - INT TERM HUP
    [[ -z ${partial_picture:-} ]] || rm -f "$partial_picture"
    [[ -z ${apt_pid:-} ]] || kill "$apt_pid" 2>/dev/null || true
    echo >&2
    echo "Interrupted while $doing; the next run picks up from there." >&2
    exit 130
}
trap on_interrupt INT TERM HUP

# Prints a line on standard error and ends the command with status 1.
fail() {
    echo "$*" >&2
    exit 1
}

# A TMPDIR that is not a writable directory would fail every scratch file
# of the commands and the tests, far from the cause: say so once, and use
# /tmp.
if [[ -n ${TMPDIR:-} && ! ( -d $TMPDIR && -w $TMPDIR && -x $TMPDIR ) ]]; then
    echo "TMPDIR is '$TMPDIR', which is not a writable directory; using /tmp instead."
    export TMPDIR=/tmp
fi

# Says so when the disk that holds build/ is all but full, the likely cause
# of a build or test that failed.
name_a_full_disk() {
    local free
    free=$(df --output=avail -BM "$checkout/build/" 2>/dev/null | tail -n 1 | tr -dc 0-9)
    [[ -n $free ]] && ((free < 100)) || return 0
    echo "The disk that holds $checkout/build is full ($free MiB free): make room, and run this again." >&2
}

# What root writes in a checkout that is another user's stays that user's:
# on the way out, everything below build/ (followed where it is a link) but
# the throwaway Debian systems, and the pictures, go back to the owner.
checkout_owner=$(stat -c %u:%g "$checkout")
files_not_owned_by() {
    find -H build docs -xdev \( -path 'build/debian-*' -prune \) -o ! -user "$1" "${@:2}" 2>/dev/null
}
give_back_to_owner() {
    ((EUID == 0)) && [[ $checkout_owner != 0:* && -d build ]] || return 0
    files_not_owned_by "${checkout_owner%:*}" -print0 | xargs -0r chown -h "$checkout_owner"
}
at_exit give_back_to_owner

# A checkout whose build/ root left as its own, by a run that was killed
# before it could give it back, tells its owner what to do.
check_build_is_ours() {
    ((EUID != 0)) && [[ -d build ]] || return 0
    local theirs as_root="sudo "
    theirs=$(files_not_owned_by "$EUID" -print -quit)
    command -v sudo >/dev/null || as_root="as root: "
    [[ -z $theirs ]] || fail "Parts of build/ belong to $(stat -c %U "$theirs") ($theirs among them), from a run as root;" \
                             "give them back with: ${as_root}chown -R $(id -un): '$(realpath build)'"
}

# One command at a time builds and tests in this checkout: a second one
# waits for the first, and says so once. The lock goes with the process,
# however it ends. A command that a test of the suite starts, while the
# tools/test that runs the suite holds build/.lock, takes a lock of its
# own, so that two such commands still take turns.
checkout_lock_file=build/.lock
lock_checkout() {
    [[ ${BRAMBLEVIEW_CHECKOUT_LOCKED:-} != "$checkout" ]] || checkout_lock_file=build/.lock-within
    [[ -w $checkout && ( ! -e build || -w build/ ) ]] \
        || fail "This checkout is read-only ($checkout), and the commands build in it, below build/;" \
                "clone it somewhere writable (git clone '$checkout' DIR), and run them there."
    check_build_is_ours
    mkdir -p build
    exec {checkout_lock}>>"$checkout_lock_file"
    if ! flock -n "$checkout_lock"; then
        echo "Waiting for another command in this checkout to finish (it holds $checkout_lock_file) ..."
        doing="waiting for another command in this checkout"
        flock -w 3600 "$checkout_lock" \
            || fail "Another command in this checkout has held $checkout_lock_file for an hour; giving up."
    fi
    export BRAMBLEVIEW_CHECKOUT_LOCKED=$checkout
}

# Lets the next command in, for one that goes on without building.
unlock_checkout() {
    exec {checkout_lock}>&-
    [[ $checkout_lock_file != build/.lock ]] || unset BRAMBLEVIEW_CHECKOUT_LOCKED
}

# Runs a command as root: directly when we are root, else through sudo.
as_root() {
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# On a terminal, what apt has done so far, on one line that updates:
# the packages fetched, unpacked and set up, of those it installs.
show_apt_progress() {
    [[ -t 1 ]] || return 0
    awk -v first="$2" 'NR < first { next } /newly installed/ { total = $3 } /^Get:/ { got++ }
        /^Unpacking / { unpacked++ } /^Setting up / { set++ }
        END { if (total) printf "\r  packages: %d fetched, %d unpacked, %d set up, of %d ", got, unpacked, set, total }' "$1"
}

# apt-get as root, its output added to build/apt.log. It runs in the
# background, so that Ctrl-C stops this command at once: sudo runs it on a
# terminal of its own, which keeps the interrupt from this shell's trap.
# While another package manager holds the lock (a software centre or
# unattended-upgrades, often, on a desktop just booted), apt waits up to
# five minutes, and the command says so once. An install that dpkg left
# half done is finished first.
finished_dpkg=""
apt_get() {
    local log=$checkout/build/apt.log first status holder said=""
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@")
    ((EUID == 0)) || apt=(sudo "${apt[@]}")
    first=$(($(wc -l <"$log") + 1))
    "${apt[@]}" >>"$log" 2>&1 &
    apt_pid=$!
    while still_running "$apt_pid"; do
        if [[ -z $said ]] && tail -n +"$first" "$log" | grep -q 'held by process'; then
            holder=$(tail -n +"$first" "$log" | grep -oE -m 1 'held by process [0-9]+ \([^)]*\)' \
                     | sed -E 's/held by process ([0-9]+) \((.*)\)/\2, process \1/') || true
            echo "Waiting for another package manager ($holder) to finish ..."
            said=yes
        fi
        show_apt_progress "$log" "$first"
        sleep 0.2
    done
    status=0
    wait "$apt_pid" || status=$?
    apt_pid=""
    [[ ! -t 1 ]] || echo
    ((status != 0)) || return 0
    if tail -n +"$first" "$log" | grep -q 'Could not get lock'; then
        fail "Another package manager (${holder:-unknown}) still holds apt's lock after 5 minutes;" \
             "try again once it has finished."
    fi
    if tail -n +"$first" "$log" | grep -q 'dpkg was interrupted' && [[ -z $finished_dpkg ]]; then
        finished_dpkg=yes
        as_root dpkg --configure -a >>"$log" 2>&1 && apt_get "$@"
        return
    fi
    return "$status"
}

# Where there is no apt or dpkg (another distribution), what the packages
# stand for is looked for by what it is; the command goes on when all is
# there, and else names what is missing.
check_needs_without_apt() {
    local package need missing=()
    for package in "$@"; do
        for need in "${NEEDS_WITHOUT_APT[@]}"; do
            [[ ${need%%|*} == "$package" ]] || continue
            need=${need#*|}
            bash -c "${need#*|}" >/dev/null 2>&1 || missing+=("${need%%|*}")
        done
    done
    ((${#missing[@]})) || return 0
    local list
    printf -v list '%s; ' "${missing[@]}"
    fail "This system has no apt to install what is missing: ${list%; }." \
         "Install them with this system's own packages; the README's 'Building by hand' names what each is."
}

# Installs the named Debian packages that are not installed yet.
install_missing() {
    local wanted=() missing=() package
    mapfile -t wanted < <(printf '%s\n' "$@" | awk 'NF && !seen[$0]++')
    if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
        check_needs_without_apt "${wanted[@]}"
        return
    fi
    for package in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    local command="apt-get install ${missing[*]}"
    if ((EUID != 0)); then
        command -v sudo >/dev/null || fail "Please install as root: $command"
        echo "Installing ${missing[*]} needs root; asking sudo ..."
        doing="asking sudo for root to install packages"
        sudo -v || fail "Please install as root: $command"
    fi

    echo "Installing ${missing[*]} ..."
    doing="installing packages"
    mkdir -p build
    : >build/apt.log
    if ! { apt_get update && apt_get install -y --no-install-recommends "${missing[@]}"; }; then
        tail -n 20 build/apt.log >&2
        name_a_full_disk
        fail "Installing packages failed; the whole log is in build/apt.log." \
             "To install them yourself, as root: $command"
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
        reason="Building $dir for the first time$([[ $preset == app ]] || echo ", which takes about a minute") ..."
    elif [[ ! -f $dir/Makefile && ! -f $dir/build.ninja ]]; then
        reason="Configuring $dir again: its last configure did not finish ..."
    elif [[ $(cat "$stamp" 2>/dev/null) != "$presets" ]]; then
        reason="Configuring $dir afresh from its preset ..."
    fi
    doing="building $dir"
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
        name_a_full_disk
        return 1
    fi
}

# What a desktop session gives the programs started in it (tools/session-variables).
mapfile -t SESSION_VARIABLES < <(grep -E '^[A-Z_]+$' tools/session-variables)

# Starts a private Xvfb and leaves the user's desktop session behind: from
# here on this command and everything it starts see only that server, as
# DISPLAY, and a runtime directory of its own, where a GLFW that tries
# Wayland first finds no compositor. No other variable of the session
# (tools/session-variables) is passed on, so nothing reaches the user's
# display, compositor or bus. The server ends with this command, however
# it ends. Sets xvfb_pid to the server's process.
start_private_display() {
    local display_file
    display_file=$(mktemp)
    unset "${SESSION_VARIABLES[@]}"
    setpriv --pdeathsig TERM -- Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" 2>/dev/null &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [[ -s $display_file ]] && break
        sleep 0.1
    done
    export DISPLAY=":$(tr -d '\n' <"$display_file")"
    rm -f "$display_file"
    [[ $DISPLAY != ":" ]] || fail "Xvfb did not start"
    # short enough for a socket's path in it, whatever TMPDIR is
    local base=${TMPDIR:-/tmp}
    ((${#base} <= 60)) || base=/tmp
    private_runtime=$(mktemp -d "$base/brambleview-runtime.XXXXXX")
    export XDG_RUNTIME_DIR=$private_runtime
    # Xvfb has no GPU: Mesa's software renderer, said so to the driver
    export LIBGL_ALWAYS_SOFTWARE=1
}

# Stops the Xvfb that start_private_display started, if it did.
stop_private_display() {
    [[ -z ${xvfb_pid:-} ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
    [[ -z ${private_runtime:-} ]] || rm -rf "$private_runtime"
}

# Prints the id of the program's window once it is shown. Waits while the
# program $1 runs, so a slow start on a loaded machine is waited for; a
# minute without a window is a hang. Fails, saying which, when it ended
# or hung.
wait_for_window() {
    local window
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name '^Brambleview$' 2>/dev/null | head -n 1) || true
        [[ -z $window ]] || { echo "$window"; return 0; }
        still_running "$1" || { echo "ended"; return 1; }
        sleep 0.1
    done
    echo "hung for a minute"
    return 1
}

# Saves what a window shows, without any frame, as a PNG file; the file
# appears whole or not at all, with the mode any new file of the user's
# gets, and an interrupt leaves no part of it behind.
partial_picture=""
save_window_picture() {
    partial_picture=$(mktemp "$2.XXXXXX")
    xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$partial_picture"
    chmod "$(printf '%o' $((0666 & ~$(umask))))" "$partial_picture"
    mv -f "$partial_picture" "$2"
    partial_picture=""
}

# Waits up to 10 s for the window to show a drawn frame: before the first
# one it holds a single colour.
wait_for_first_frame() {
    local colours
    for _ in $(seq 100); do
        colours=$(xwd -id "$1" -silent | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l) || colours=0
        ((${colours:-0} > 1)) && return 0
        sleep 0.1
    done
    return 1
}

# Whether process $1 still runs; one that has ended but not been waited for
# no longer does.
still_running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [[ ${stat:0:1} != Z && ${stat:0:1} != X ]]
}

# Holds Escape down until the program $1 has ended, so that it is seen
# however long a frame takes, up to 20 s. A program that has not ended by
# then is stopped, and the command says so and fails.
end_with_escape() {
    local program=$1
    xdotool keydown Escape
    for _ in $(seq 200); do
        still_running "$program" || break
        sleep 0.1
    done
    xdotool keyup Escape
    if still_running "$program"; then
        kill "$program" 2>/dev/null || true
        fail "Brambleview did not end within 20 s of Escape being held down, and was stopped."
    fi
}
