#!/usr/bin/env bash
# Writes text-utf8.txt (accented letters, CJK, U+1F600) and its UTF-32LE form as iconv makes it.
set -euo pipefail
cd "$(dirname "$0")"
printf 'Ça déjà vu: naïve façade, Ærøskøbing, Łódź; 東京の地図 北京; 😀 grin 😀\n' > text-utf8.txt
iconv -f UTF-8 -t UTF-32LE text-utf8.txt > text-utf32le.bin
