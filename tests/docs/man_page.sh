#!/usr/bin/env bash
# Checks the manual page: groff renders it with every warning enabled and
# prints none, the rendering shows the name, every command and every option
# of the usage text, and the installed, compressed copy matches the source.
# Usage: man_page.sh SOURCE_PAGE COMPRESSED_PAGE
set -euo pipefail
page=$1
compressed=$2
warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
if [ -n "$warnings" ]; then
  echo "$page: groff warnings:" >&2
  echo "$warnings" >&2
  exit 1
fi
text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null | tr -s " ")
for word in "tavrole-cook - cook" material sky build package --name --albedo --height --normal --relief --ao \
            --emission --out --panorama --output --help "EXIT STATUS" DIAGNOSTICS; do
  grep -qF -- "$word" <<<"$text" || { echo "$page: the rendered page lacks \"$word\"" >&2; exit 1; }
done
cmp -s "$page" <(gzip -dc "$compressed") || { echo "$compressed is not a copy of $page" >&2; exit 1; }
echo "$page renders without warnings"
