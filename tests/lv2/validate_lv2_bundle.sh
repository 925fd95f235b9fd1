#!/usr/bin/env bash
# The bundle's Turtle files against LV2's own schemas, with LV2's own tool:
#   validate_lv2_bundle.sh BUNDLE.lv2
# lv2_validate (lv2-dev) runs sord_validate over every installed LV2 schema
# and the given files; any error or warning it prints fails the test.
set -euo pipefail

die() { printf 'lv2_validate check: %s\n' "$*" >&2; exit 1; }
[ $# -eq 1 ] || die "usage: validate_lv2_bundle.sh BUNDLE.lv2"
bundle="$1"
command -v lv2_validate >/dev/null || die "lv2_validate is missing (apt-get install lv2-dev)"
command -v sord_validate >/dev/null || die "sord_validate is missing (apt-get install sordi)"
[ -f "$bundle/manifest.ttl" ] || die "no bundle at $bundle"

status=0
output=$(lv2_validate "$bundle"/*.ttl 2>&1) || status=$?
printf '%s\n' "$output"
findings=$(grep -cE '^(error|warning)' <<<"$output" || true)
if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    echo "FAIL: lv2_validate exited with $status and printed $findings errors or warnings"
    exit 1
fi
echo "ok: lv2_validate finds nothing in $(ls "$bundle"/*.ttl | wc -l) Turtle files"
