#!/bin/sh
# Renders the editable drawings to the PNG files the windows load:
# pictures/src/NAME.svg -> pictures/NAME.png, packaging/vocadeck.svg -> packaging/vocadeck.png.
# The PNGs are committed, so the build never runs this; a developer who edits a drawing
# needs rsvg-convert (Debian package librsvg2-bin) and runs: pictures/render.sh
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

command -v rsvg-convert >/dev/null 2>&1 || {
    echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
    exit 1
}

# The drawings with text use Montserrat; point fontconfig at the bundled files so the
# result does not depend on the fonts installed on this machine.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <dir>$top/fonts</dir>
  <cachedir>$tmp/cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$tmp/fonts.conf"

for svg in "$here"/src/*.svg; do
    name=$(basename "$svg" .svg)
    rsvg-convert --format=png --output="$here/$name.png" "$svg"
done
rsvg-convert --format=png --output="$top/packaging/vocadeck.png" "$top/packaging/vocadeck.svg"
