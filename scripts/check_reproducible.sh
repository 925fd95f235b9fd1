#!/usr/bin/env bash
# Checks that the committed state (HEAD) builds into the same Debian package
# twice: clones the commit into two folders of different path length,
# configures each as scripts/build.sh does, builds the packaged targets with
# the compiler cache off, makes the package the README's way
# (cd build && cpack -G DEB) and compares the two .debs byte for byte. When
# they differ it says which package members, files and ELF sections differ.
# Uncommitted changes are not part of the check. One line per stage; each
# stage's output goes to a log in the work folder.
#
#   JOBS               parallel build jobs (default: all cores)
#   WORK_DIR           folder for the clones (default: a new one under /tmp);
#                      removed after a success, kept after a failure
#   SOURCE_DATE_EPOCH  when set, both builds take their dates from it;
#                      otherwise from the commit, as a packager's would
#   BRIGHTFRET_CACHE   the JUCE cache, linked into each clone as its .cache
#                      (default: this project's, filled by scripts/bootstrap.sh)
#   WITH_CCACHE=1      leaves the compiler cache on: a trial of the linking
#                      and packaging only, as an object taken from the cache
#                      hides a compile that depends on time or path
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$SECONDS

die() { printf 'check_reproducible: error: %s\n' "$*" >&2; exit 1; }
say() { printf 'check_reproducible: %s\n' "$*"; }

for tool in git cmake ninja cpack dpkg-deb ar readelf objcopy cmp sha256sum; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/bootstrap.sh installs what the build needs)"
done
commit=$(git -C "$root" rev-parse --verify -q HEAD) || die "$root has no commit to check"
cache="$(cd "${BRIGHTFRET_CACHE:-$root/.cache}" 2>/dev/null && pwd)" && [ -f "$cache/juce-dir" ] \
    || die "no JUCE in ${BRIGHTFRET_CACHE:-$root/.cache}: run scripts/bootstrap.sh first"
unset BRIGHTFRET_CACHE
# Both builds compile everything themselves.
if [ "${WITH_CCACHE:-0}" = 1 ]; then
    say "note: WITH_CCACHE=1: compiled objects may come from the cache, so only linking and packaging are compared"
else
    export CCACHE_DISABLE=1
fi
jobs="${JOBS:-$(nproc)}"

if [ -n "${WORK_DIR:-}" ]; then
    work="$WORK_DIR"
    [ ! -e "$work" ] || [ -z "$(ls -A "$work")" ] || die "WORK_DIR $work is not empty"
    mkdir -p "$work"
else
    work=$(mktemp -d /tmp/check-reproducible.XXXXXX)
fi
work="$(cd "$work" && pwd)"
keep=1
trap '[ "$keep" = 1 ] && say "the clones, builds and logs stay in $work" >&2' EXIT
# An interrupted check stops the build it waits for, and all it started.
child=""
kill_tree() {
    local pid
    for pid in $(ps -o pid= --ppid "$1"); do kill_tree "$pid"; done
    kill "$1" 2>/dev/null || true
}
trap '[ -z "$child" ] || kill_tree "$child"; echo; die "interrupted"' INT TERM

# Folders of different path length: a path that leaked into a file would
# shift everything after it.
clones=("$work/a" "$work/a-second-clone-of-the-commit")

if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
    say "note: $root has uncommitted changes; only commit ${commit:0:12} is checked"
fi
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    say "dates from SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH (the environment)"
else
    say "dates from commit ${commit:0:12}: $(git -C "$root" log -1 --format='%ct (%cd)' --date=iso-strict-local "$commit")"
fi

steps=6
stage=0
# stage <log name> <description> <command...>
stage() {
    local name="$1" what="$2"; shift 2
    local began=$SECONDS
    stage=$((stage + 1))
    printf 'check_reproducible: [%d/%d] %s ... ' "$stage" "$steps" "$what"
    "$@" >"$work/$name.log" 2>&1 &
    child=$!
    if wait "$child"; then
        child=""
        printf 'done in %d s\n' $((SECONDS - began))
    else
        child=""
        printf 'FAILED after %d s\n' $((SECONDS - began))
        tail -n 30 "$work/$name.log" >&2
        die "$what failed; the whole output is in $work/$name.log"
    fi
}

clone_both() {
    local clone
    for clone in "${clones[@]}"; do
        git clone --quiet --no-checkout "$root" "$clone"
        git -C "$clone" checkout --quiet --detach "$commit"
        # JUCE at a path of the clone's length too, as if bootstrapped there.
        ln -s "$cache" "$clone/.cache"
    done
}

build_one() {
    cmake -S "$1" -B "$1/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DJUCE_SOURCE_DIR="$1/.cache/$(basename "$(head -n1 "$cache/juce-dir")")"
    cmake --build "$1/build" --parallel "$jobs" \
        --target Brightfret_VST3 Brightfret_LV2 Brightfret_Standalone BrightfretInstallFiles
}

package_one() {
    (cd "$1/build" && cpack -G DEB)
}

