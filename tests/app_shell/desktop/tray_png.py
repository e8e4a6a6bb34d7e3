#!/usr/bin/python3
"""Prints a PNG file's pixels as the desktop reads them: {"width", "height", "rgba": hex}."""
import json
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

pixbuf = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])
if not pixbuf.get_has_alpha() or pixbuf.get_n_channels() != 4:
    pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
width, height, stride = pixbuf.get_width(), pixbuf.get_height(), pixbuf.get_rowstride()
data = pixbuf.get_pixels()
rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
print(json.dumps({"width": width, "height": height, "rgba": rows.hex()}))
