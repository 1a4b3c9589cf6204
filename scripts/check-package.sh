#!/usr/bin/env bash
# Checks the installation a user gets: builds the Debian package from BUILD_DIR with CPack into a
# scratch folder, runs lintian on it, unpacks it into a scratch root and checks what it installed:
# kestrila-cli --version runs, both manual pages render, the AppStream metadata and the desktop entry
# validate, and bash completes the commands and options. Run by the test command (release build).
set -euo pipefail
build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; }
deb=$(ls "$scratch"/package/kestrila_*.deb)
lintian --fail-on error "$deb" 2>/dev/null || fail "lintian reports errors"
echo "package: $(basename "$deb"), lintian: no errors"
dpkg-deb --field "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt"

root=$scratch/root
dpkg -x "$deb" "$root"
version_text=$("$root/usr/bin/kestrila-cli" --version)
version=$(head -n1 <<<"$version_text")
[[ $version == "kestrila-cli "* ]] || fail "kestrila-cli --version printed '$version'"
grep -q "GPL-3.0-or-later" <<<"$version_text" || fail "kestrila-cli --version does not name the licence"
window_version=$("$root/usr/bin/kestrila" --version)
[[ $window_version == "kestrila "* ]] || fail "kestrila --version printed '$window_version'"
echo "installed: $version, $window_version"

# The licence: a machine-readable copyright file and the AppStream project licence agree.
copyright=$root/usr/share/doc/kestrila/copyright
head -n1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not machine-readable"
grep -q '^License: GPL-3.0-or-later$' "$copyright" || fail "the copyright file does not name GPL-3.0-or-later"
grep -q '<project_license>GPL-3.0-or-later</project_license>' "$root"/usr/share/metainfo/*.metainfo.xml ||
  fail "the metainfo has no project_license GPL-3.0-or-later"
echo "licence: GPL-3.0-or-later in the copyright file, the metainfo and --version"

for page in kestrila kestrila-cli; do
  file=$root/usr/share/man/man1/$page.1.gz
  text=$(MANWIDTH=80 man -l "$file" 2>"$scratch/man.err") || fail "man -l $page.1.gz failed"
  [[ -s $scratch/man.err ]] && { cat "$scratch/man.err"; fail "man -l $page.1.gz warns"; }
  grep -q "^NAME" <<<"$text" || fail "$page.1 has no NAME section"
done
# Every command and option kestrila-cli knows is in its manual page.
cli_page=$(MANWIDTH=200 man -l "$root/usr/share/man/man1/kestrila-cli.1.gz" 2>/dev/null)
commands=$("$root/usr/bin/kestrila-cli" --help | sed -n '/^Commands:/,/^$/p' | grep -oE '^  [a-z][a-z-]+' || true)
for command in $commands; do
  grep -qE "^ +$command( |$)" <<<"$cli_page" || fail "the manual page does not describe the command $command"
  for option in $("$root/usr/bin/kestrila-cli" help "$command" | sed -n '/^Options:/,/^$/p' | grep -oE '^  --[a-z-]+'); do
    grep -qE -- "^ +$option( |$)" <<<"$cli_page" || fail "the manual page does not describe $command $option"
  done
done
for option in $("$root/usr/bin/kestrila-cli" --help | sed -n '/^Options for every command/,/^$/p' |
                grep -oE '^  (-h, )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
  grep -qE -- "^ +(-h, )?$option( |$)" <<<"$cli_page" || fail "the manual page does not describe $option"
done
echo "manual pages: render, and describe every command and option"

appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml >/dev/null ||
  fail "appstreamcli validate rejects the metainfo"
desktop-file-validate "$root/usr/share/applications/kestrila.desktop" || fail "desktop-file-validate rejects the entry"
grep -q '^MimeType=.*application/x-raw-disk-image;' "$root/usr/share/applications/kestrila.desktop" ||
  fail "the desktop entry does not offer raw disc images (.img)"
for size in 16 22 24 32 48 64 128 256; do
  file "$root/usr/share/icons/hicolor/${size}x$size/apps/kestrila.png" | grep -q "$size x $size" ||
    fail "no ${size}x$size icon"
done
echo "metainfo, desktop entry and icons: valid"

mkdir "$scratch/files" "$scratch/files/sub"
touch "$scratch"/files/{a.iso,B.CUE,b.wav,c.txt}
complete_words() {  # the completions bash offers for a command line ending in the word being typed (in files/)
  (cd "$scratch/files" && bash -c 'source /usr/share/bash-completion/bash_completion
           source "$1"; shift
           COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
           _kestrila_cli; printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/kestrila-cli" "$@" \
    2>/dev/null | sort | tr '\n' ' ' | sed 's/ $//')  # compopt complains outside a real completion
}
[[ $(complete_words kestrila-cli burn-im) == burn-image ]] || fail "bash does not complete the command burn-image"
[[ $(complete_words kestrila-cli --virtual-recorder cd-r:/x burn-image x --sim) == --simulate ]] ||
  fail "bash does not complete burn-image --simulate after global options"
[[ $(complete_words kestrila-cli media --no-pr) == --no-prompt ]] || fail "bash does not complete --no-prompt"
expect_completion() {  # expect_completion "WORDS BASH OFFERS" WORD...
  local want=$1; shift
  local got; got=$(complete_words "$@")
  [[ $got == "$want" ]] || fail "bash completes '$*' as '$got', not '$want'"
}
expect_completion "iso9660,joliet" kestrila-cli build-iso --fs iso9660,jo
expect_completion "dvd-video" kestrila-cli burn-files x --layout dvd
expect_completion "2.00 2.01" kestrila-cli build-iso --udf-revision 2.0
expect_completion "bd100 bd128 bd25 bd50" kestrila-cli build-iso --target-size bd
expect_completion "dvd+r-dl:" kestrila-cli --virtual-recorder dvd+r-
expect_completion "cd-r,empty: cd-r,subchannel=none: cd-r,subchannel=raw:" kestrila-cli --virtual-recorder cd-r,
expect_completion "cd-r,empty,subchannel=none: cd-r,empty,subchannel=raw:" kestrila-cli --virtual-recorder cd-r,empty,s
expect_completion "sub/" kestrila-cli --virtual-recorder cd-r:su
expect_completion "virtual0 virtual1" kestrila-cli --virtual-recorder cd-r:/x --virtual-recorder dvd+r:/y burn-image \
  --recorder virt
expect_completion "B.CUE a.iso sub" kestrila-cli burn-image ""
expect_completion "b.wav sub" kestrila-cli audio-cd ""
expect_completion "a.iso sub" kestrila-cli read-disc --out ""
echo "bash completion: commands, options, option values and files by extension"
