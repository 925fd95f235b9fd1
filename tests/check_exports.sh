#!/usr/bin/env bash
# The symbols a plug-in binary exports are exactly its format's entry points:
#   check_exports.sh BINARY SYMBOL...
# Lists the binary's defined dynamic symbols (nm -D --defined-only) and fails
# on any that is not named, and on any named one that is missing. Anything
# else exported can bind to another plug-in's code of the same name in a host.
set -euo pipefail

die() { printf 'exports: %s\n' "$*" >&2; exit 1; }
[ $# -ge 2 ] || die "usage: check_exports.sh BINARY SYMBOL..."
binary="$1"; shift
command -v nm >/dev/null || die "nm is missing (apt-get install binutils)"
[ -f "$binary" ] || die "no binary at $binary"

exported=$(nm -D --defined-only --format=posix "$binary" | awk '{ print $1 }' | LC_ALL=C sort -u)
expected=$(printf '%s\n' "$@" | LC_ALL=C sort -u)
extra=$(LC_ALL=C comm -23 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected"))
missing=$(LC_ALL=C comm -13 <(printf '%s\n' "$exported") <(printf '%s\n' "$expected"))

status=0
if [ -n "$extra" ]; then
    echo "FAIL: $(basename "$binary") exports $(grep -c . <<<"$extra") symbols besides its entry points:"
    sed 's/^/  /' <<<"$extra" | c++filt
    status=1
fi
if [ -n "$missing" ]; then
    echo "FAIL: $(basename "$binary") does not export: $(tr '\n' ' ' <<<"$missing")"
    status=1
fi
[ $status -eq 0 ] && echo "ok: $(basename "$binary") exports only: $(tr '\n' ' ' <<<"$exported")"
exit $status
