#!/bin/sh
# Builds the Debian package (scripts/package.sh) and checks it on a fresh,
# minimal Debian 12 root made with debootstrap in build-package-test/root:
#   - apt-get install ./ballplate_*.deb pulls in what it depends on;
#   - an ordinary user runs both programs on copies of the installed example
#     folders, and the bitmaps and listings are byte for byte those of the
#     package's build tree (build-package/bin) on the same folders;
#   - the manual pages are found and render, the bash completion loads;
#   - both programs add their checks to an SQLite history that the trend
#     program reads back;
#   - without the font package a run ends with exit status 2 and says which
#     font is missing;
#   - apt-get purge leaves nothing of the package: the root's files after
#     an install and a purge are those before.
# Needs root and the Debian mirror that this machine's apt uses: some 60 MB,
# of which the base system's 30 MB are kept in build-package-test/cache/ for
# the next run. Takes about five minutes (two with the package built), so
# scripts/test.sh does not run it. KEEP_ROOT=1 keeps the root for a look
# afterwards.
set -eu
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  echo "package-test.sh: needs root (debootstrap, chroot, mount)" >&2
  exit 2
fi
started=$(date +%s)
work="$PWD/build-package-test"
root="$work/root"
user=tester

passed=0
failed=0
pass() {
  passed=$((passed + 1))
  echo "PASS $*"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $*"
}
# check DESCRIPTION COMMAND...: PASS when the command succeeds.
check() {
  check_label="$1"
  shift
  if "$@"; then pass "$check_label"; else fail "$check_label"; fi
}

cleanup() {
  if mountpoint -q "$root/proc" 2>/dev/null; then umount "$root/proc"; fi
  if [ "${KEEP_ROOT:-0}" != 1 ] && [ -d "$root" ] && ! mountpoint -q "$root/proc"; then
    rm -rf --one-file-system "$root"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# The entries of this machine's apt sources, "URI SUITE COMPONENTS", from
# one-line (.list) and deb822 (.sources) files.
debian_sources() {
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" |
      awk '$1 == "deb" { c = ""; for (i = 4; i <= NF; i++) c = c " " $i; print $2, $3 c }'
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -e '/^[[:space:]]*#/d' -e 's/#.*//' "$f" | awk -v RS= '
      {
        types = ""; uris = ""; suites = ""; comps = ""; enabled = "yes"
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] !~ /^[A-Za-z-]+:/) continue
          colon = index(lines[i], ":")
          key = tolower(substr(lines[i], 1, colon - 1))
          value = substr(lines[i], colon + 1)
          if (key == "types") types = value
          else if (key == "uris") uris = value
          else if (key == "suites") suites = value
          else if (key == "components") comps = value
          else if (key == "enabled") enabled = value
        }
        if (types !~ /(^|[ \t])deb([ \t]|$)/ || enabled ~ /no/) next
        gsub(/^[ \t]+|[ \t]+$/, "", comps)
        nu = split(uris, u, " "); ns = split(suites, s, " ")
        for (a = 1; a <= nu; a++) for (b = 1; b <= ns; b++) print u[a], s[b], comps
      }'
  done
}

# Runs a command in the root as root, or as the ordinary user (as_user).
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C \
    DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() {
  chroot --userspec="$user:$user" "$root" /usr/bin/env -i PATH=/usr/bin:/bin LC_ALL=C \
    HOME="/home/$user" "$@"
}

# The root's files and folders, less what changes by itself: /proc, apt's
# package lists and caches, logs, temporary files, dpkg's backup copies of
# its own state, and man-db's index.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./var/tmp \
      -o -path ./var/log -o -path ./var/cache/apt -o -path ./var/lib/apt \
      -o -path ./var/cache/debconf -o -path ./var/cache/man -o -path ./var/lib/dpkg/triggers \
      -o -path './var/lib/dpkg/*-old' \) -prune -o -print) | sort >"$1"
}

# The example runs: program and example folder.
RUNS="ballmap:ballmap platewatch:platewatch-pair platewatch:platewatch-chain"
# A script for `sh -c SCRIPT sh BIN FOLDER`, outside the root and in it: runs
# BIN/PROGRAM (BIN "" for the one on PATH) on FOLDER/EXAMPLE for each of RUNS,
# and leaves there listing.txt (stdout), stderr.txt and status.txt.
RUN_EXAMPLES='
for run in '"$RUNS"'; do
  program=${run%%:*}; folder="$2/${run#*:}"
  "$1$program" --dir "$folder" >"$folder/listing.txt" 2>"$folder/stderr.txt"
  echo $? >"$folder/status.txt"
