# Sourced by the commands in tools/: the Debian packages they need, and
# installing those that are missing, through sudo where needed.

# What the program's build needs, as the README's hand build lists it; the
# tests beside (GLFW 3.4 draws its window's frame on Wayland through
# libdecor's plugin, and says so when it has none; the desktops' rows name
# their own); building GLFW from its source (--glfw-source); and a headless
# run, on a private X server, through the headless driver.
BUILD_PACKAGES=(g++ make cmake pkg-config libglfw3-dev libwayland-dev python3-glad libgl1-mesa-dri libglx-mesa0)
HEADLESS_PACKAGES=(xvfb libx11-dev libxtst-dev libpng-dev)
TEST_PACKAGES=("${HEADLESS_PACKAGES[@]}" clang libgtest-dev xauth valgrind libglib2.0-dev
               libwayland-client0 libwayland-cursor0 libwayland-egl1 libxkbcommon0 libegl1 libegl-mesa0 libdecor-0-plugin-1-cairo dbus-daemon git
               ccache)
GLFW_SOURCE_PACKAGES=(pkg-config libwayland-dev libxkbcommon-dev libxrandr-dev libxinerama-dev
                      libxcursor-dev libxi-dev libxext-dev)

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
    "dbus-daemon|dbus-daemon|command -v dbus-daemon")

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
        while kill -0 "$apt_pid" 2>/dev/null; do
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
    # as a desktop installs, Recommends and all, where asked (tools/test --debian N --recommends)
    local recommends=--no-install-recommends
    [[ -z ${BRAMBLEVIEW_INSTALL_RECOMMENDS:-} ]] || recommends=--install-recommends
    # what to type as root to install what this command would
    local command="apt-get install $recommends ${missing[*]}"
    if ((EUID != 0)); then
        command -v sudo >/dev/null || fail "Please install as root: $command"
        echo "Installing ${missing[*]} needs root; asking sudo ..."
        step "asking sudo for root to install packages"
        sudo -v || fail "Please install as root: $command"
    fi

    echo "Installing ${missing[*]} ..."
    step "installing ${#missing[@]} packages"
    # each install's record added to the log of those before
    mkdir -p build && printf '== %s, tools/%s: %s\n' "$(date '+%F %T')" "${0##*/}" "$command" >>build/apt.log
    local from offline=()
    from=$(wc -l <build/apt.log)
    apt_get update || install_failed "$from" "$command"
    # Where no source answered, as offline, apt would try each package's
    # download again and again for minutes: it takes only what it has kept.
    [[ -z $(unreached_mirror "$from" everywhere) ]] || offline=(--no-download)
    apt_get install -y "$recommends" "${offline[@]}" "${missing[@]}" || install_failed "$from" "$command"
}

# The first mirror apt could not reach since line $1 of its log, and its
# reason: "URL (REASON)"; empty where there is none, or, with "everywhere",
# where some source answered.
unreached_mirror() {
    awk -v from="$1" -v everywhere="${2:-}" 'NR <= from { next }
        /^(Hit|Get|Ign):[0-9]+ / { answered = 1 }
        /^Err:[0-9]+ / && unreached == "" { mirror = $2; getline; sub(/^ +/, ""); unreached = mirror " (" $0 ")" }
        END { if (unreached != "" && !(everywhere && answered)) print unreached }' build/apt.log
}

# An install that failed ends the command: offline, as mostly, in one line
# that names the mirror and apt's reason, since apt's own last lines only
# say that the packages were not found; else with apt's last lines. $1: the
# log's line count before the install; $2: what to type as root instead.
install_failed() {
    local unreached
    unreached=$(unreached_mirror "$1")
    [[ -z $unreached ]] \
        || fail "Could not reach the Debian mirror $unreached, so nothing could be installed." \
                "Connect to the network, or name a mirror that can be reached in apt's sources, and run this again;" \
                "the whole log is in build/apt.log."
    tail -n 20 build/apt.log >&2
    name_a_full_disk
    fail "Installing packages failed; the whole log is in build/apt.log." "To install them yourself, as root: $2"
}
