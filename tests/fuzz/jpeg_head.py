#!/usr/bin/env python3
"""Seeds of the written_texts target from real photos: each JPEG's segments up to its first SOS
(where the readers stop), for the photos that carry XMP or Photoshop resources.

    jpeg_head.py CORPUS_DIR OUT_DIR
"""
import os
import sys

XMP = b"http://ns.adobe.com/xap/1.0/\0"
PHOTOSHOP = b"Photoshop 3.0\0"


def head(data):
    """The bytes before the first SOS and whether a wanted segment is among them."""
    if data[:2] != b"\xff\xd8":
        return None, False
    at, wanted = 2, False
    while at + 4 <= len(data) and data[at] == 0xFF:
        marker = data[at + 1]
        if marker == 0xDA:
            return data[:at] + b"\xff\xda\x00\x02\xff\xd9", wanted
        length = int.from_bytes(data[at + 2:at + 4], "big")
        payload = data[at + 4:at + 2 + length]
        if (marker == 0xE1 and payload.startswith(XMP)) or (marker == 0xED and payload.startswith(PHOTOSHOP)):
            wanted = True
        at += 2 + length
    return None, False


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for root, _, files in os.walk(corpus):
        for name in sorted(files):
            if not name.lower().endswith((".jpg", ".jpeg")):
                continue
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            seed, wanted = head(data)
            if seed is not None and wanted and len(seed) <= 140000:
                with open(os.path.join(out, "corpus-" + name), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
