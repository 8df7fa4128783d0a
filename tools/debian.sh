# Sourced by tools/test for --debian and --desktops. tools/test --debian N
# builds a minimal Debian N system below build/debian-N with mmdebstrap and
# there, on a clone of this checkout's last commit, does what a new user of
# that release would: the README's hand build (tests/readme_build.sh),
# tools/run with no display, tools/test and, where the release runs them,
# tools/test --desktops; with --desktops, that step alone, in the system
# the last run left. A system runs in mount and PID namespaces
# of its own (a plain user's in a user namespace too), so whatever it mounts
# and starts ends with it, kill -9 included; it keeps the host's network, to
# install its packages from as a new user's does.

# The releases as --debian names them, their codenames, and the suites a
# new installation has (the security suites come from the security
# archive). Which desktops run on which is the rows' own say.
debian_releases="
12   bookworm  bookworm bookworm-updates bookworm-security
13   trixie    trixie trixie-updates trixie-security
14   forky     forky forky-updates forky-security
sid  sid       sid"


# Sets release, codename and suites for release $1, named by number or
# codename, or fails naming the known ones in order.
find_release() {
    local name
    while read -r name codename suites; do
        [[ -n $name && ($name == "$1" || $codename == "$1") ]] || continue
        release=$name
        return 0
    done <<<"$debian_releases"
    fail "Unknown Debian release '$1'; known:" \
         "$(awk 'NF { printf "%s%s", sep, $1 == $2 ? $1 : $1 " (" $2 ")"; sep = ", " }' <<<"$debian_releases")."
}

# The Debian archive ($1 archive) or security archive ($1 security) this
# machine's apt uses, lists fetched or not: its first for a Debian suite.
machine_mirror() {
    local uri suite codenames
    codenames=$(awk 'NF { print $2 }' <<<"$debian_releases" | paste -sd '|')
    apt-get update --print-uris 2>/dev/null | sed -nE "s|^'(.*)/dists/([^/]*)/InRelease' .*|\1 \2|p" \
        | while read -r uri suite; do
            [[ ${suite%%-*} =~ ^($codenames|oldoldstable|oldstable|stable|testing|unstable)$ ]] \
                && [[ ($1 == security && $suite == *-security) || ($1 == archive && $suite != *-security) ]] \
                && { echo "$uri"; break; }
        done || true  # none found: the caller says so, or takes the one beside the archive
}

# Sets archive (--mirror, BRAMBLEVIEW_DEBIAN_MIRROR, else this machine's)
# and security_archive (BRAMBLEVIEW_DEBIAN_SECURITY_MIRROR, this machine's,
# else the one beside the archive, as Debian's mirrors lay them out).
choose_mirrors() {
    archive=${mirror:-${BRAMBLEVIEW_DEBIAN_MIRROR:-}}
    security_archive=${BRAMBLEVIEW_DEBIAN_SECURITY_MIRROR:-}
    if [[ -z $archive ]]; then
        archive=$(machine_mirror archive)
        [[ -n $archive ]] || fail "This machine's apt has no Debian sources to take a mirror from;" \
                                  "name one with --mirror URL (or BRAMBLEVIEW_DEBIAN_MIRROR=URL)."
        security_archive=${security_archive:-$(machine_mirror security)}
    fi
    security_archive=${security_archive:-$archive-security}
}

# The release's sources, a line each, as mmdebstrap and apt take them.
release_sources() {
    local suite
    for suite in $suites; do [[ $suite == *-security ]] && echo "deb $security_archive $suite main" || echo "deb $archive $suite main"; done
}

# The proxy of this machine's apt, else the shell's, as apt settings.
proxy_settings() {
    local scheme proxy
    for scheme in http https; do
        proxy=$(apt-config dump --format '%v' "Acquire::$scheme::Proxy" 2>/dev/null) || proxy=""
        [[ -n $proxy ]] || proxy=$(printenv "${scheme}_proxy" || printenv "${scheme^^}_PROXY") || true
        [[ -z $proxy ]] || echo "Acquire::$scheme::Proxy \"$proxy\";"
    done
}

