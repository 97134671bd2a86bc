#!/usr/bin/env bash
# Checks every tracked C++ source and header against .clang-format and lists the files that
# differ (nothing is rewritten). Fuzz corpora and third-party files are left out.
# CLANG_FORMAT picks the binary (default: clang-format-14, else clang-format).
set -euo pipefail
cd "$(dirname "$0")/.."

fmt=${CLANG_FORMAT:-}
if [[ -z $fmt ]]; then
  if command -v clang-format-14 >/dev/null; then fmt=clang-format-14; else fmt=clang-format; fi
fi
command -v "$fmt" >/dev/null || { echo "check-format: $fmt not found" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -vE '^(fuzz/corpus/|third[-_]party/|external/|vendor/)')

# Files are checked in parallel batches; one clang-format per file, one at a time, is slow.
mapfile -t differ < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 16 -P "$(nproc)" sh -c 'for f; do "$0" --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done' "$fmt" |
  sort)

if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}"
  echo "check-format: ${#differ[@]} of ${#files[@]} files differ from .clang-format" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
