#!/bin/sh
# zip_pack.sh IMAGE BUNDLE URL OUTPUT
# Packs an installer with Info-ZIP: the payload members zipped, the archive
# appended to the setup image, and its offsets adjusted with zip -A. The
# baseline for the packer. BUNDLE must be named bundle.zip; zip stores it
# without trying to compress it, as it does for every .zip member.
set -e
work=$(mktemp -d /tmp/qzpack.XXXXXX)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$3" > "$work/installAgentURL.txt"
zip -q -X -j "$work/payload.zip" "$2" "$work/installAgentURL.txt"
cat "$1" "$work/payload.zip" > "$4"
zip -q -A "$4"
chmod 0755 "$4"