# A system runs in namespaces of its own, which the kernel makes only where
# the root is a mount point: not in a chroot of a plain directory. A plain
# user needs user namespaces, which it makes in no chroot at all, and
# subordinate ids.
check_namespaces() {
    mountpoint -q / \
        || fail "tools/test --debian runs a system in namespaces of its own, and this system's root is no mount point" \
                "(a chroot), where the kernel makes none; run it outside the chroot, or in one whose root is a mount" \
                "point (mount --bind DIR DIR before chroot DIR)."
    ((EUID != 0)) || return 0
    unshare --user --map-root-user true 2>/dev/null \
        || fail "tools/test --debian as a plain user needs user namespaces, which this system does not allow" \
                "(kernel.unprivileged_userns_clone, an AppArmor rule, or a chroot, in which the kernel makes none);" \
                "run it as root instead."
    grep -qE "^($(id -un)|$EUID):" /etc/subuid && grep -qE "^($(id -un)|$EUID):" /etc/subgid \
        || fail "tools/test --debian as a plain user needs subordinate ids, and /etc/subuid or /etc/subgid has none" \
                "for $(id -un); add a line such as '$(id -un):100000:65536' to both, as adduser does, or run it as root."
}

# Runs a command in mount and PID namespaces of its own, which end with it,
# as it ends with this command; a plain user's runs as root of a user
# namespace, with the subordinate ids as the system's other users.
isolated() {
    local user_namespace=()
    ((EUID == 0)) || user_namespace=(--user --map-root-user --map-auto)
    setpriv --pdeathsig KILL -- unshare "${user_namespace[@]}" --mount --pid --fork --kill-child \
        --propagation private -- "$@"
}