stage clone "cloning ${commit:0:12} into two folders" clone_both
side=0
for clone in "${clones[@]}"; do
    side=$((side + 1))
    stage "build-$side" "building clone $side of 2 (${clone#"$work"/})" build_one "$clone"
    stage "package-$side" "packaging clone $side of 2 (cpack -G DEB)" package_one "$clone"
done

debs=()
for clone in "${clones[@]}"; do
    deb=$(ls "$clone"/build/brightfret_*.deb 2>/dev/null | head -n1 || true)
    [ -f "$deb" ] || die "cpack made no brightfret_*.deb in $clone/build (see $work/package-*.log)"
    debs+=("$deb")
done

# Says which package members, files and sections of two differing .debs differ.
explain() {
    local a="$1" b="$2" side member file
    for side in 1 2; do
        mkdir -p "$work/diff/$side/ar"
        (cd "$work/diff/$side/ar" && ar x "$([ $side = 1 ] && echo "$a" || echo "$b")")
        dpkg-deb -R "$([ $side = 1 ] && echo "$a" || echo "$b")" "$work/diff/$side/root"
    done
    echo "package members:"
    for member in $(ar t "$a"); do
        if cmp -s "$work/diff/1/ar/$member" "$work/diff/2/ar/$member"; then
            echo "  $member: same"
        else
            echo "  $member: DIFFERS"
        fi
    done
    for member in control data; do
        local listing=()
        for side in 1 2; do
            dpkg-deb "$([ $member = control ] && echo --ctrl-tarfile || echo --fsys-tarfile)" \
                "$([ $side = 1 ] && echo "$a" || echo "$b")" | TZ=UTC tar -tv --full-time > "$work/diff/$member-$side.list"
        done
        diff -q "$work/diff/$member-1.list" "$work/diff/$member-2.list" >/dev/null \
            || { echo "$member archive: names, modes, owners or times differ:"; diff "$work/diff/$member-1.list" "$work/diff/$member-2.list" | head -n 20 | sed 's/^/  /'; }
    done
    echo "files:"
    (cd "$work/diff/1/root" && find . -type f | sort) > "$work/diff/files"
    while read -r file; do
        if [ ! -f "$work/diff/2/root/$file" ]; then
            echo "  $file: only in the first package"
        elif ! cmp -s "$work/diff/1/root/$file" "$work/diff/2/root/$file"; then
            echo "  $file: DIFFERS ($(cmp "$work/diff/1/root/$file" "$work/diff/2/root/$file" | sed 's/.*: //'))"
            if readelf -h "$work/diff/1/root/$file" >/dev/null 2>&1; then
                local section sections
                sections=$(readelf -SW "$work/diff/1/root/$file" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' | grep -v '^NULL$' || true)
                for section in $sections; do
                    objcopy -O binary --only-section="$section" "$work/diff/1/root/$file" "$work/diff/s1" 2>/dev/null || continue
                    objcopy -O binary --only-section="$section" "$work/diff/2/root/$file" "$work/diff/s2" 2>/dev/null || continue
                    cmp -s "$work/diff/s1" "$work/diff/s2" \
                        || echo "    section $section differs ($(cmp -l "$work/diff/s1" "$work/diff/s2" 2>/dev/null | wc -l) bytes)"
                done
            elif [[ "$file" == *.gz ]]; then
                if cmp -s <(zcat "$work/diff/1/root/$file") <(zcat "$work/diff/2/root/$file"); then
                    echo "    only the gzip header differs"
                else
                    diff <(zcat "$work/diff/1/root/$file") <(zcat "$work/diff/2/root/$file") | head -n 10 | sed 's/^/    /'
                fi
            elif grep -Iq . "$work/diff/1/root/$file"; then
                diff "$work/diff/1/root/$file" "$work/diff/2/root/$file" | head -n 10 | sed 's/^/    /'
            fi
        fi
    done < "$work/diff/files"
    (cd "$work/diff/2/root" && find . -type f | sort) | comm -13 "$work/diff/files" - | sed 's/^/  only in the second package: /'
}

stage=$((stage + 1))
printf 'check_reproducible: [%d/%d] comparing the packages ... ' "$stage" "$steps"
if cmp -s "${debs[0]}" "${debs[1]}"; then
    echo "byte-identical"
    for deb in "${debs[@]}"; do
        say "  $(sha256sum "$deb" | cut -d' ' -f1)  $(stat -c %s "$deb") bytes  ${deb#"$work"/}"
    done
    say "reproducible: commit ${commit:0:12} gives the same package twice, checked in $((SECONDS - start)) s"
    keep=0
    rm -rf "$work"
    exit 0
fi
echo "they DIFFER"
for deb in "${debs[@]}"; do
    say "  $(sha256sum "$deb" | cut -d' ' -f1)  $(stat -c %s "$deb") bytes  ${deb#"$work"/}"
done
explain "${debs[0]}" "${debs[1]}" 2>&1 | sed 's/^/check_reproducible:   /'
die "commit ${commit:0:12} does not build into the same package twice (after $((SECONDS - start)) s)"
