#!/usr/bin/env bash
# Installs the build into a temporary prefix, or unpacks its Debian package, and
# runs the installed tools from there with nothing of the source tree on hand.
#
# usage: install_test.sh BUILD_DIR SOURCE_DIR CASE
#   prefix:  `cmake --install --prefix`; the installed ensemble, called through
#            PATH and through a symbolic link, finds the installed simulator and
#            equals one plain execution of it; the Python tools run with another
#            python3 first on PATH
#   package: cpack's .deb holds the same files under /usr and says what it needs
set -u -o pipefail
build=$(realpath -- "$1") src=$(realpath -- "$2") case=$3

fail() { printf 'FAIL %s: %s\n' "$case" "$*" >&2; exit 1; }

# The simulator turns every "." of its output path into "-", so keep dots out.
tmp=""
for (( i = 0; i < 20; i++ )); do
  t=$(mktemp -d /tmp/epiregion_install_XXXXXX) || fail "mktemp"
  if [[ $t == *.* ]]; then rmdir "$t"; else tmp=$t; break; fi
done
[[ -n $tmp ]] || fail "no dot-free temporary folder"
trap 'rm -rf "$tmp"' EXIT
shopt -s nullglob

# Folder $1, to be used as prefix $2, must hold in bin/ the simulator, the
# generator and every companion tool of the source tree, exactly the programs
# the README names; the documents and the figures the README shows under
# share/doc/epiregion/; the man page, naming the guide where it is installed.
check_tree() {
  local root=$1 final=$2 f name
  for f in epiregion epiregion-synth "$src"/tools/*/epiregion-*; do
    name=${f##*/}
    [[ $name == *.* ]] && continue
    [[ -f $root/bin/$name && -x $root/bin/$name ]] || fail "bin/$name not installed"
  done
  local named installed
  named=$( (echo epiregion; grep -o 'epiregion-[a-z][a-z-]*' "$src/README.md") | sort -u)
  installed=$(ls "$root/bin" | sort)
  [[ $named == "$installed" ]] ||
    fail "bin/ holds $(echo $installed), the README names $(echo $named)"
  for f in README.md "$src"/docs/*.md; do
    [[ $f == */docs/* ]] && name=docs/${f##*/} || name=$f
    [[ -f $root/share/doc/epiregion/$name ]] || fail "share/doc/epiregion/$name not installed"
  done
  local shown
  shown=$(grep -o '!\[[^]]*\]([^)]*)' "$src/README.md" | sed 's/.*](\(.*\))$/\1/')
  [[ -n $shown ]] || fail "no figure found in the README"
  for name in $shown; do
    [[ -f $root/share/doc/epiregion/$name ]] || fail "the README shows $name, not installed"
  done
  local page=$root/share/man/man1/epiregion.1
  [[ -f $page ]] || fail "no man page share/man/man1/epiregion.1"
  grep -q -- '--ptrans' <(sed 's/\\-/-/g' "$page") || fail "the man page lacks the options"
  grep -qF "described in $final/share/doc/epiregion/docs/guide.md." <(sed 's/\\-/-/g' "$page") ||
    fail "the man page does not name the installed guide: $(grep described "$page")"
  # The installed binary's --help names the guide installed beside it.
  "$root/bin/epiregion" --help | grep -qF "described in $root/share/doc/epiregion/docs/guide.md." ||
    fail "--help does not name the installed guide: $("$root/bin/epiregion" --help | tail -n 1)"
}

