#!/bin/sh
# make_ico.sh OUT PNG...: writes the icon file OUT (.ico) holding each PNG image as it is, in
# the order given. Windows reads PNG images inside an icon file; each one's width and height
# come from its IHDR chunk (256 is written as 0, as the format has it).
set -eu
out=$1
shift

# The bytes of a little-endian 16- or 32-bit number.
byte() { printf "\\$(printf %03o "$(($1 & 255))")"; }
le16() { byte "$1"; byte "$(($1 >> 8))"; }
le32() { le16 "$(($1 & 65535))"; le16 "$(($1 >> 16))"; }
# The big-endian 32-bit number at offset $2 of file $1.
be32_at() { od -An -tu1 -j "$2" -N 4 "$1" | awk '{ print (($1 * 256 + $2) * 256 + $3) * 256 + $4 }'; }

count=$#
tmp=$out.tmp
{
  le16 0; le16 1; le16 "$count"  # reserved, type 1 (icon), image count
  offset=$((6 + 16 * count))
  for png in "$@"; do
    width=$(be32_at "$png" 16)
    height=$(be32_at "$png" 20)
    size=$(wc -c < "$png")
    byte "$((width >= 256 ? 0 : width))"; byte "$((height >= 256 ? 0 : height))"
    byte 0; byte 0      # no colour table, reserved
    le16 1; le16 32     # planes, bits per pixel
    le32 "$size"; le32 "$offset"
    offset=$((offset + size))
  done
  for png in "$@"; do cat "$png"; done
} > "$tmp"
mv "$tmp" "$out"
