#!/usr/bin/env bash
# What makes the .deb the same at every build, checked on one package made
# with cpack (SOURCE_DATE_EPOCH unset, as a packager following the README
# runs it) into a temporary folder:
#   check_source_date.sh BUILD_DIR SOURCE_DIR EPOCH ORIGIN
# EPOCH is the build's source date and ORIGIN where it came from
# (cmake/SourceDateEpoch.cmake). Every time in the package is EPOCH: the ar
# members, the gzip headers, the files in the control and data archives, the
# changelog's date and the compile date and time in the three binaries; it is
# the last commit's date when ORIGIN says so; and no packaged file names the
# build or the source folder. scripts/check_reproducible.sh compares two
# whole builds.
set -euo pipefail

build="$1"
source="$2"
epoch="$3"
origin="$4"
failures=0

fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

[[ "$epoch" =~ ^[0-9]+$ ]] || { echo "FAIL: the build records no source date ('$epoch')"; exit 1; }
utc() { LC_ALL=C TZ=UTC date -d "@$epoch" "$@"; }
echo "source date: $epoch ($(utc '+%Y-%m-%d %H:%M:%S UTC')), from $origin"

if [ "$origin" = "the last commit" ]; then
    commitTime=$(git -c "safe.directory=$source" -C "$source" log -1 --format=%ct)
    [ "$commitTime" = "$epoch" ] || fail "the build's date $epoch is not the last commit's, $commitTime: configure again"
fi

unset SOURCE_DATE_EPOCH
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; echo "FAIL: cpack could not make the package"; exit 1; }
deb=$(ls "$work"/out/brightfret_*.deb 2>/dev/null | head -n1 || true)
[ -f "$deb" ] || { ls -l "$work/out"; echo "FAIL: cpack made no brightfret_*.deb"; exit 1; }

#------------------------------------------------------------------------------
# The ar members' dates and, in compressed members, the gzip header's time
# (0, none, is as good).
perl -e '
    open my $in, "<:raw", $ARGV[0] or die "$ARGV[0]: $!\n";
    local $/; my $ar = <$in>;
    substr($ar, 0, 8) eq "!<arch>\n" or die "not an ar archive\n";
    for (my $at = 8; $at + 60 <= length $ar; ) {
        my ($name, $mtime, $size) = unpack "A16 A12 x6 x6 x8 A10", substr($ar, $at, 60);
        my $data = substr($ar, $at + 60, $size);
        my $gzipTime = substr($data, 0, 2) eq "\x1f\x8b" ? unpack("V", substr($data, 4, 4)) : "-";
        print "$name $mtime $gzipTime\n";
        $at += 60 + $size + ($size % 2);
    }' "$deb" > "$work/members"
members=0
while read -r name mtime gzipTime; do
    members=$((members + 1))
    [ "$mtime" = "$epoch" ] || fail "package member $name is dated $mtime"
    [ "$gzipTime" = "-" ] || [ "$gzipTime" = 0 ] || [ "$gzipTime" = "$epoch" ] || fail "the gzip header of $name holds the time $gzipTime"
done < "$work/members"
[ "$members" -eq 3 ] || fail "the package has $members members, not debian-binary, control and data: $(cat "$work/members")"

# Every file and folder in the control and data archives.
expected=$(utc '+%Y-%m-%d %H:%M:%S')
for archive in --ctrl-tarfile --fsys-tarfile; do
    dpkg-deb "$archive" "$deb" | TZ=UTC tar -tv --full-time > "$work/list"
    awk -v t="$expected" '$4 " " $5 != t { print "  " $0 }' "$work/list" > "$work/late"
    [ ! -s "$work/late" ] || fail "$(wc -l < "$work/late") entries of ${archive#--} are not dated $expected:
$(head -n 5 "$work/late")"
done

#------------------------------------------------------------------------------
root="$work/root"
dpkg-deb -R "$deb" "$root"

changelogDate=$(zcat "$root/usr/share/doc/brightfret/changelog.gz" | sed -n 's/^ -- .*>  //p')
[ "$changelogDate" = "$(utc '+%a, %d %b %Y %H:%M:%S +0000')" ] || fail "the changelog is dated '$changelogDate'"

# JUCE keeps __DATE__ ("Mmm dd yyyy", day padded with a space) and __TIME__.
compileDate=$(utc '+%b %e %Y')
compileTime=$(utc '+%H:%M:%S')
vst3Arch="$(uname -m)-linux"
for binary in usr/bin/brightfret usr/lib/vst3/Brightfret.vst3/Contents/$vst3Arch/Brightfret.so usr/lib/lv2/Brightfret.lv2/libBrightfret.so; do
    strings -a "$root/$binary" > "$work/strings"
    grep -qxF "$compileDate" "$work/strings" && grep -qxF "$compileTime" "$work/strings" \
        || fail "/$binary was not compiled with the source date ($compileDate $compileTime): $(grep -xE '[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}|[0-9]{2}:[0-9]{2}:[0-9]{2}' "$work/strings" | tr '\n' ' ')"
done

# No packaged file, the control files included, names where it was built.
readarray -t folders < <(printf '%s\n' "$build" "$source" "$(cd "$build" && pwd -P)" "$(cd "$source" && pwd -P)" | sort -u)
for folder in "${folders[@]}"; do
    named=$(grep -rlaF "$folder" "$root" | sed "s|^$root|  |" || true)
    [ -z "$named" ] || fail "packaged files name $folder:
$named"
done

if [ "$failures" -gt 0 ]; then
    echo "--- members (name, date, gzip time)"; cat "$work/members"
    exit 1
fi
echo "ok: package members, archive entries, changelog and the binaries' compile dates all at the source date; no build or source path in $(find "$root" -type f | wc -l) files"
