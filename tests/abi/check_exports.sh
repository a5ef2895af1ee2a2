#!/usr/bin/env bash
# Lists the dynamic symbols a shared library defines and fails on any that matches none of
# the `allow` patterns of the exports file, or when a `require`d name is missing.
#   check_exports.sh NM LIBRARY EXPORTS
# EXPORTS has one entry a line: "allow ERE" (an extended regular expression that must match a
# whole demangled name) or "require NAME" (a demangled name that must be exported); lines
# starting with # are comments.
set -euo pipefail
nm=$1 library=$2 exports=$3

allowed=()
required=()
while IFS= read -r line; do
  case $line in
    '' | '#'*) ;;
    'allow '*) allowed+=("${line#allow }") ;;
    'require '*) required+=("${line#require }") ;;
    *) echo "$exports: cannot read: $line" >&2; exit 2 ;;
  esac
done <"$exports"

# "ADDRESS TYPE NAME", demangled; names may contain spaces.
symbols=$("$nm" -D --defined-only -C "$library" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' | sort -u)
[ -n "$symbols" ] || { echo "$library: no dynamic symbols listed by $nm" >&2; exit 1; }

pattern=$(printf '%s\n' "${allowed[@]}")
outside=$(grep -v -x -E -e "$pattern" <<<"$symbols" || true)
missing=()
for name in "${required[@]}"; do
  grep -q -x -F -e "$name" <<<"$symbols" || missing+=("$name")
done

status=0
if [ -n "$outside" ]; then
  echo "$library exports $(wc -l <<<"$outside") symbol(s) outside its public interface:"
  sed 's/^/  /' <<<"$outside"
  status=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "$library does not export:"
  printf '  %s\n' "${missing[@]}"
  status=1
fi
[ $status -ne 0 ] || echo "$library: $(wc -l <<<"$symbols") exported symbols, all public"
exit $status
