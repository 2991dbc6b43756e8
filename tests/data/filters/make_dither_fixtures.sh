#!/usr/bin/env bash
# Makes the expected rows of the dithering tests from the logo and rose images that
# make_fixtures.sh made, by the numpy model in dither.py. Needs /usr/bin/python3 with numpy.
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 dither.py
