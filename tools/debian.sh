# Sourced by tools/test for --debian and --desktops.
#
# tools/test --debian N builds a minimal Debian N system below
# build/debian-N with mmdebstrap, and there, on a clone of this checkout's
# last commit, does what a new user of that release would: tools/run with
# no display, then tools/test, then, where the release runs them,
# tools/test --desktops. With --desktops it runs that step alone, in the
# system the last run prepared, so that trying one row takes a minute.
#
# A system runs in mount and PID namespaces of its own, and for a plain
# user in a user namespace too, with the user's subordinate ids: whatever
# it mounts and starts ends with it, however the run ends, kill -9
# included. It keeps the host's network, from which its steps install
# their packages, as a new user's do.

# The releases, as --debian names them: the codename, the suites a new
# installation has (the release's own first; the security suites come
# from the security archive), and whether the table of desktops runs
# there. Debian 12 has no labwc, and its KWin keeps other settings.
debian_releases="
12   bookworm  bookworm bookworm-updates bookworm-security  no
13   trixie    trixie trixie-updates trixie-security        yes
14   forky     forky forky-updates forky-security           yes
sid  sid       sid                                          yes"

# The base of a system is made again once it is this many days old, so
# that what is tested stays close to what a new user installs.
base_days=7

# Sets codename, suites and with_desktops for release $1 (its number or
# its codename), or fails naming the releases there are, in order.
find_release() {
    local name line
    while read -r name codename line; do
        [[ -n $name && ($name == "$1" || $codename == "$1") ]] || continue
        suites=${line% *}
        with_desktops=${line##* }
        release=$name
        return 0
    done <<<"$debian_releases"
    local known
    known=$(awk 'NF { printf "%s%s (%s)", sep, $1, $2; sep = ", " }' <<<"$debian_releases")
    fail "Unknown Debian release '$1'; known: $known."
}

# The Debian archive, or with "security" its security archive, that this
# machine's apt takes packages from: the first of its sources for a Debian
# suite, as apt lists them. Prints nothing where it has none.
machine_mirror() {
    local kind=$1 uri suite label codenames
    codenames=$(awk 'NF { print $2 }' <<<"$debian_releases" | paste -sd '|')
    apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(LABEL)' 2>/dev/null | sort -u \
        | while read -r uri suite label; do
            [[ $label == Debian* || ${suite%%-*} =~ ^($codenames|oldoldstable|oldstable|stable|testing|unstable)$ ]] \
                || continue
            if [[ $suite == *-security ]]; then
                [[ $kind == security ]] || continue
            else
                [[ $kind == archive ]] || continue
            fi
            echo "${uri%/}"
            break
        done
}

# Sets archive and security_archive: the mirror given (--mirror, or
# BRAMBLEVIEW_DEBIAN_MIRROR) or else this machine's, and the security
# archive beside it, as Debian's mirrors lay them out, unless
# BRAMBLEVIEW_DEBIAN_SECURITY_MIRROR names another.
choose_mirrors() {
    archive=${mirror:-${BRAMBLEVIEW_DEBIAN_MIRROR:-}}
    security_archive=${BRAMBLEVIEW_DEBIAN_SECURITY_MIRROR:-}
    if [[ -z $archive ]]; then
        archive=$(machine_mirror archive)
        [[ -n $archive ]] || fail "This machine's apt has no Debian sources to take a mirror from;" \
                                  "name one with --mirror URL (or BRAMBLEVIEW_DEBIAN_MIRROR=URL)."
        [[ -n $security_archive ]] || security_archive=$(machine_mirror security)
    fi
    security_archive=${security_archive:-$archive-security}
}

# The release's sources, one line each, as mmdebstrap and apt take them.
release_sources() {
    local suite
    for suite in $suites; do
        if [[ $suite == *-security ]]; then
            echo "deb $security_archive $suite main"
        else
            echo "deb $archive $suite main"
        fi
    done
}

# apt's settings for the proxy this machine uses, one a line: apt's own
# (Acquire::http::Proxy), else the shell's (http_proxy and the like).
proxy_settings() {
    local scheme proxy
    for scheme in http https; do
        proxy=$(apt-config dump --format '%v' "Acquire::$scheme::Proxy" 2>/dev/null) || proxy=""
        [[ -n $proxy ]] || proxy=$(printenv "${scheme}_proxy" || printenv "${scheme^^}_PROXY") || true
        [[ -z $proxy ]] || echo "Acquire::$scheme::Proxy \"$proxy\";"
    done
}

# The proxy variables this command was given, as NAME=value words, for
# the system's environment.
proxy_variables() {
    local name
    for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
        [[ -z ${!name:-} ]] || printf '%s=%s\n' "$name" "${!name}"
    done
}

# Whether a plain user can make such a system here, or the one line that
# says what is missing.
check_user_namespaces() {
    local user
    user=$(id -un)
    unshare --user --map-root-user true 2>/dev/null \
        || fail "tools/test --debian as a plain user needs user namespaces, which this system does not allow" \
                "(kernel.unprivileged_userns_clone, or an AppArmor rule); run it as root instead."
    grep -qE "^($user|$EUID):" /etc/subuid 2>/dev/null && grep -qE "^($user|$EUID):" /etc/subgid 2>/dev/null \
        || fail "tools/test --debian as a plain user needs subordinate ids, and /etc/subuid or /etc/subgid has" \
                "none for $user; add a line such as '$user:100000:65536' to both, as adduser does, or run it as root."
}

# The subordinate ids of this user, as "FIRST COUNT" from /etc/subuid or
# /etc/subgid ($1).
subordinate_ids() {
    awk -F: -v user="$(id -un)" -v uid="$EUID" '$1 == user || $1 == uid { print $2, $3; exit }' "$1"
}

# Runs a command in mount and PID namespaces of its own, so that whatever
# it mounts or starts ends with it, and it ends with this command however
# this one ends. A plain user runs it in a user namespace too, as root of
# it, with the subordinate ids as the system's other users.
isolated() {
    local user_namespace=()
    if ((EUID != 0)); then
        local uids gids
        read -r uids < <(subordinate_ids /etc/subuid)
        read -r gids < <(subordinate_ids /etc/subgid)
        user_namespace=(--user --map-root-user --map-users="${uids% *},1,${uids#* }"
                        --map-groups="${gids% *},1,${gids#* }")
    fi
    setpriv --pdeathsig KILL -- unshare "${user_namespace[@]}" --mount --pid --fork --kill-child \
        --propagation private -- "$@"
}

# Runs a shell command in the system, as its root, with a clean
# environment and the proxy variables, in the clone; what the system needs
# to run programs is mounted in its own namespace, with the shared
# download cache.
in_system() {
    local variables=()
    mapfile -t variables < <(proxy_variables)
    isolated bash -c '
        root=$1 cache=$2
        shift 2
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
        mount --bind "$cache" "$root/var/cache/apt/archives"
        exec /usr/sbin/chroot "$root" "$@"' \
        _ "$system_root" "$download_cache" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${variables[@]}" \
        bash -c "cd /root/brambleview && $1"
}

# Removes a system, as its owner: for a plain user, the files that belong
# to the system's other users are removed in its user namespace.
remove_system() {
    [[ ! -e $1 ]] || isolated rm -rf --one-file-system "$1"
}

# git as root in a checkout that is another user's, as through sudo: git
# trusts it only when its global configuration says so, and that is all
# the configuration git is given here.
git_trust=""
forget_the_trust() {
    rm -f "$git_trust"
}
trust_the_checkout() {
    git_trust=$(mktemp)
    at_exit forget_the_trust
    git config --file "$git_trust" --add safe.directory "$checkout"
    git config --file "$git_trust" --add safe.directory "$checkout/.git"
}
checkout_git() {
    GIT_CONFIG_GLOBAL=$git_trust git -C "$checkout" "$@"
}

# What is tested there is this checkout's last commit: fails at once where
# git cannot read it, or where the repository git finds is not this
# checkout but one around it (an archive unpacked inside another).
check_commit() {
    local why top
    trust_the_checkout
    top=$(checkout_git rev-parse --show-toplevel 2>/dev/null) || top=""
    [[ -z $top || $(realpath "$top") == "$(realpath "$checkout")" ]] \
        || fail "tools/test --debian tests this checkout's last commit, but this checkout has no git repository" \
                "of its own: git finds the one at $top around it."
    why=$(checkout_git rev-parse --verify -q HEAD 2>&1 >/dev/null) \
        || fail "tools/test --debian tests this checkout's last commit, and git cannot read it here:" \
                "${why:-this checkout has no commit}"
}

# Makes the minimal base system with mmdebstrap, in namespaces of its own,
# and keeps it as a tarball. A snapshot of the archive, such as this
# machine's, keeps index files whose expiry date has passed: apt refuses
# them until told not to check it, which is then said, and kept in that
# system only; the indexes' signatures are still checked.
bootstrap_base() {
    local base=$1 log=$1.log options=() setting
    echo "Bootstrapping a minimal Debian ${codename^} from $archive (about half a minute, 50 MB) ..."
    doing="bootstrapping Debian ${codename^}"
    while read -r setting; do
        [[ -z $setting ]] || options+=(--aptopt="$setting")
    done < <(proxy_settings)
    local mode=root
    ((EUID == 0)) || mode=unshare
    local sources
    mapfile -t sources < <(release_sources)
    # as root in namespaces of its own, as a plain user in those it makes
    local around=(isolated)
    ((EUID == 0)) || around=(setpriv --pdeathsig KILL --)
    # its scratch files below build/, where the next bootstrap clears what
    # a killed one left
    local scratch=$base.scratch
    remove_system "$scratch"
    mkdir -p "$scratch"
    bootstrap() {
        TMPDIR=$(realpath "$scratch") "${around[@]}" mmdebstrap --mode="$mode" --variant=minbase --format=tar "${options[@]}" "$@" \
            "$codename" "$base.partial" "${sources[@]}" >"$log" 2>&1
    }
    if ! bootstrap && grep -q 'is expired' "$log"; then
        echo "Debian $release's package index has expired (a snapshot of the archive, as here): going on with" \
             "apt's expiry check off in this throwaway system; signatures are still checked."
        options+=(--aptopt='Acquire::Check-Valid-Until "false"')
        bootstrap
    fi || { tail -n 20 "$log" >&2; rm -f "$base.partial"; fail "mmdebstrap failed; the whole log is in $log"; }
    mv "$base.partial" "$base"
    remove_system "$scratch"
}

# Makes the system afresh from its base, with a clone of the checkout.
set_up_system() {
    local base=$1
    doing="setting up Debian ${codename^}"
    remove_system "$system_root"
    mkdir -p "$system_root"
    # the system's /dev is the host's, mounted when it runs
    isolated tar -C "$system_root" --exclude='./dev/*' -xf "$base"
    cp /etc/resolv.conf "$system_root/etc/resolv.conf"
    # packages installed there start no services, and the desktops' tests
    # may install whole desktops there
    printf '#!/bin/sh\nexit 101\n' >"$system_root/usr/sbin/policy-rc.d"
    chmod +x "$system_root/usr/sbin/policy-rc.d"
    echo "A throwaway system made by tools/test --debian." >"$system_root/etc/brambleview-throwaway-system"
    checkout_git clone -q "$checkout" "$system_root/root/brambleview"
    sha256sum "$base" >"$system_root/.made-from"
}

# Brings the clone of a prepared system to the checkout's last commit,
# keeping its build trees.
update_system() {
    doing="updating the clone in Debian ${codename^}"
    git -C "$system_root/root/brambleview" fetch -q "$checkout" HEAD
    git -C "$system_root/root/brambleview" checkout -q --force FETCH_HEAD
}

system_root="" download_cache=""
test_on_debian() {
    local codename suites with_desktops
    find_release "$release"
    check_commit
    choose_mirrors
    ((EUID == 0)) || check_user_namespaces

    lock_checkout
    if ((EUID == 0)); then
        install_missing mmdebstrap
    else
        install_missing mmdebstrap uidmap
    fi
    unlock_checkout

    local dir=build/debian-$release
    mkdir -p "$dir/apt-archives"
    exec {system_lock}>>"$dir/.lock"
    flock -n "$system_lock" \
        || fail "Another run is testing on Debian $release in this checkout ($dir/.lock); this one does not wait for it."
    system_root=$dir/root
    download_cache=$dir/apt-archives

    local base=$dir/base.tar
    if [[ -z $(find "$base" -mtime -"$base_days" 2>/dev/null) ]] \
       || [[ $(release_sources) != "$(cat "$base.sources" 2>/dev/null)" ]]; then
        bootstrap_base "$base"
        release_sources >"$base.sources"
    fi

    local steps=("tools/test --desktops${filter:+ --filter $(printf %q "$filter")}")
    if [[ -n $desktops_only && $(cat "$system_root/.made-from" 2>/dev/null) == "$(sha256sum "$base")" ]]; then
        echo "Going on in the system the last run prepared ($system_root)."
        update_system
    else
        set_up_system "$base"
        if [[ -z $desktops_only ]]; then
            steps=("tools/run" "tools/test")
            if [[ $with_desktops == yes ]]; then
                steps+=("tools/test --desktops")
            else
                echo "The table of desktops is not run on Debian $release: it has no labwc, and its KWin keeps other settings."
            fi
        fi
    fi
    [[ -z $(checkout_git status --porcelain --untracked-files=no) ]] \
        || echo "Note: changes not committed are not tested there."

    local commit step failed_steps=() status title="Debian $release"
    [[ $codename == "$release" ]] || title+=" (${codename^})"
    commit=$(checkout_git rev-parse --short HEAD)
    for step in "${steps[@]}"; do
        echo "== $title, commit $commit: $step"
        doing="running $step on Debian $release"
        status=0
        in_system "$step" || status=$?
        ((status != 130)) || exit 130
        ((status == 0)) || failed_steps+=("$step")
    done

    if ((${#failed_steps[@]})); then
        local list
        printf -v list '%s, ' "${failed_steps[@]}"
        echo "Did not pass on Debian $release: ${list%, }" >&2
        echo "The system is left in $system_root to look into; tools/test --debian $release --desktops goes on in it." >&2
        exit 1
    fi
    echo "Debian $release: all passed."
}

# Runs the table of desktops in tests/desktop_test.cpp, or the rows that
# match a filter. Their packages bring whole desktop stacks, so they are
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
    if ((${#missing[@]})) && [[ ! -f /etc/brambleview-throwaway-system ]]; then
        fail "The desktops' tests need ${missing[*]}: whole desktop stacks, which this command" \
             "installs only in a throwaway system, as tools/test --debian 13 or 14 makes one."
    fi
    install_missing "${missing[@]}"
    echo "== the desktops, against GLFW $(glfw_version test)"
    doing="testing on the desktops"
    if [[ -z $filter ]]; then
        in_stand_in_session test ctest --preset desktops --parallel "$(nproc)"
    else
        # weston's rows among them, which the suite runs too
        in_stand_in_session test ctest --test-dir build/test --output-on-failure --no-tests=error \
            --tests-regex "$filter" --parallel "$(nproc)"
    fi
}
