# Shared by the commands in tools/: stop cleanly on Ctrl-C, one command at a
# time in a checkout, install what is missing, build the presets, and drive
# the program on a private X server.

# What builds need; the tests beside (GLFW 3.4 draws its window's frame on
# Wayland through libdecor's plugin, and says so when it has none); building
# GLFW from its source (--glfw-source); and a headless run.
BUILD_PACKAGES=(g++ make cmake pkg-config libglfw3-dev libwayland-dev python3-glad libgl1-mesa-dri libglx-mesa0)
TEST_PACKAGES=(clang libgtest-dev libx11-dev libxtst-dev xvfb xauth valgrind libpng-dev libglib2.0-dev
               weston libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0
               libegl1 libegl-mesa0 libdecor-0-plugin-1-cairo dbus-daemon git)
GLFW_SOURCE_PACKAGES=(pkg-config libwayland-dev libxkbcommon-dev libxrandr-dev libxinerama-dev
                      libxcursor-dev libxi-dev libxext-dev)
HEADLESS_PACKAGES=(xvfb xdotool x11-apps netpbm)

# On a system without apt, what a package stands for, looked for by what it
# is: "PACKAGE|what it is|a test". Drivers and the like are not looked for.
NEEDS_WITHOUT_APT=(
    "g++|a C++17 compiler|echo 'int main() {}' | c++ -std=c++17 -fsyntax-only -x c++ -"
    "cmake|CMake 3.25 or later|printf '%s\n' 3.25 \"\$(cmake --version | awk 'NR == 1 { print \$3 }')\" | sort -VC"
    "libglfw3-dev|GLFW 3.3 or later, found by pkg-config or CMake|pkg-config --atleast-version=3.3 glfw3 || cmake --find-package -DNAME=glfw3 -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=EXIST"
    "libwayland-dev|libwayland-client's development files, found by pkg-config|pkg-config --exists wayland-client"
    "python3-glad|the glad command (glad 2)|command -v glad" "make|make|command -v make"
    "pkg-config|pkg-config|command -v pkg-config" "clang|clang|command -v clang++"
    "libgtest-dev|GoogleTest|cmake --find-package -DNAME=GTest -DCOMPILER_ID=GNU -DLANGUAGE=CXX -DMODE=EXIST"
    "libxtst-dev|the X11 and XTest development files|pkg-config --exists x11 xtst"
    "libpng-dev|libpng's development files|pkg-config --exists libpng" "xvfb|Xvfb|command -v Xvfb"
    "libglib2.0-dev|GLib's GIO development files|pkg-config --exists gio-2.0" "git|git|command -v git"
    "xauth|xauth|command -v xauth" "valgrind|valgrind|command -v valgrind" "weston|weston|command -v weston"
    "dbus-daemon|dbus-daemon|command -v dbus-daemon" "xdotool|xdotool|command -v xdotool" "x11-apps|xwd|command -v xwd"
    "netpbm|netpbm (xwdtopnm, ppmhist, pnmtopng)|command -v xwdtopnm && command -v pnmtopng")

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
    [[ -z ${partial_picture:-} ]] || rm -f "$partial_picture"
    [[ -z ${apt_pid:-} ]] || kill "$apt_pid" 2>/dev/null || true
    # a closed terminal takes no more lines
    printf '\nInterrupted while %s; the next run picks up from there.\n' "$doing" >&2 2>/dev/null || true
    exit 130
}
trap on_interrupt INT TERM HUP

# Prints a line on standard error and ends the command with status 1.
fail() { echo "$*" >&2; exit 1; }

# A TMPDIR that is not a writable directory would fail every scratch file
# far from the cause: say so once, and use /tmp.
[[ -z ${TMPDIR:-} || ( -d $TMPDIR && -w $TMPDIR && -x $TMPDIR ) ]] \
    || { echo "TMPDIR is '$TMPDIR', which is not a writable directory; using /tmp instead."; export TMPDIR=/tmp; }

# Says so when the disk that holds build/ is all but full.
name_a_full_disk() {
    local free
    free=$(df --output=avail -BM "$checkout/build/" 2>/dev/null | tail -n 1 | tr -dc 0-9)
    [[ -n $free ]] && ((free < 100)) || return 0
    echo "The disk that holds $checkout/build is full ($free MiB free): make room, and run this again." >&2
}

