#!/usr/bin/env bash
# tools/setup-deps on machines that lack packages, played by a fake dpkg-query,
# apt-get and id first on PATH (no real package is ever installed or removed):
# what it installs as root, the line it prints otherwise, and that it calls no
# apt at all when everything is there. Also: the package list is written once.
#
# usage: setup_deps_test.sh SOURCE_DIR
set -u -o pipefail
src=$(realpath -- "$1")
step=$src/tools/setup-deps

fail() { printf 'FAIL: %s\n' "$*" >&2; exit 1; }

tmp=$(mktemp -d /tmp/setup_deps_test_XXXXXX) || fail "mktemp"
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"

# Installed: the packages listed in $tmp/installed. dpkg-query -W says so for
# each known one and complains about the others, as the real one does.
cat > "$tmp/bin/dpkg-query" <<EOF
#!/usr/bin/env bash
rc=0
for p in "\${@:3}"; do
  if grep -qx -- "\$p" "$tmp/installed"; then printf 'ii  %s\n' "\$p"
  else echo "dpkg-query: no packages found matching \$p" >&2; rc=1; fi
done
exit \$rc
EOF
# Every call logged with the frontend asked for; an install naming a package of
# $tmp/unavailable fails.
cat > "$tmp/bin/apt-get" <<EOF
#!/usr/bin/env bash
echo "\${DEBIAN_FRONTEND:-} \$*" >> "$tmp/apt.log"
for p in "\$@"; do grep -qx -- "\$p" "$tmp/unavailable" 2>/dev/null && exit 100; done
exit 0
EOF
cat > "$tmp/bin/id" <<EOF
#!/bin/sh
echo "\$FAKE_UID"
EOF
chmod +x "$tmp/bin/"*

mapfile -t all < <("$step" --list) || fail "--list"
(( ${#all[@]} > 10 )) || fail "--list gives ${all[*]}"
for p in nlohmann-json3-dev libclang-rt-dev clang python3-pandas python3-plotly python3-matplotlib \
         python3-numpy chromium chromium-driver slurm-wlm munge help2man; do
  printf '%s\n' "${all[@]}" | grep -qx -- "$p" || fail "$p is not in the list"
done

# run UID MISSING... : the step (with the options of $step_args) with every
# package installed but MISSING.
step_args=()
run() {
  local uid=$1; shift
  printf '%s\n' "${all[@]}" | grep -vxF -f <(printf '%s\n' "$@" ) > "$tmp/installed"
  rm -f "$tmp/apt.log"; touch "$tmp/apt.log"
  FAKE_UID=$uid PATH="$tmp/bin:/usr/bin:/bin" DEBIAN_FRONTEND= "$step" "${step_args[@]}" > "$tmp/out" 2> "$tmp/err"
}
apt_calls() { cat "$tmp/apt.log"; }

# Everything there: silent, no apt call, as root too.
run 0 || fail "complete machine: exit $?: $(cat "$tmp/err")"
[[ ! -s $tmp/apt.log && ! -s $tmp/out && ! -s $tmp/err ]] ||
  fail "complete machine: apt $(apt_calls), said $(cat "$tmp/out" "$tmp/err")"

# A user without root: one line to run, status 1, nothing installed.
run 1000 nlohmann-json3-dev libclang-rt-dev chromium && fail "missing packages: exit 0 without root"
[[ ! -s $tmp/apt.log ]] || fail "apt called without root: $(apt_calls)"
grep -qxF "  sudo sh -c 'apt-get update && apt-get install -y nlohmann-json3-dev libclang-rt-dev chromium'" \
  "$tmp/err" || fail "no install line: $(cat "$tmp/err")"

# Root: one update, then the missing packages, non-interactively.
run 0 nlohmann-json3-dev libclang-rt-dev || fail "root install: exit $?: $(cat "$tmp/err")"
[[ $(apt_calls) == $'noninteractive update\nnoninteractive install -y nlohmann-json3-dev libclang-rt-dev' ]] ||
  fail "root install: apt $(apt_calls)"

# Root, a required package that cannot be installed: status 1.
echo munge > "$tmp/unavailable"
run 0 munge && fail "failed install: exit 0"
: > "$tmp/unavailable"

# The browser test's packages alone: a note, not a stop; as root, a failed
# install of them is a skip too.
run 1000 chromium-driver || fail "only chromium-driver missing, no root: exit $?"
grep -q 'browser test will be skipped' "$tmp/err" || fail "no skip note: $(cat "$tmp/err")"
echo chromium > "$tmp/unavailable"
run 0 chromium chromium-driver || fail "chromium not installable: exit $?: $(cat "$tmp/err")"
[[ $(apt_calls) == $'noninteractive update\nnoninteractive install -y chromium chromium-driver' ]] ||
  fail "chromium: apt $(apt_calls)"
grep -q 'could not be installed: the report.s browser test will be skipped' "$tmp/err" ||
  fail "no skip note: $(cat "$tmp/err")"

# Without the tests (a login node without root): only the programs' packages.
step_args=(--build-only)
run 1000 clang libclang-rt-dev libgtest-dev slurm-wlm chromium python3-plotly ||
  fail "--build-only stopped for the tests' packages: $(cat "$tmp/err")"
[[ ! -s $tmp/err ]] || fail "--build-only: $(cat "$tmp/err")"
run 1000 nlohmann-json3-dev clang && fail "--build-only: exit 0 without the JSON library"
grep -qxF "  sudo sh -c 'apt-get update && apt-get install -y nlohmann-json3-dev'" "$tmp/err" ||
  fail "--build-only: $(cat "$tmp/err")"
step_args=()

# The list lives in the step alone: the build, CI and the README call it.
grep -n 'apt-get install' "$src/Makefile" "$src/.ci/run" && fail "a second package list"
grep -q 'tools/setup-deps' "$src/Makefile" || fail "the Makefile does not call tools/setup-deps"
grep -q 'tools/setup-deps' "$src/.ci/run" || fail ".ci/run does not call tools/setup-deps"
echo PASS
