#!/bin/sh
# Regenerates the PDF documents of the daemon's PDF tests from the PostScript beside
# this script: Ghostscript writes the PDFs, qpdf makes the rotated, encrypted and
# damaged variants.  Needs gs and qpdf; run from anywhere, the files land here.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

for doc in gs-a4 gs-three-pages; do
  gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -o "$doc.pdf" "$doc.ps"
done

# /Rotate is clockwise: these are the page turned by 90, 180 and 270 degrees.
for angle in 90 180 270; do
  qpdf --rotate="$angle:1" gs-a4.pdf "gs-a4-rotate$angle.pdf"
done

# Opening needs the user password "user"; the owner password is "owner".
qpdf --encrypt user owner 256 -- gs-a4.pdf gs-a4-encrypted.pdf

# The page dictionary loses its /Type: qpdf and poppler still find the page, while
# Ghostscript cannot read it and ends with a non-zero status.
qpdf --qdf --object-streams=disable gs-a4.pdf "$tmp/a4.qdf"
sed 's|^  /Type /Page$|  /Quor /Untyped|' "$tmp/a4.qdf" >"$tmp/untyped.qdf"
grep -q '/Quor /Untyped' "$tmp/untyped.qdf"
fix-qdf "$tmp/untyped.qdf" >"$tmp/fixed.qdf"
qpdf "$tmp/fixed.qdf" gs-a4-untyped-page.pdf