# What root writes in another user's checkout goes back to its owner on the
# way out: build/ (a link followed) but the Debian systems, and docs/.
checkout_owner=$(stat -c %u:%g "$checkout")
files_not_owned_by() {
    find -H build docs -xdev \( -path 'build/debian-*' -prune \) -o ! -user "$1" "${@:2}" 2>/dev/null
}
give_back_to_owner() {
    ((EUID == 0)) && [[ $checkout_owner != 0:* && -d build ]] || return 0
    files_not_owned_by "${checkout_owner%:*}" -print0 | xargs -0r chown -h "$checkout_owner"
}
at_exit give_back_to_owner

# A build/ that a killed run as root left as root's tells its owner what to do.
check_build_is_ours() {
    ((EUID != 0)) && [[ -d build ]] || return 0
    local theirs as_root="sudo "
    theirs=$(files_not_owned_by "$EUID" -print -quit)
    command -v sudo >/dev/null || as_root="as root: "
    [[ -z $theirs ]] || fail "Parts of build/ belong to $(stat -c %U "$theirs") ($theirs among them), from a run as root;" \
                             "give them back with: ${as_root}chown -R $(id -un): '$(realpath build)'"
}

# One command at a time builds and tests in this checkout: a second one
# waits for the first, and says so once; the lock goes with the process. A
# command that a test starts, while tools/test holds build/.lock, takes a
# lock of its own, so that such commands still take turns.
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
as_root() { if ((EUID == 0)); then "$@"; else sudo "$@"; fi; }

# On a terminal, what apt has done so far, on one line that updates.
show_apt_progress() {
    [[ -t 1 ]] || return 0
    awk -v first="$2" 'NR < first { next } /newly installed/ { total = $3 } /^Get:/ { got++ }
        /^Unpacking / { unpacked++ } /^Setting up / { set++ }
        END { if (total) printf "\r  packages: %d fetched, %d unpacked, %d set up, of %d ", got, unpacked, set, total }' "$1"
}

# apt-get as root, its output added to build/apt.log, in the background: sudo
# runs it on a terminal of its own, which keeps Ctrl-C from it. While another
# package manager holds a lock (as on a desktop just booted), this waits up
# to five minutes, said once: apt waits for dpkg's lock itself, but apt-get
# update fails at once on the lists' lock, and is tried again. An install
# dpkg left half done is finished first.
finished_dpkg=""
apt_get() {
    local log=$checkout/build/apt.log first status holder="" said="" since=$SECONDS
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=300 "$@")
    ((EUID == 0)) || apt=(sudo "${apt[@]}")
    while :; do
        : >>"$log" && first=$(($(wc -l <"$log") + 1))
        "${apt[@]}" >>"$log" 2>&1 &
        apt_pid=$!
        while still_running "$apt_pid"; do
            say_who_holds_the_lock
            show_apt_progress "$log" "$first"
            sleep 0.2
        done
        status=0
        wait "$apt_pid" || status=$?
        apt_pid=""
        ((status != 0)) || { [[ ! -t 1 ]] || echo; return 0; }
        tail -n +"$first" "$log" | grep -q 'Could not get lock' || break
        say_who_holds_the_lock
        ((SECONDS - since < 300)) \
            || fail "Another package manager (${holder:-not named}) still holds apt's lock after 5 minutes;" \
                    "try again once it has finished."
        sleep 1
    done
    if tail -n +"$first" "$log" | grep -q 'dpkg was interrupted' && [[ -z $finished_dpkg ]]; then
        finished_dpkg=yes
        as_root dpkg --configure -a >>"$log" 2>&1 && apt_get "$@"
        return
    fi
    return "$status"
}

# Within apt_get: once apt names another holder of its lock, says so, once.
say_who_holds_the_lock() {
    [[ -z $said ]] && tail -n +"$first" "$log" | grep -q 'held by process' || return 0
    holder=$(tail -n +"$first" "$log" | grep -oE -m 1 'held by process [0-9]+ \([^)]*\)' \
             | sed -E 's/held by process ([0-9]+) \((.*)\)/\2, process \1/') || true
    echo "Waiting for another package manager (${holder:-not named}) to finish ..."
    said=yes
}