done'

# installed PACKAGE: whether the root has PACKAGE installed.
installed() {
  in_root dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'
}
# version_line PROGRAM: whether --version prints "PROGRAM VERSION[ (git ...)]".
version_line() {
  as_user "$1" --version | grep -qx "$1 $version\( (git [0-9a-f]*\(-dirty\)\{0,1\})\)\{0,1\}"
}
# same FILE TEXT: whether FILE holds exactly TEXT.
same() {
  [ "$(cat "$1")" = "$2" ]
}
# leftovers: the package's files (as dpkg listed them) that are still there,
# and its documentation folder.
leftovers() {
  while read -r path; do
    if [ -e "$root$path" ] && [ ! -d "$root$path" ]; then echo "$path"; fi
  done <"$work/files.txt"
  if [ -e "$root/usr/share/doc/$name" ]; then echo "/usr/share/doc/$name"; fi
}

echo "== the package"
mkdir -p "$work"
scripts/install-deps.sh debootstrap
if ! scripts/package.sh >"$work/package.log" 2>&1; then
  tail -n 30 "$work/package.log"
  echo "FAIL scripts/package.sh (the whole log: $work/package.log)"
  exit 1
fi
deb=$(tail -n 1 "$work/package.log")
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
echo "   $deb: $name $version"

echo "== the outputs of the build tree (build-package/bin) on the examples"
rm -rf "$work/expected"
mkdir -p "$work/expected"
cp -r examples/. "$work/expected/"
env LC_ALL=C sh -c "$RUN_EXAMPLES" sh "$PWD/build-package/bin/" "$work/expected"

