# Sourced by tools/test for --debian and --desktops.
#
# tools/test --debian N builds a minimal Debian N system below build/ with
# Debian's own debootstrap, and there, on a fresh clone of this checkout,
# does what a new user of that release would: tools/run with no display,
# then tools/test, then on Debian 13 tools/test --desktops. The host gains
# debootstrap and nothing else. The system is thrown away at the next run; its base
# and the packages it downloaded are kept for that run, so only the first
# one downloads everything.

# The releases by number, as debootstrap names them: 14 is testing, the
# next release. The table of desktops (tests/support/desktop.cpp) is run
# from Debian 13 on: Debian 12 has no labwc, and its KWin keeps other
# settings.
declare -A debian_codenames=([12]=bookworm [13]=trixie [14]=forky)
first_release_with_desktops=13

debian_mirror=http://deb.debian.org/debian

# The base of a system is made again once it is this many days old, so
# that what is tested stays close to what a new user installs.
base_days=7

# Kills every process whose root is the directory $1: whatever still runs
# in the system, so that its mounts can go.
kill_processes_in() {
    local root link pids=()
    root=$(realpath "$1")
    for link in /proc/[0-9]*/root; do
        [[ $(readlink "$link" 2>/dev/null) == "$root" ]] && pids+=("$(basename "$(dirname "$link")")")
    done
    ((${#pids[@]})) || return 0
    kill -KILL "${pids[@]}" 2>/dev/null || true
    sleep 0.5
}

# The mount points below the system, deepest first. findmnt writes a space
# in a path as \x20, which printf turns back.
mounts_below() {
    local root target
    root=$(realpath "$1")
    findmnt -rno TARGET | while read -r target; do
        target=$(printf '%b' "$target")
        [[ $target != "$root"/* ]] || echo "$target"
    done | sort -r
}

# Unmounts everything below the system, on every exit path.
unmount_system() {
    local root=$1 target
    [[ -d $root ]] || return 0
    kill_processes_in "$root"
    while read -r target; do
        [[ -n $target ]] || continue
        umount "$target" 2>/dev/null || umount -l "$target" 2>/dev/null || true
    done < <(mounts_below "$root")
}

# Removes the system, never crossing into anything still mounted in it.
remove_system() {
    local root=$1
    unmount_system "$root"
    [[ -z $(mounts_below "$root") ]] || fail "Something is still mounted below $root; not removing it."
    rm -rf --one-file-system "$root"
}

# Makes the minimal base system and keeps it as a tarball.
bootstrap_base() {
    local codename=$1 base=$2 staging=$3
    echo "Bootstrapping a minimal Debian ${codename^} (about half a minute, 50 MB) ..."
    doing="bootstrapping Debian ${codename^}"
    remove_system "$staging"
    # a release newer than this debootstrap is made the way sid is
    local script=/usr/share/debootstrap/scripts/$codename
    [[ -e $script ]] || script=/usr/share/debootstrap/scripts/sid
    debootstrap --variant=minbase "$codename" "$staging" "$debian_mirror" "$script" >"$base.log" 2>&1 \
        || { tail -n 20 "$base.log" >&2; fail "debootstrap failed; the whole log is in $base.log"; }
    # a release's updates and security fixes, as a new installation has them
    printf 'deb %s %s main\ndeb %s %s-updates main\ndeb %s-security %s-security main\n' \
        "$debian_mirror" "$codename" "$debian_mirror" "$codename" "$debian_mirror" "$codename" \
        >"$staging/etc/apt/sources.list"
    tar -C "$staging" -czf "$base.partial" . && mv "$base.partial" "$base"
    remove_system "$staging"
}

# Mounts what a system needs to run programs: the kernel's file systems,
# a private /dev/shm, and the shared download cache.
mount_system() {
    local root=$1 cache=$2
    mount -t proc proc "$root/proc"
    mount --bind /sys "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
    mkdir -p "$cache" "$root/var/cache/apt/archives"
    mount --bind "$cache" "$root/var/cache/apt/archives"
}

# Runs a shell command in the system as root, with a clean environment,
# in the clone.
in_system() {
    chroot "$system_root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        bash -c "cd /root/brambleview && $1"
}

# git as root in a checkout that is another user's, as through sudo: git
# trusts it only when its global configuration says so, and that is all
# the configuration git is given here.
git_trust=""
trust_the_checkout() {
    git_trust=$(mktemp)
    at_exit 'rm -f "$git_trust"'
    git config --file "$git_trust" --add safe.directory "$checkout"
    git config --file "$git_trust" --add safe.directory "$checkout/.git"
}
checkout_git() {
    GIT_CONFIG_GLOBAL=$git_trust git -C "$checkout" "$@"
}

# A snapshot of the archive, such as this machine's, keeps index files
# whose expiry date has passed: apt refuses them until told not to check
# it. Only in the throwaway system, and the indexes' signatures are still
# checked.
accept_an_expired_index() {
    local release=$1 log=$system_root/var/log/brambleview-update.log
    in_system "apt-get -q update" >"$log" 2>&1 || true
    grep -q 'is expired' "$log" || return 0
    echo "Debian $release's package index has expired (a snapshot of the archive, as here): going on with apt's expiry check off in this throwaway system; signatures are still checked."
    echo 'Acquire::Check-Valid-Until "false";' >"$system_root/etc/apt/apt.conf.d/99expired-snapshot"
}

system_root=""
test_on_debian() {
    local release=$1 codename
    codename=${debian_codenames[$release]:-}
    [[ -n $codename ]] || fail "Unknown Debian release '$release'; known: ${!debian_codenames[*]}"
    # what is tested there is this checkout's last commit
    local why
    trust_the_checkout
    why=$(checkout_git rev-parse --verify -q HEAD 2>&1 >/dev/null) \
        || fail "tools/test --debian tests this checkout's last commit, and git cannot read it here:" \
                "${why:-this checkout has no commit}"
    if ((EUID != 0)); then
        command -v sudo >/dev/null || fail "Building a Debian system needs root; run this as root."
        echo "Building a Debian system needs root (to mount and chroot); asking sudo ..."
        doing="asking sudo for root"
        exec sudo -- "$checkout/tools/test" --debian "$release"
    fi

    lock_checkout
    install_missing debootstrap
    unlock_checkout

    local dir=build/debian-$release
    mkdir -p "$dir"
    exec {system_lock}>>"$dir/.lock"
    flock -n "$system_lock" \
        || fail "Another run is testing on Debian $release in this checkout ($dir/.lock); this one does not wait for it."
    system_root=$dir/root
    at_exit 'unmount_system "$system_root"'

    local base=$dir/base.tar.gz
    if [[ -z $(find "$base" -mtime -"$base_days" 2>/dev/null) ]]; then
        bootstrap_base "$codename" "$base" "$dir/staging"
    fi
    doing="setting up Debian ${codename^}"
    remove_system "$system_root"
    mkdir -p "$system_root"
    tar -C "$system_root" -xzf "$base"
    cp /etc/resolv.conf "$system_root/etc/resolv.conf"
    # packages installed there start no services
    printf '#!/bin/sh\nexit 101\n' >"$system_root/usr/sbin/policy-rc.d"
    chmod +x "$system_root/usr/sbin/policy-rc.d"
    mount_system "$system_root" "$dir/apt-archives"

    local commit
    commit=$(checkout_git rev-parse --short HEAD)
    [[ -z $(checkout_git status --porcelain --untracked-files=no) ]] \
        || echo "Note: changes not committed are not tested there."
    checkout_git clone -q "$checkout" "$system_root/root/brambleview"
    accept_an_expired_index "$release"

    local steps=("tools/run" "tools/test") step failed_steps=()
    if ((release >= first_release_with_desktops)); then
        steps+=("tools/test --desktops")
    else
        echo "The table of desktops is written for the compositors of Debian $first_release_with_desktops and later; it is not run on Debian $release."
    fi
    for step in "${steps[@]}"; do
        echo "== Debian $release (${codename^}), commit $commit: $step"
        doing="running $step on Debian $release"
        in_system "$step" || failed_steps+=("$step")
    done

    doing="cleaning up Debian ${codename^}"
    unmount_system "$system_root"
    if ((${#failed_steps[@]})); then
        local list
        printf -v list '%s, ' "${failed_steps[@]}"
        echo "Did not pass on Debian $release: ${list%, }" >&2
        echo "The system is left in $system_root to look into; the next run replaces it." >&2
        exit 1
    fi
    remove_system "$system_root"
    echo "Debian $release: all passed."
}

# Runs the table of desktops in tests/desktop_test.cpp: each compositor at
# scales 1 and 2. Their packages bring whole desktop stacks, so they are
# installed only where the system is a throwaway one, as --debian makes.
test_desktops() {
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}"
    build_preset test || exit 1
    local packages=() package missing=()
    read -ra packages < <(build/test/tests/desktop_test --packages)
    for package in "${packages[@]}"; do
        # "NAME?": a package that only some releases have, and need
        if [[ $package == *\? ]]; then
            package=${package%\?}
            apt-cache show "$package" >/dev/null 2>&1 || continue
        fi
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    if ((${#missing[@]})) && ! ischroot; then
        fail "The desktops' tests need ${missing[*]}: whole desktop stacks, which this command" \
             "installs only in a throwaway system, as tools/test --debian 13 or 14 makes one."
    fi
    install_missing "${missing[@]}"
    echo "== the desktops, against GLFW $(glfw_version test)"
    doing="testing on the desktops"
    in_stand_in_session test ctest --preset desktops --parallel "$(nproc)"
}