# Without apt or dpkg (another distribution), what the packages stand for
# is looked for; the command goes on when all is there, else names it.
check_needs_without_apt() {
    local package need missing=()
    for package in $(once "$@"); do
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

# The named Debian packages that are not installed, each once.
missing_packages() {
    local package
    for package in $(once "$@"); do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || echo "$package"
    done
}

# The words given, each once, in order.
once() { printf '%s\n' "$@" | awk 'NF && !seen[$0]++'; }

# Installs the named Debian packages that are not installed yet.
install_missing() {
    local missing=()
    if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
        check_needs_without_apt "$@"
        return
    fi
    mapfile -t missing < <(missing_packages "$@")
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
    mkdir -p build && : >build/apt.log
    # as a desktop installs, Recommends and all, where asked (tools/test --debian N --recommends)
    local recommends=--no-install-recommends
    [[ -z ${BRAMBLEVIEW_INSTALL_RECOMMENDS:-} ]] || recommends=--install-recommends
    if ! { apt_get update && apt_get install -y "$recommends" "${missing[@]}"; }; then
        tail -n 20 build/apt.log >&2
        name_a_full_disk
        fail "Installing packages failed; the whole log is in build/apt.log." \
             "To install them yourself, as root: $command"
    fi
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
        reason="Building $dir for the first time$([[ $preset == app ]] || echo ", which takes about a minute") ..."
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
    if [[ ! -f $stamp ]] || ! cmake --build --preset "$preset" --parallel "$(nproc)" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "The build failed; the whole log is in $log" >&2
        name_a_full_disk
        return 1
    fi
}

# What a desktop session gives the programs started in it (tools/session-variables).
mapfile -t SESSION_VARIABLES < <(grep -E '^[A-Z_]+$' tools/session-variables)

# Starts a private Xvfb, which ends with this command, and leaves the user's
# session behind: from here on, this command and what it starts see that
# server, a runtime directory of its own, where a GLFW that tries Wayland
# first finds no compositor, and none of the session's variables.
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
    private_runtime=$(mktemp -d "$base/brambleview-runtime.$$.XXXXXX")
    # Xvfb has no GPU: Mesa's software renderer, said so to the driver
    export XDG_RUNTIME_DIR=$private_runtime LIBGL_ALWAYS_SOFTWARE=1
}

# Stops the Xvfb that start_private_display started, if it did.
stop_private_display() {
    [[ -z ${xvfb_pid:-} ]] || { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; } || true
    [[ -z ${private_runtime:-} ]] || rm -rf "$private_runtime"
}

# Prints the id of the program's window once it is shown, waiting while the
# program $1 runs, however loaded the machine: a minute is a hang. Else
# fails, printing whether it ended or hung.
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

# Saves a window's contents as a PNG file, whole or not at all, with the mode
# of the user's new files.
partial_picture=""
save_window_picture() {
    partial_picture=$(mktemp "$2.XXXXXX")
    xwd -id "$1" -silent | xwdtopnm 2>/dev/null | pnmtopng >"$partial_picture"
    chmod "$(printf '%o' $((0666 & ~$(umask))))" "$partial_picture"
    mv -f "$partial_picture" "$2"
    partial_picture=""
}

# Waits up to 10 s for a drawn frame: before it the window has one colour.
wait_for_first_frame() {
    local colours
    for _ in $(seq 100); do
        colours=$(xwd -id "$1" -silent | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l) || colours=0
        ((${colours:-0} > 1)) && return 0
        sleep 0.1
    done
    return 1
}

# Whether process $1 still runs, not ended and waiting to be waited for.
still_running() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" && stat=${stat##*) } && [[ ${stat:0:1} != [ZX] ]]
}

# Holds Escape down until the program $1 has ended, however long a frame
# takes, up to 20 s; after that it is stopped, and the command fails.
end_with_escape() {
    xdotool keydown Escape
    for _ in $(seq 200); do
        still_running "$1" || break
        sleep 0.1
    done
    xdotool keyup Escape
    ! still_running "$1" || { kill "$1" 2>/dev/null || true
        fail "Brambleview did not end within 20 s of Escape being held down, and was stopped."; }
}
