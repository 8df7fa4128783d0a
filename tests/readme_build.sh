#!/usr/bin/env bash
# The README's hand build, as a new user follows it on a system that has
# nothing else: the packages its apt-get line names, exactly, then its
# commands, then the preset it names instead, each from a build tree of
# its own. The first step of tools/test --debian, in a fresh system; the
# lines are read from the README itself.
set -euo pipefail
cd "$(dirname "$0")/.."

# The README's lines of its section "Building by hand" that the user types.
typed=$(awk '/^## Building by hand/ { on = 1; next } /^## / { on = 0 }
             on && /^```sh/ { block = 1; next } /^```/ { block = 0 } on && block' README.md)
install=$(grep '^apt-get update && apt-get install ' <<<"$typed")
build=$(grep '^cmake ' <<<"$typed")
program=$(grep '^build/' <<<"$typed")
preset=$(grep -o 'cmake --preset app && cmake --build --preset app' README.md | head -n 1)
[[ -n $install && -n $build && -n $program && -n $preset ]] || { echo "The README's hand build was not found" >&2; exit 1; }
log=$(mktemp)
failed() { tail -n 30 "$log" >&2; echo "$1; the whole log is in $log" >&2; exit 1; }

as_root=()
((EUID == 0)) || as_root=(sudo)
echo "== the README's packages: ${install#apt-get update && apt-get install }"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive bash -c "${install/apt-get install /apt-get install -y -q --no-install-recommends }" \
    >>"$log" 2>&1 || failed "The README's packages did not install"

# Run where there is no display, the program starts, finds none, and says so.
expect_a_program_that_starts() {
    local output status=0
    output=$("$1" 2>&1) || status=$?
    [[ $status == 255 && $output == *"Failed to create GLFW window"* ]] \
        || { echo "$1 did not start as it should (status $status): $output" >&2; exit 1; }
}

echo "== the README's commands"
rm -rf build/app
bash -euo pipefail -c "$build" >>"$log" 2>&1 || failed "The README's commands failed"
expect_a_program_that_starts "$program"

echo "== the README's preset: $preset"
rm -rf build/app
bash -euo pipefail -c "$preset" >>"$log" 2>&1 || failed "The README's preset failed"
expect_a_program_that_starts "$program"
rm -rf build/app "$log"
echo "The README's hand build works with exactly the packages it lists."
