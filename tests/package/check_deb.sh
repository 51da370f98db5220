#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package with CPack, checks it with lintian (errors and
# any note on hardening fail, warnings are shown), checks that it holds what a desktop user needs with
# sane owners and modes, unpacks it into a throw-away root and runs both
# programs from there: cloakbox-cli --help, and the window's start-up on
# the offscreen platform (still running after 3 s, nothing on standard
# error, the store created in the temporary data folder).
#   check_deb.sh CPACK BUILD_DIR SCRATCH_DIR APP_ID
cpack=$1
build=$2
scratch=$3
app_id=$4

fail() {
    printf 'FAIL %s\n' "$*"
    exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT

"$cpack" -G DEB -B "$scratch/out" --config "$build/CPackConfig.cmake" >"$scratch/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$scratch/cpack.log")"
debs=("$scratch"/out/*.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no single package: ${debs[*]}"
deb=${debs[0]}

# lintian as root says that it would rather not; that line is not a finding.
command -v lintian >/dev/null || fail "lintian is missing"
lintian -I --no-tag-display-limit "$deb" >"$scratch/lintian.log" 2>&1
rc=$?
grep -E '^[EW]: ' "$scratch/lintian.log"
grep -q '^E: ' "$scratch/lintian.log" && fail "lintian reports errors"
# The programs are built hardened: not even an informational note on it.
grep -E '^[EWI]: .*hardening' "$scratch/lintian.log" && fail "lintian finds the programs not hardened"
((rc == 0)) || fail "lintian exits with $rc: $(cat "$scratch/lintian.log")"

# Every entry root:root; folders 0755, programs 0755, other files 0644.
contents=$(dpkg-deb --contents "$deb") || fail "dpkg-deb --contents"
while read -r mode owner _ _ _ path _; do
    [[ $owner == root/root ]] || fail "$path is owned by $owner"
    case $mode:$path in
        d*) want=drwxr-xr-x ;;
        *:./usr/bin/*) want=-rwxr-xr-x ;;
        *) want=-rw-r--r-- ;;
    esac
    [[ $mode == "$want" ]] || fail "$path has mode $mode, not $want"
done <<<"$contents"
for path in \
    usr/bin/cloakbox \
    usr/bin/cloakbox-cli \
    usr/share/man/man1/cloakbox.1.gz \
    usr/share/man/man1/cloakbox-cli.1.gz \
    usr/share/bash-completion/completions/cloakbox-cli \
    usr/share/zsh/vendor-completions/_cloakbox-cli \
    "usr/share/metainfo/$app_id.metainfo.xml" \
    "usr/share/applications/$app_id.desktop" \
    usr/share/icons/hicolor/48x48/apps/cloakbox.png \
    usr/share/icons/hicolor/256x256/apps/cloakbox.png \
    usr/share/cloakbox/cloakbox.html \
    usr/share/doc/cloakbox/copyright \
    usr/share/doc/cloakbox/changelog.gz; do
    grep -q " \./$path\$" <<<"$contents" || fail "the package lacks /$path"
done

root=$scratch/root
dpkg -x "$deb" "$root" || fail "dpkg -x"

for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(zcat "$page" | groff -ww -z -man 2>&1)
    [[ -z $warnings ]] || fail "groff on the packaged ${page##*/}: $warnings"
done

help=$("$root/usr/bin/cloakbox-cli" --help) || fail "the packaged cloakbox-cli --help exits with $?"
[[ $help == usage:\ cloakbox-cli* ]] || fail "cloakbox-cli --help prints no usage: $help"

# The window, with a home of its own and no real display.
home=$scratch/home
mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
chmod 700 "$home/run"
cd "$home" || fail "cd $home"
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_DATA_HOME="$home/data" \
    XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" \
    QT_QPA_PLATFORM=offscreen \
    timeout 3 "$root/usr/bin/cloakbox" >"$scratch/window.out" 2>"$scratch/window.err"
rc=$?
((rc == 124)) || fail "the window ended by itself (exit $rc): $(cat "$scratch/window.err")"
[[ ! -s $scratch/window.err ]] || fail "the window wrote to standard error: $(cat "$scratch/window.err")"
[[ -d $home/data/cloakbox/cb ]] || fail "the window did not create its store in XDG_DATA_HOME"

echo "package ${deb##*/}: lintian without errors, contents, cloakbox-cli --help and the window's start-up checked"
