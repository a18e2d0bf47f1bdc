#!/usr/bin/env bash
# The README's two commands on a fresh Debian 12 of this machine's kind, in a
# chroot made here: nothing of this machine's packages is used or changed.
# Not part of `make test` (it downloads a Debian system and every package).
#
# usage (as root): tests/install/fresh_machine.sh FOLDER [MAKE_TARGETS...]
#   FOLDER        where the chroot is made: a new folder (kept afterwards, to
#                 look at; remove it with rm -rf, nothing is mounted there then)
#   MAKE_TARGETS  default: run test
# In the chroot, as a user without root, `make run` must stop with the one
# apt-get line and exit non-zero; then as root each target runs in a fresh clone
# of this repository's HEAD, the first installing the missing packages.
set -u -o pipefail
(( $# >= 1 )) || { echo "usage: $0 FOLDER [MAKE_TARGETS...]" >&2; exit 2; }
root=$(realpath -m -- "$1"); shift
targets=("$@"); (( ${#targets[@]} )) || targets=(run test)
src=$(cd "$(dirname "$0")/../.." && pwd)
(( EUID == 0 )) || { echo "$0: run as root (debootstrap, chroot)" >&2; exit 2; }

[[ ! -e $root ]] || [[ -d $root && -z $(ls -A "$root") ]] || { echo "$0: $root is not a new folder" >&2; exit 2; }

# What a new machine of this kind has: g++, CMake, GoogleTest and Benchmark, git.
debootstrap --variant=minbase \
  --include=g++,make,cmake,git,libgtest-dev,libgmock-dev,libbenchmark-dev,ca-certificates \
  bookworm "$root" http://deb.debian.org/debian > "$root.debootstrap.log" 2>&1 ||
  { echo "$0: debootstrap failed; see $root.debootstrap.log" >&2; exit 1; }
# The network and this host's name (the cluster test needs it to resolve).
cp /etc/resolv.conf /etc/hosts "$root/etc/"
git clone -q "$src" "$root/root/epiregion" || exit 1
chroot "$root" useradd -m demo || exit 1
git clone -q "$src" "$root/home/demo/epiregion" && chroot "$root" chown -R demo: /home/demo/epiregion || exit 1

# /proc, /dev and /sys (slurmd reads the hardware there) for the chroot, in a
# mount namespace of its own: they go when it ends.
# shellcheck disable=SC2016  # expanded by the inner sh
in_chroot() {
  unshare --mount --fork sh -c 'mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
    mount --rbind /sys "$1/sys" && shift && exec chroot "$@"' sh "$root" "$root" "$@"
}

echo "== as a user without root: make run"
if in_chroot su demo -c 'cd ~/epiregion && make run JOBS=4'; then
  echo "FAIL: make run without root and without the packages succeeded" >&2
  exit 1
fi
echo "== as root:"
for t in "${targets[@]}"; do
  echo "== make $t"
  in_chroot sh -c "cd /root/epiregion && make $t JOBS=4" || { echo "FAIL: make $t" >&2; exit 1; }
done
echo "PASS: ${targets[*]} on a fresh machine"