echo "== a minimal Debian 12 root"
cleanup
rm -rf --one-file-system "$root"
sources=$(debian_sources | awk '$2 ~ /^bookworm(-updates|-security)?$/')
mirror=$(echo "$sources" | awk '$2 == "bookworm" { print $1; exit }')
mirror=${mirror:-http://deb.debian.org/debian}
[ -n "$sources" ] || sources="$mirror bookworm main"
echo "   debootstrap --variant=minbase bookworm from $mirror"
mkdir -p "$work/cache"
if ! debootstrap --variant=minbase --cache-dir="$work/cache" bookworm "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log"
  echo "FAIL debootstrap (the whole log: $work/debootstrap.log)"
  exit 1
fi
mount -t proc proc "$root/proc"
echo "$sources" | sed 's/^/deb /' >"$root/etc/apt/sources.list"
if ! { in_root apt-get update && in_root apt-get install -y man-db; } >"$work/apt.log" 2>&1; then
  tail -n 20 "$work/apt.log"
  echo "FAIL apt-get in the root (the whole log: $work/apt.log)"
  exit 1
fi
in_root useradd --create-home "$user"

echo "== apt-get install ./$(basename "$deb")"
cp "$deb" "$root/tmp/"
deb_in_root="/tmp/$(basename "$deb")"
if ! in_root apt-get install -y "$deb_in_root" >>"$work/apt.log" 2>&1; then
  tail -n 20 "$work/apt.log"
  fail "apt-get install ./$(basename "$deb") (the whole log: $work/apt.log)"
  echo "package-test: $passed passed, $failed failed"
  exit 1
fi
pass "apt-get install ./$(basename "$deb")"
for dependency in fonts-liberation2 libcairo2 libfreetype6 libnettle8; do
  check "the install pulled in $dependency" installed "$dependency"
done
in_root dpkg-query -L "$name" >"$work/files.txt"

echo "== the programs, run by user $user"
doc="/usr/share/doc/$name"
check "the installed example folders are those of the repository" \
  diff -r examples "$root$doc/examples"
as_user sh -c "cp -r '$doc/examples' ~/examples && $RUN_EXAMPLES" sh "" "/home/$user/examples"
for run in $RUNS; do
  program=${run%%:*}
  example=${run#*:}
  check "$program on $example: exit status 0" same "$root/home/$user/examples/$example/status.txt" 0
  check "$program on $example: bitmap, listing and messages are those of the build tree" \
    diff -r "$work/expected/$example" "$root/home/$user/examples/$example"
done
for program in ballmap platewatch ballplate-trend ballplate-history; do
  check "$program is /usr/bin/$program" \
    test "$(as_user sh -c "command -v $program")" = "/usr/bin/$program"
  check "$program --version prints \"$program $version\"" version_line "$program"
  check "man -w $program finds /usr/share/man/man1/$program.1.gz" \
    test "$(as_user man -w "$program")" = "/usr/share/man/man1/$program.1.gz"
  as_user env MANWIDTH=80 man --warnings "$program" >"$work/$program.man.txt" 2>"$work/$program.man.err"
  check "man $program renders without warnings" \
    sh -c "grep -q '^NAME' '$work/$program.man.txt' && ! [ -s '$work/$program.man.err' ]"
  check "the completion of $program loads in bash" \
    test "$(as_user bash -c ". /usr/share/bash-completion/completions/$program && complete -p $program")" \
    = "complete -F _ballplate $program"
done

echo "== a history of the example checks, and its trends"
# The checks go into an SQLite history in the user's home; the trend program
# reads it back (exit status 1: the pair example has a pair outside A + L/K).
as_user sh -c "cp -r '$doc/examples' ~/hist &&
  ballmap --dir ~/hist/ballmap --history ~/history.db >/dev/null; echo \$? >~/hist/status.txt &&
  platewatch --dir ~/hist/platewatch-pair --history ~/history.db >/dev/null; echo \$? >>~/hist/status.txt &&
  ballplate-trend --history ~/history.db --html ~/trends.html >~/trends.txt; echo \$? >>~/hist/status.txt"
check "ballmap and platewatch add their checks to an SQLite history; the trend program signals" \
  same "$root/home/$user/hist/status.txt" "$(printf '0\n0\n1')"
check "the trend page is written" test -s "$root/home/$user/trends.html"
as_user sh -c "ballplate-history --history ~/history.db verify >~/verify.txt; echo \$? >~/verify-status.txt"
check "ballplate-history verifies that history" same "$root/home/$user/verify-status.txt" 0

echo "== without the font package"
font_message="the font LiberationSans-Regular.ttf is not installed (package fonts-liberation2)"
in_root dpkg --remove --force-depends fonts-liberation2 >>"$work/apt.log" 2>&1
for run in ballmap:ballmap platewatch:platewatch-pair ballmap:empty; do
  program=${run%%:*}
  example=${run#*:}
  folder="/home/$user/no-font-$example"
  if [ "$example" = empty ]; then
    what="$program on an empty folder (the failure sheet)"
    setup="mkdir -p $folder"
  else
    what="$program on $example"
    setup="cp -r $doc/examples/$example $folder"
  fi
  as_user sh -c "$setup && timeout 60 $program --dir $folder >/dev/null 2>$folder.err; echo \$?" \
    >"$work/no-font.status"
  check "$what: exit status 2" same "$work/no-font.status" 2
  check "$what: says which font is missing" grep -qF "$font_message" "$root$folder.err"
  check "$what: no bitmap" sh -c "! ls '$root$folder' | grep -qi '\.bmp\$'"
done
in_root apt-get install -y fonts-liberation2 >>"$work/apt.log" 2>&1

echo "== apt-get purge $name"
in_root apt-get purge -y "$name" >>"$work/apt.log" 2>&1
check "dpkg no longer knows $name" sh -c "! chroot '$root' dpkg-query -W '$name' >/dev/null 2>&1"
leftovers >"$work/leftovers.txt"
check "none of the package's files is left" test ! -s "$work/leftovers.txt"
# Once more with the dependencies in place: the root after an install and a
# purge is the root before.
snapshot "$work/before.txt"
in_root apt-get install -y "$deb_in_root" >>"$work/apt.log" 2>&1
in_root apt-get purge -y "$name" >>"$work/apt.log" 2>&1
snapshot "$work/after.txt"
if diff "$work/before.txt" "$work/after.txt" >"$work/snapshot.diff"; then
  pass "install and purge leave the root's files as they were ($(wc -l <"$work/before.txt") entries)"
else
  sed 's/^/   /' "$work/snapshot.diff" | head -n 20
  fail "install and purge change the root's files"
fi

echo "== $((passed + failed)) checks in $(($(date +%s) - started)) s"
echo "package-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
