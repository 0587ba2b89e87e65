#!/usr/bin/env python3
"""Writes the small PDF fixtures of the vektpdf tests (run from anywhere; the files land
next to this script). Objects are written as text with a correct cross-reference table."""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def pdf(objects, root=1, info=None):
    """objects: list of bytes bodies for objects 1..n (streams given as (dict, data))."""
    out = bytearray(b"%PDF-1.6\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects, start=1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % i
        if isinstance(body, tuple):
            d, data = body
            out += d.replace(b"LENGTH", b"%d" % len(data)) + b"\nstream\n" + data + b"\nendstream"
        else:
            out += body
        out += b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    trailer = b"<< /Size %d /Root %d 0 R" % (len(objects) + 1, root)
    if info:
        trailer += b" /Info %d 0 R" % info
    out += b"trailer\n" + trailer + b" >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return bytes(out)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# asym.pdf: one 200 x 100 page whose content tells every rotation apart: a black block
# at the lower left, a bar along the top from the middle to the right, and a square
# annotation (with its appearance) near the upper right.
content = (b"0 0 0 rg 10 10 50 30 re f\n"
           b"0 0 0 RG 6 w 100 85 m 190 85 l S\n")
square_ap = b"0 0 1 RG 4 w 2 2 26 16 re S\n"
write("asym.pdf", pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Resources << >>"
    b" /Contents 4 0 R /Annots [5 0 R] >>",
    (b"<< /Length LENGTH >>", content),
    b"<< /Type /Annot /Subtype /Square /Rect [150 20 180 40] /C [0 0 1] /F 4"
    b" /BS << /W 4 >> /P 3 0 R /AP << /N 6 0 R >> >>",
    (b"<< /Type /XObject /Subtype /Form /BBox [0 0 30 20] /Resources << >> /Length LENGTH >>",
     square_ap),
]))

# boxes.pdf: media and crop box inherited from the page tree, /Rotate 90 inherited, a
# second page of its own with /Rotate -270 and a crop box larger than its media box.
write("boxes.pdf", pdf([
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 595 842]"
    b" /CropBox [10 20 585 822] /Rotate 90 >>",
    b"<< /Type /Page /Parent 2 0 R /Resources << >> /Contents 5 0 R >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /CropBox [-10 -10 400 150]"
    b" /Rotate -270 /Resources << >> /Contents 5 0 R >>",
    (b"<< /Length LENGTH >>", b"0 0 0 rg 100 100 50 50 re f\n"),
]))

# three-pages.pdf: three pages with one editable text note each, and document
# information.
objs = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
]
for i in range(3):
    objs.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >>"
                b" /Contents 6 0 R /Annots [%d 0 R] >>" % (8 + i))
objs.append((b"<< /Length LENGTH /Filter /FlateDecode >>",
             zlib.compress(b"0 0 0 RG 2 w 20 20 m 280 280 l S\n")))
objs.append(b"<< /Title (Three pages) /Producer (fixture) >>")
for i in range(3):
    objs.append(b"<< /Type /Annot /Subtype /Text /Rect [50 50 70 70] /Contents (note %d)"
                b" /F 4 /P %d 0 R >>" % (i, 3 + i))
write("three-pages.pdf", pdf(objs, info=7))
