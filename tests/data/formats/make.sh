#!/usr/bin/env bash
# Writes the container fixtures in this folder: tiny images (8x8) made by ImageMagick, the same
# three tag sets written into each by exiftool: a camera's EXIF, Windows Explorer's XP tags,
# and photo software's XMP with IPTC. Run from anywhere; needs imagemagick (with libheif for
# HEIC and AVIF) and libimage-exiftool-perl. The files are committed: a clone needs neither.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
et() { exiftool -q -overwrite_original "$@"; }

exif=(-EXIF:Make=Corvel -EXIF:Model="Fixture Camera" -EXIF:DateTimeOriginal="2024:05:06 07:08:09"
      -EXIF:Artist="Exif Artist" -EXIF:ImageDescription="Exif description"
      -EXIF:Copyright="Exif copyright")
xp=(-XPTitle="XP title" -XPAuthor="XP author" -XPComment="XP comment" -XPKeywords="xp;keywords"
    -XPSubject="XP subject")
xmp=(-XMP-dc:Title="XMP title" -XMP-dc:Creator="XMP creator" -XMP-dc:Description="XMP description café"
     -XMP-dc:Subject="xmpkeyword" -XMP-dc:Rights="XMP rights")
iptc=(-IPTC:ObjectName="IPTC object" -IPTC:By-line="IPTC byline" -IPTC:Caption-Abstract="IPTC caption"
      -IPTC:Keywords="iptckeyword" -IPTC:CopyrightNotice="IPTC copyright")

# TIFF, both byte orders; a DNG-like TIFF (DNGVersion in IFD0), which exiftool lays out with
# IFD0 after the strip.
convert -size 8x8 gradient:red-blue -depth 8 -compress none -endian LSB "$work/le.tif"
cp "$work/le.tif" tiff-le.tif
et "${exif[@]}" "${xp[@]}" "${xmp[@]}" "${iptc[@]}" tiff-le.tif
convert -size 8x8 gradient:red-blue -depth 8 -compress none -endian MSB tiff-be.tif
et "${exif[@]}" "${xp[@]}" "${xmp[@]}" "${iptc[@]}" tiff-be.tif
cp "$work/le.tif" dng-like.dng
et -IFD0:DNGVersion="1.4.0.0" -IFD0:UniqueCameraModel="Fixture Camera" "${exif[@]}" "${xp[@]}" "${xmp[@]}" "${iptc[@]}" dng-like.dng

# PNG: exiftool's eXIf and XMP iTXt, PNG's own text keywords (Latin-1 in tEXt, UTF-8 in iTXt).
convert -size 8x8 gradient:red-blue -depth 8 "$work/plain.png"
cp "$work/plain.png" png-exiftool.png
et "${exif[@]}" "${xp[@]}" "${xmp[@]}" "${iptc[@]}" png-exiftool.png
cp "$work/plain.png" png-text.png
et -PNG:Title="PNG title" -PNG:Author="PNG author" -PNG:Description="PNG description café" \
   -PNG:Comment="PNG comment" -PNG:Copyright="PNG copyright" -PNG:Source="PNG source" \
   -PNG:Software="not kept" png-text.png
# ImageMagick's raw profiles (zTXt "Raw profile type exif/iptc/xmp"), from a JPEG with all three.
convert -size 8x8 gradient:red-blue "$work/tags.jpg"
et "${exif[@]}" "${xp[@]}" "${xmp[@]}" "${iptc[@]}" "$work/tags.jpg"
convert "$work/tags.jpg" png-raw-profiles.png

# WebP (its EXIF and XMP chunks), HEIC and AVIF (the Exif item and the XMP mime item).
convert -size 8x8 gradient:red-blue -quality 50 webp-lossy.webp
et "${exif[@]}" "${xp[@]}" "${xmp[@]}" webp-lossy.webp
for f in heic avif; do
    convert -size 8x8 gradient:red-blue -quality 30 "image.$f"
    et "${exif[@]}" "${xp[@]}" "${xmp[@]}" "image.$f"
done

# The PNGs without the tIME chunk each tool stamps: newer GDI+s (Wine 10's, the ARM64 tests')
# give it as DateTime where Wine 8's give nothing, and the Windows tests compare every build
# with the stand-in on these files. Removed chunk by chunk, so that nothing else moves.
python3 - png-*.png <<'PY'
import struct, sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    out, at = data[:8], 8
    while at < len(data):
        n, = struct.unpack('>I', data[at:at + 4])
        if data[at + 4:at + 8] != b'tIME':
            out += data[at:at + 12 + n]
        at += 12 + n
    open(path, 'wb').write(out)
PY

# An XMP sidecar, as exiftool writes one beside a raw file.
exiftool -q -o sidecar.xmp "${xmp[@]}" -XMP-photoshop:Headline="Sidecar headline" "$work/tags.jpg"
