// Which container a file is, by its first bytes (never by its name), and what a container holds
// for the payload readers. The walkers (TiffContainer, PngChunks, RiffChunks, IsobmffBoxes,
// XmpSidecar) find payloads and copy them out; the EXIF walk, the XMP reader and the IIM reader
// read them. No walker reads image data: it is passed over by offset.
#pragma once

#include "metadata/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvel {

enum class ContainerKind {
    Unknown,
    Jpeg,        // FF D8 FF: the JPEG segment walk reads it, not ReadContainer
    Tiff,        // "II*\0" or "MM\0*", DNG among them; BigTIFF ("II+\0") is not taken
    Png,         // the 8-byte signature
    WebP,        // "RIFF" size "WEBP"
    Heif,        // ISOBMFF whose ftyp names a HEIF brand (heic, heix, heim, heis, hevc, hevx, mif1, msf1...)
    Avif,        // ISOBMFF whose ftyp names avif or avis
    XmpSidecar,  // text that opens with <?xpacket, <x:xmpmeta or <rdf:RDF (see SniffContainer)
};

// The first bytes SniffContainer looks at; fewer are fine where the file is shorter.
inline constexpr size_t kSniffBytes = 256;

// The kind of the file whose first cb bytes (at most kSniffBytes are looked at) are head.
// ISOBMFF: the major brand decides where it names a codec (heic... or avif/avis); else the
// compatible brands within kSniffBytes do, avif/avis before heic...; else a generic HEIF brand
// (mif1, msf1, miaf) gives Heif. An XMP sidecar is UTF-8 (a BOM allowed) or UTF-16 with its BOM
// that opens, past white space and an optional XML declaration, with <?xpacket, <x:xmpmeta or
// <rdf:RDF within kSniffBytes: other XML is not taken, nor is an XMP packet further in.
ContainerKind SniffContainer(const uint8_t* head, size_t cb);
// The same over the first kSniffBytes of a source.
ContainerKind SniffContainer(ByteSource& source);

// A PNG text chunk (tEXt, zTXt, iTXt) under one of PNG's own keywords: Title, Author,
// Description, Comment, Copyright, Source.
struct PngText {
    std::string keyword;  // as written (the keywords above, case as PNG has them)
    std::string text;     // UTF-8: tEXt and zTXt converted from Latin-1, iTXt checked as UTF-8
    // The chunk it came from: GDI+ takes tEXt's alone.
    enum class Chunk : unsigned char { Text, CompressedText, InternationalText } chunk;
};

// What a container holds for the payload readers. Each payload is the first one the walk
// found of its kind, empty when there is none; a payload past its bound (the walker's header
// says) is left out whole, never cut.
struct ContainerPayloads {
    std::string exif;       // a TIFF block, "II" or "MM" first ("Exif\0\0" taken off): the EXIF walk
    std::string xmp;        // one packet: ReadXmpPacket
    std::string iim;        // IIM records (0x1C first): ReadIim
    // Photoshop image resources ("8BIM" first): ReadPhotoshopIptc. ImageMagick's PNGs hold the
    // same IIM twice, as raw profiles 8bim and iptc: read this one, and iim where it is empty.
    std::string photoshop;
    std::vector<PngText> texts;  // in the file's order
};

// Bounds every walker keeps.
inline constexpr size_t kMaxContainerExif = 4u << 20;
inline constexpr size_t kMaxContainerXmp = 8u << 20;
inline constexpr size_t kMaxContainerIim = 4u << 20;
inline constexpr size_t kMaxContainerPhotoshop = 4u << 20;

// Reads the payloads of a container of that kind (as SniffContainer said) with its walker:
// Tiff, Png, WebP, Heif and Avif, XmpSidecar. Jpeg and Unknown give nothing. Damage ends a walk
// with what it had found; a source that fails reads as one that ends there. Throws
// std::bad_alloc only.
void ReadContainer(ContainerKind kind, ByteSource& source, ContainerPayloads& out);

}  // namespace corvel