# The packages kept in one directory that the other lacks, linked there
# (copied where the two are on different file systems): a system has
# packages' directory of its own, which apt locks as it downloads, filled
# from those kept for the release and giving back what it fetched.
share_packages() {
    cp --link --no-clobber "$1"/*.deb "$2/" 2>/dev/null || cp --no-clobber "$1"/*.deb "$2/" 2>/dev/null || true
}

# Runs a shell command in the clone in the system, as its root, in a clean
# environment but for the proxy and --recommends. The system is its mount
# namespace's root, not a chroot, where the kernel allows no user namespaces
# (which bubblewrap, GTK's image loaders' sandbox, needs).
in_system() {
    local variables=() name
    for name in http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
        [[ -z ${!name:-} ]] || variables+=("$name=${!name}")
    done
    [[ -z $recommends ]] || variables+=(BRAMBLEVIEW_INSTALL_RECOMMENDS=yes)
    # where the system's files are on the host, for a test to name a picture it keeps
    variables+=(BRAMBLEVIEW_SYSTEM_ON_HOST="$(realpath "$system_root")")
    # the compiler cache kept for the release, shared by root and the plain user
    variables+=(CCACHE_DIR=/var/cache/brambleview-ccache CCACHE_UMASK=000)
    share_packages "$download_cache" "$system_root/var/cache/apt/archives"
    local status=0
    isolated bash -c '
        root=$1 compilers=$2
        shift 2
        mount --bind "$root" "$root"
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
        mkdir -p "$root/var/cache/brambleview-ccache"
        mount --bind "$compilers" "$root/var/cache/brambleview-ccache"
        cd "$root" && mkdir -p .host && /usr/sbin/pivot_root . .host && cd / && umount -l /.host && rmdir /.host
        exec "$@"' \
        _ "$system_root" "$compiler_cache" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${variables[@]}" \
        bash -c "cd /root/brambleview && $1" || status=$?
    share_packages "$system_root/var/cache/apt/archives" "$download_cache"
    return "$status"
}

# The README's user, as a desktop install makes one: in group sudo, with a
# password and no NOPASSWD rule, and a copy of the clone of their own. A
# step runs as them in a terminal, where the password is typed each time
# sudo asks for it (tools/debian-user-terminal); it is made anew for each
# system, and kept in the system's /root alone.
plain_user=ada plain_user_checkout="my projects/brambleview"
set_up_plain_user() {
    step "making a plain user in Debian ${codename^}"
    install -m 0755 tools/debian-user-terminal "$system_root/usr/local/sbin/"
    # sudo looks its host up, as a desktop's /etc/hosts has it
    grep -qw "$(hostname)" "$system_root/etc/hosts" 2>/dev/null || echo "127.0.1.1 $(hostname)" >>"$system_root/etc/hosts"
    in_system "id $plain_user >/dev/null 2>&1 && exit 0
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -qq -y --no-install-recommends sudo python3 >/dev/null \
            && useradd --create-home --groups sudo --shell /bin/bash $plain_user \
            && (umask 077 && head -c 18 /dev/urandom | base64 >/root/.user-password) \
            && echo \"$plain_user:\$(cat /root/.user-password)\" | chpasswd"
    # their copy of the clone as it is now, their build trees kept, in a
    # folder whose name has a space, as the README allows
    in_system "mkdir -p ~$plain_user/$(printf %q "$plain_user_checkout") \
        && tar --exclude=./build -cf - . | tar -C ~$plain_user/$(printf %q "$plain_user_checkout") -xf - \
        && chown -R $plain_user: ~$plain_user"
}

# What runs keep of a release outside the checkout, where a user's own
# caches live, so that a later run or another clone does not make them
# again: its bootstrapped base, keyed by what it was made from, the
# packages its systems downloaded (apt checks them against the release's
# signed index), and their compiler cache (docs/debian.md says where, and
# how to remove it).
kept_dir() { echo "${BRAMBLEVIEW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/brambleview}/debian-$release"; }

# The date of the archive's signed index for the release, which a new
# snapshot of the mirror changes; nothing where it cannot be had, as
# offline.
index_date() {
    local index
    index=$(mktemp)
    /usr/lib/apt/apt-helper download-file "$archive/dists/$codename/InRelease" "$index" >/dev/null 2>&1 \
        && sed -n 's/^Date: //p' "$index"
    rm -f "$index"
}

# Sets base to the kept base of this release, and base_key to what it was
# made from: the release's sources, the date of the archive's index, and
# how it is made. Where there is none of that key, it is bootstrapped, and
# the bases of other keys go; offline, where the index cannot be had, a
# base kept of the same sources is taken, saying so. One run at a time
# makes a release's base, across checkouts.
take_base() {
    local kept lock date same="" candidate
    kept=$(kept_dir)
    mkdir -p "$kept"
    exec {lock}>>"$kept/.lock"
    if ! flock -n "$lock"; then
        echo "Waiting for another run to make Debian $release's base ($kept/.lock) ..."
        flock -w 3600 "$lock" || fail "Another run has made Debian $release's base for an hour ($kept/.lock); giving up."
    fi
    date=$(index_date)
    base_key=$(printf '%s\n' "$(release_sources)" "$date" "mmdebstrap --variant=minbase" | sha256sum | cut -c 1-16)
    base=$kept/base-$base_key.tar
    for candidate in "$kept"/base-*.tar.sources; do
        [[ -s ${candidate%.sources} ]] && cmp -s "$candidate" <(release_sources) && same=$candidate
    done
    if [[ ! -s $base && -z $date && -n $same ]]; then
        base=${same%.sources} base_key=${same#"$kept"/base-} base_key=${base_key%.tar.sources}
        echo "The mirror's index cannot be had: going on from the base kept of Debian $release ($base)."
    elif [[ ! -s $base ]]; then
        bootstrap_base "$base"
        release_sources >"$base.sources"
        find "$kept" -maxdepth 1 -name 'base-*' ! -name "base-$base_key.*" -exec rm -rf {} +
    fi
    exec {lock}>&-
}

# Removes a system as its owner, in its namespaces.
remove_system() { [[ ! -e $1 ]] || isolated rm -rf --one-file-system "$1"; }

# git in this checkout, trusted as through sudo when it is another user's.
checkout_git() { git -c safe.directory="$checkout" -c safe.directory="$checkout/.git" -C "$checkout" "$@"; }

# What is tested is this checkout as it is, changes not committed and new
# files too; it needs a commit to build on: fails at once where git cannot
# read it, or finds a repository around it (an archive unpacked in one).
check_commit() {
    local why top
    top=$(checkout_git rev-parse --show-toplevel 2>/dev/null) || top=""
    [[ -z $top || $(realpath "$top") == "$(realpath "$checkout")" ]] \
        || fail "tools/test --debian tests this checkout's last commit, but this checkout has no git repository" \
                "of its own: git finds the one at $top around it."
    why=$(checkout_git rev-parse --verify -q HEAD 2>&1 >/dev/null) \
        || fail "tools/test --debian tests this checkout's last commit, and git cannot read it here:" \
                "${why:-this checkout has no commit}"
}

# Makes the base system with mmdebstrap, as a tarball, its scratch files
# below build/, where the next bootstrap clears what a killed one left. An
# index past its expiry date (a snapshot of the archive, as here) is taken
# with apt's date check off, saying so, in that system only.
bootstrap_base() {
    local base=$1 log=$1.log scratch=$1.scratch options=() setting sources mode=root around=(isolated)
    echo "Bootstrapping a minimal Debian ${codename^} from $archive (about half a minute, 50 MB) ..."
    step "bootstrapping Debian ${codename^}"
    while read -r setting; do options+=(--aptopt="$setting"); done < <(proxy_settings)
    mapfile -t sources < <(release_sources)
    # a plain user's mmdebstrap makes namespaces of its own
    ((EUID == 0)) || mode=unshare around=(setpriv --pdeathsig KILL --)
    remove_system "$scratch"
    mkdir -p "$scratch"
    bootstrap() {
        TMPDIR=$(realpath "$scratch") "${around[@]}" mmdebstrap --mode="$mode" --variant=minbase --format=tar \
            "${options[@]}" "$@" "$codename" "$base.partial" "${sources[@]}" >"$log" 2>&1
    }
    # what it wrote of a base that failed is no base for a later run
    bootstrap_failed() {
        rm -f "$base.partial"
        grep '^E: ' "$log" >&2 || tail -n 20 "$log" >&2
        fail "mmdebstrap failed; the whole log is in $log"
    }
    if ! bootstrap; then
        grep -q 'is expired' "$log" || bootstrap_failed
        echo "Debian $release's package index has expired (a snapshot of the archive, as here): going on with" \
             "apt's expiry check off in this throwaway system; signatures are still checked."
        bootstrap --aptopt='Acquire::Check-Valid-Until "false"' || bootstrap_failed
    fi
    mv "$base.partial" "$base"
    remove_system "$scratch"
}

# Brings the system's clone to this checkout as it is: its last commit,
# then the files that differ from it, staged or not, or are new, copied
# over, and those removed gone. A file is copied only where its content
# differs from the clone's, and as a new file, so that a build there sees
# it as changed, whenever it was edited. Nothing is written in the
# checkout's own repository.
bring_clone_to_checkout() {
    local clone=$system_root/root/brambleview file
    git -C "$clone" fetch -q "$checkout" HEAD
    git -C "$clone" checkout -q --force FETCH_HEAD
    git -C "$clone" clean -q -d --force
    while IFS= read -r -d '' file; do
        if [[ ! -e $checkout/$file && ! -L $checkout/$file ]]; then
            rm -f -- "$clone/$file"
        elif ! cmp -s -- "$checkout/$file" "$clone/$file"; then
            rm -f -- "$clone/$file"
            (cd "$checkout" && cp -P --preserve=mode --parents -t "$clone" -- "$file")
        fi
    done < <(checkout_git diff -z --name-only HEAD; checkout_git ls-files -z --others --exclude-standard)
}

# Makes the system afresh from its base, with a clone of the checkout; its
# /dev is the host's, mounted as it runs, and its packages start no services.
set_up_system() {
    step "setting up Debian ${codename^}"
    remove_system "$system_root"
    mkdir -p "$system_root"
    isolated tar -C "$system_root" --exclude='./dev/*' -xf "$1"
    cp /etc/resolv.conf "$system_root/etc/resolv.conf"
    printf '#!/bin/sh\nexit 101\n' >"$system_root/usr/sbin/policy-rc.d"
    chmod +x "$system_root/usr/sbin/policy-rc.d"
    echo "A throwaway system of tools/test --debian." >"$system_root/etc/brambleview-throwaway-system"
    checkout_git clone -q "$checkout" "$system_root/root/brambleview"
    echo "$2" >"$system_root/.made-from"
}

system_root="" download_cache="" compiler_cache=""
test_on_debian() {
    local codename suites
    find_release "$release"
    check_commit
    choose_mirrors
    check_namespaces
    lock_checkout
    install_missing mmdebstrap $( ((EUID == 0)) || echo uidmap)
    unlock_checkout

    local dir=build/debian-$release
    mkdir -p "$dir"
    exec {system_lock}>>"$dir/.lock"
    flock -n "$system_lock" \
        || fail "Another run is testing on Debian $release in this checkout ($dir/.lock); this one does not wait for it."
    local old
    for old in "$dir"/base.tar* "$dir"/apt-archives; do remove_system "$old"; done  # kept in the checkout before
    system_root=$dir/root download_cache=$(kept_dir)/apt-archives compiler_cache=$(kept_dir)/ccache
    mkdir -p "$download_cache" "$compiler_cache"
    # written by root and by the plain user of the system both
    chmod 1777 "$compiler_cache"
    local base base_key
    take_base

    local filtered=${filter:+ --filter $(printf %q "$filter")} desktops=--desktops
    [[ $desktops_only != x11 ]] || desktops=--desktops=x11
    local steps=("tools/test $desktops$filtered")
    if [[ -n $desktops_only && $(cat "$system_root/.made-from" 2>/dev/null) == "$base_key" ]]; then
        echo "Going on in the system the last run left ($system_root)."
    else
        set_up_system "$base" "$base_key"
        if [[ -z $desktops_only ]]; then
            steps=("tools/run" "tools/test$filtered" "tools/test $desktops$filtered")
        fi
        # first, on a system that has nothing else, the README's hand build
        steps=("tests/readme_build.sh" "${steps[@]}")
    fi
    step "bringing the clone in Debian ${codename^} to this checkout"
    bring_clone_to_checkout
    [[ -z $as_user ]] || set_up_plain_user

    local commit step failed=() status title="Debian $release"
    [[ $codename == "$release" ]] || title+=" (${codename^})"
    [[ -z $as_user ]] || title+=", as $plain_user, a user with a password sudo"
    commit=$(checkout_git rev-parse --short HEAD)
    [[ -z $(checkout_git status --porcelain) ]] || commit+=", with the changes not committed"
    for step in "${steps[@]}"; do
        echo "== $title, commit $commit: $step"
        step "running $step on Debian $release"
        status=0
        if [[ -n $as_user ]]; then
            in_system "debian-user-terminal $plain_user $(printf %q "$plain_user_checkout") $(printf %q "$step")" \
                || status=$?
        else
            in_system "$step" || status=$?
        fi
        ((status != 130)) || exit 130
        ((status == 0)) || failed+=("$step")
    done
    ((${#failed[@]} == 0)) || fail "Did not pass on Debian $release: $(printf '%s, ' "${failed[@]}" | sed 's/, $//')" \
        $'\n'"The system is left in $system_root to look into; tools/test --debian $release --desktops goes on in it."
    echo "Debian $release: all passed."
}

# Runs the table of desktops, or the tests that match the filter; their
# packages, whole desktop stacks, are installed only in a throwaway system.
test_desktops() {
    install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${HEADLESS_PACKAGES[@]}"
    build_preset test || exit 1
    # the X11 desktops only, where the release's Wayland compositors differ
    [[ $desktops != x11 ]] || filter=${filter:-$(build/test/tests/desktop_test --x11-rows)}
    local needed missing
    mapfile -t needed < <(desktop_packages test "$filter")
    missing=$(missing_packages "${needed[@]}" | paste -sd ' ')
    [[ -z $missing || -f /etc/brambleview-throwaway-system ]] \
        || fail "The desktops' tests need $missing: whole desktop stacks, which this command" \
                "installs only in a throwaway system, as tools/test --debian 13 or 14 makes one."
    install_missing "${needed[@]}"
    echo "== the desktops, against GLFW $(glfw_version test)"
    step "testing on the desktops"
    # a filter may pick rows of every run too, which the suite runs as
    # well; the docs' table of the rows is checked either way, and a filter
    # that picks nothing else fails at once
    local which=(--label-regex '^(desktops|docs)$')
    if [[ -n $filter ]]; then
        which=(--tests-regex "($filter)|^DesktopTable\.")
        [[ $(ctest --test-dir build/test -N --tests-regex "$filter" --label-exclude '^docs$' | awk '/^Total Tests:/ { print $3 }') != 0 ]] \
            || fail "--filter '$filter' selects none of the desktops' tests; their names end as in docs/desktops.md," \
                    "such as Desktops/DesktopTest.RightFromTheFirstFrameWithKeysAndEscape/swayAtScale2."
    fi
    # two tests a CPU: a desktop's test waits on its compositor as much as
    # it draws, and every test holds at three times that load
    local status=0
    in_stand_in_session test ctest --test-dir build/test --output-on-failure --no-tests=error \
        --parallel "$((2 * $(nproc)))" "${which[@]}" || status=$?
    if skips_fail test; then
        status=1
    fi
    noted_by_the_tests test | sed 's/^/Noted: /'
    say_skips
    return "$status"
}