case $case in
  prefix)
    prefix=$tmp/prefix
    cmake --install "$build" --prefix "$prefix" > "$tmp/install.log" 2>&1 ||
      fail "cmake --install: $(tail -n 3 "$tmp/install.log")"
    check_tree "$prefix" "$prefix"
    # The build tree's binary names the guide of the source tree it was built from.
    guide=$("$build/epiregion" --help | sed -n 's/^are described in \(.*\)\.$/\1/p')
    [[ $guide -ef $src/docs/guide.md ]] || fail "--help of the build tree names '$guide'"
    mkdir -p "$tmp/home" "$tmp/links" "$tmp/otherpy"
    ln -s "$prefix/bin/epiregion-ensemble" "$tmp/links/"
    # Another python3 first on PATH, without Debian's libraries: the tools
    # must not take it.
    printf '#!/bin/sh\necho "not the python3 of the tools" >&2; exit 1\n' > "$tmp/otherpy/python3"
    chmod +x "$tmp/otherpy/python3"
    # A login shell's bare environment: the installed bin/ on PATH, nothing else.
    run() { (cd "$tmp/home" && env -i HOME="$tmp/home" PATH="$prefix/bin:$tmp/otherpy:/usr/bin:/bin" "$@"); }
    run epiregion-synth -n 3000 -o region > /dev/null || fail "installed epiregion-synth"
    mkdir -p "$tmp/home/ref/results" "$tmp/home/ens/results" "$tmp/home/linked/results"
    opts=(-d 20 -c 0.002)
    run epiregion -f region/ -b ref/ -r 4 "${opts[@]}" > "$tmp/ref.log" 2>&1 || fail "installed epiregion"
    run epiregion-ensemble --input region/ --output ens/ --runs 4 --jobs 2 -- "${opts[@]}" > "$tmp/ens.log" 2>&1 ||
      fail "installed epiregion-ensemble: $(cat "$tmp/ens.log")"
    run "$tmp/links/epiregion-ensemble" --input region/ --output linked/ --runs 4 --jobs 2 -- "${opts[@]}" \
      > "$tmp/linked.log" 2>&1 || fail "epiregion-ensemble through a link: $(cat "$tmp/linked.log")"
    ref=("$tmp"/home/ref/results/*)
    for out in ens linked; do
      got=("$tmp/home/$out"/results/*)
      (( ${#got[@]} == 1 )) || fail "$out/results/ holds ${got[*]}"
      for f in saved_seed.dat SLA_pop.dat AgeGroup_pop.dat config.dat; do
        cmp "${ref[0]}/$f" "${got[0]}/$f" || fail "$out: $f differs"
      done
      for (( k = 0; k < 4; k++ )); do
        r=("${ref[0]}/R${k}_D"*) g=("${got[0]}/R${k}_D"*)
        (( ${#g[@]} == 1 )) || fail "$out: no run folder R${k}_D*"
        diff -r "${r[0]}" "${g[0]}" > /dev/null || fail "$out: run $k differs"
      done
    done
    # The Python tools find their shared reader where it is installed.
    run epiregion-plot "${ref[0]}" > "$tmp/plot.log" 2>&1 || fail "installed epiregion-plot: $(tail -n 2 "$tmp/plot.log")"
    run epiregion-plot-latest linked > "$tmp/latest.log" 2>&1 ||
      fail "installed epiregion-plot-latest: $(tail -n 2 "$tmp/latest.log")"
    grep -qx "linked/results/${got[0]##*/}/incidence_prevalence.png" "$tmp/latest.log" ||
      fail "epiregion-plot-latest plotted another folder: $(head -n 1 "$tmp/latest.log")"
    run epiregion-compare "${ref[0]}" "${got[0]}" -o cmp > "$tmp/cmp.log" 2>&1 ||
      fail "installed epiregion-compare: $(tail -n 2 "$tmp/cmp.log")"
    run epiregion-report --help > /dev/null 2>&1 || fail "installed epiregion-report"
    # The package the tools share, and the module beside it where it was built,
    # where Debian's Python finds them with the prefix's dist-packages.
    packages=$prefix/lib/python3/dist-packages
    [[ -f $packages/epiregion/results.py ]] || fail "epiregion.results not installed"
    cores=("$build"/python/epiregion/_core*.so)
    if (( ${#cores[@]} )); then
      status=$(run env PYTHONPATH="$packages" /usr/bin/python3 -c 'import epiregion
print(epiregion.Region("region").run(days=3, options=["-c", "0.002"]).record["status"])' 2>&1) ||
        fail "installed epiregion module: $status"
      [[ $status == complete ]] || fail "installed epiregion module: $status"
    fi
    # Without the installed simulator next to it, the tool must say so, not guess.
    rm "$prefix/bin/epiregion"
    run epiregion-ensemble --input region/ --output ens/ --runs 4 --jobs 2 > /dev/null 2> "$tmp/err" &&
      fail "ran without a simulator"
    grep -q 'no simulator next to this tool' "$tmp/err" || fail "missing simulator not explained: $(cat "$tmp/err")"
    ;;

  package)
    (cd "$build" && cpack -G DEB -B "$tmp/pkg" > "$tmp/cpack.log" 2>&1) || fail "cpack: $(tail -n 3 "$tmp/cpack.log")"
    debs=("$tmp"/pkg/epiregion_*.deb)
    (( ${#debs[@]} == 1 )) || fail "no single .deb: ${debs[*]}"
    version=$(sed -n 's/^project(epiregion VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
    [[ ${debs[0]##*/} == epiregion_"${version}"_*.deb ]] ||
      fail "package named ${debs[0]##*/}, not for version $version"
    [[ $(dpkg-deb -f "${debs[0]}" Package) == epiregion ]] || fail "wrong package name"
    [[ $(dpkg-deb -f "${debs[0]}" Version) == "$version" ]] || fail "wrong package version"
    dpkg-deb -f "${debs[0]}" Depends | grep -q 'libstdc++6' || fail "no dependency on the C++ runtime"
    dpkg-deb -x "${debs[0]}" "$tmp/root" || fail "dpkg-deb -x"
    check_tree "$tmp/root/usr" /usr
    "$tmp/root/usr/bin/epiregion-synth" -n 200 -o "$tmp/region" > /dev/null || fail "packaged epiregion-synth"
    ;;

  *) fail "unknown case" ;;
esac
echo "PASS $case"
