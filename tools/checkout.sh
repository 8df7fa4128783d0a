# Sourced by the commands in tools/: the checkout they build in, one
# command at a time, and given back to its owner.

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
        step "waiting for another command in this checkout"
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

