"""With the Metadata setting on, every descriptive word exiftool lists in a corpus photo is in
Corvel's chunks; and corvel-dump's --metadata option, its summary and its JSON key.

usage: test_metadata_corpus.py CORVEL-DUMP CORPUS-DIR

exiftool is the reference reader: a general metadata tool, independent of Corvel. A word is a
run of letters and digits (Unicode), compared without letter case; Corvel's words are those of
every chunk, its texts and its values.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import unittest

DUMP = None
CORPUS = None

# The fields the setting reads, as exiftool names them (-G1 group:tag).
FIELDS = [
    # EXIF, TIFF and XP tags (DateTime is numbers, which the tag reading already covers)
    "IFD0:ImageDescription", "IFD0:Artist", "IFD0:Make", "IFD0:Model",
    "IFD0:XPTitle", "IFD0:XPComment", "IFD0:XPAuthor", "IFD0:XPKeywords", "IFD0:XPSubject",
    "ExifIFD:UserComment",
    # XMP
    "XMP-dc:Title", "XMP-dc:Description", "XMP-dc:Creator", "XMP-dc:Subject", "XMP-dc:Rights",
    "XMP-photoshop:Headline", "XMP-photoshop:City", "XMP-photoshop:State", "XMP-photoshop:Country",
    "XMP-photoshop:Credit", "XMP-photoshop:Source", "XMP-photoshop:Instructions",
    "XMP-photoshop:CaptionWriter", "XMP-photoshop:AuthorsPosition",
    "XMP-iptcCore:Location", "XMP-iptcCore:CountryCode", "XMP-iptcExt:PersonInImage",
    "XMP-iptcExt:LocationShownCity", "XMP-iptcExt:LocationShownProvinceState",
    "XMP-iptcExt:LocationShownCountryName", "XMP-iptcExt:LocationShownSublocation",
    "XMP-iptcExt:LocationCreatedCity", "XMP-iptcExt:LocationCreatedProvinceState",
    "XMP-iptcExt:LocationCreatedCountryName", "XMP-iptcExt:LocationCreatedSublocation",
    "XMP-lr:HierarchicalSubject", "XMP-microsoft:LastKeywordXMP",
    "XMP-mwg-rs:RegionName", "XMP-MP:RegionPersonDisplayName", "XMP-digiKam:TagsList",
    # IPTC IIM, record 2
    "IPTC:ObjectName", "IPTC:Keywords", "IPTC:SpecialInstructions", "IPTC:By-line", "IPTC:By-lineTitle",
    "IPTC:City", "IPTC:Sub-location", "IPTC:Province-State", "IPTC:Country-PrimaryLocationName",
    "IPTC:Headline", "IPTC:Credit", "IPTC:Source", "IPTC:CopyrightNotice", "IPTC:Caption-Abstract",
    "IPTC:Writer-Editor",
]

# Where Corvel rightly gives other words than exiftool lists: (file, field) -> why.
EXCEPTIONS = {
    ("damaged-make-ff-byte.jpg", "IFD0:Make"):
        "damaged: a 0xFF byte in Make, which is no UTF-8 (exiftool: U+FFFD; Corvel: the ANSI code page's y-diaeresis)",
    ("unusual-two-exif-segments.jpg", "IFD0:ImageDescription"):
        "two APP1 Exif segments: exiftool joins the text of both, GDI+ reads the first",
    ("usercomment-unicode-canon-s2.jpg", "ExifIFD:UserComment"):
        "the prefix 'Unicode' is none of the standard's codes (exiftool too: 'Invalid EXIF text encoding')",
}

WORD = re.compile(r"\w+", re.UNICODE)


def words(text):
    return {w.casefold() for w in WORD.findall(text)}


def flatten(value):
    if isinstance(value, list):
        for v in value:
            yield from flatten(v)
    elif isinstance(value, dict):
        for v in value.values():
            yield from flatten(v)
    elif value is not None:
        yield str(value)


def exiftool_fields(paths, iptc_charset):
    """{file name: {field: [texts]}} for the fields above, as exiftool reads them."""
    args = ["exiftool", "-j", "-G1", "-a", "-struct", "-charset", "iptc=" + iptc_charset]
    args += ["-" + f for f in FIELDS] + paths
    out = subprocess.run(args, capture_output=True, check=False).stdout
    result = {}
    for obj in json.loads(out.decode("utf-8", "replace")):
        name = os.path.basename(obj.pop("SourceFile"))
        result[name] = {k: list(flatten(v)) for k, v in obj.items() if k in FIELDS}
    return result


def reference_fields(paths):
    """exiftool's texts, IIM read as Corvel reads it without a 1:90 character set: UTF-8 when
    the bytes are UTF-8, else Latin-1 (the stand-in's Windows-1252 agrees on letters). exiftool
    told UTF-8 shows bytes that are not as '?', which Latin-1 then shows as letters."""
    utf8 = exiftool_fields(paths, "UTF8")
    latin = exiftool_fields(paths, "Latin")
    for name, fields in utf8.items():
        for field, texts in fields.items():
            if field.startswith("IPTC:"):
                other = latin.get(name, {}).get(field, texts)
                fields[field] = [t if len(other) != len(texts) or words(t) == words(other[i]) or "?" not in t
                                 else other[i] for i, t in enumerate(texts)]
    return utf8


def dump(*args):
    p = subprocess.run([DUMP] + list(args), capture_output=True, check=False)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def corvel_words(record):
    found = set()
    for chunk in record.get("chunks", []):
        for text in flatten(chunk.get("text")):
            found |= words(text)
        for text in flatten(chunk.get("value")):
            found |= words(text)
    return found


@unittest.skipUnless(shutil.which("exiftool"), "exiftool is not installed")
class CorpusWords(unittest.TestCase):
    def test_every_descriptive_word_is_found(self):
        files = sorted(f for f in os.listdir(CORPUS) if f.endswith(".jpg"))
        reference = reference_fields([os.path.join(CORPUS, f) for f in files])
        code, out, err = dump("--metadata=all", "--json", "--jobs", "1", *[os.path.join(CORPUS, f) for f in files])
        self.assertEqual(0, code, err)
        records = {os.path.basename(r["file"]): r for r in map(json.loads, out.splitlines())}
        missing = []
        total = set()
        for name in files:
            found = corvel_words(records[name])
            for field, texts in reference.get(name, {}).items():
                expected = set()
                for text in texts:
                    expected |= words(text)
                total |= {(name, w) for w in expected}
                lost = sorted(expected - found)
                if lost and (name, field) not in EXCEPTIONS:
                    missing.append("%s %s: %s" % (name, field, " ".join(lost)))
        self.assertEqual([], missing)
        print("%d distinct words of %d files found" % (len(total), len(files)), file=sys.stderr)


class MetadataOption(unittest.TestCase):
    PHOTO = "ascii-utf8-description-canon-350d.jpg"

    def records(self, *args):
        code, out, err = dump("--json", *args, os.path.join(CORPUS, self.PHOTO))
        self.assertEqual(0, code, err)
        return [json.loads(line) for line in out.splitlines()], err

    def test_json_key_and_chunks_follow_the_option(self):
        for args, metadata, chunks in ((["--metadata=all"], "all", 6), (["--metadata=tags"], None, 4), ([], None, 4)):
            (record,), _ = self.records(*args)
            self.assertEqual(metadata, record.get("metadata"), args)
            self.assertEqual(chunks, len(record["chunks"]), args)
            # The key comes right after init; without it the object is as it always was.
            self.assertEqual(["file", "init"] + (["metadata"] if metadata else []) + ["chunks"], list(record), args)
        (tags,), _ = self.records("--metadata=tags")
        (machine,), _ = self.records()
        self.assertEqual(tags, machine, "natively the machine's setting is tags")
        (on,), _ = self.records("--metadata=all")
        self.assertEqual("Portr\u00e4tt p\u00e5 Eva\r\n", on["chunks"][0]["text"].split("Canon")[0])
        self.assertIn("Portr\u00c3\u00a4tt", tags["chunks"][0]["text"])
        # Its IIM keywords (no XMP, no XPKeywords).
        self.assertEqual({"id": 5, "propid": 5, "flags": "CHUNK_VALUE", "value": ["Eva", "Gallery", "Framkalla jul06 mamma"]},
                         {k: on["chunks"][4][k] for k in ("id", "propid", "flags", "value")})
        self.assertEqual({"id": 6, "propid": 19, "flags": "CHUNK_TEXT", "source": 6},
                         {k: on["chunks"][5][k] for k in ("id", "propid", "flags", "source")})

    def test_summary_says_which_way(self):
        for args, tail in ((["--metadata=all"], ", metadata: all"), (["--metadata=tags"], ", metadata: tags"),
                           ([], "")):
            code, _, err = dump(*args, os.path.join(CORPUS, self.PHOTO))
            self.assertEqual(0, code, err)
            self.assertRegex(err.splitlines()[-1], r"^corvel-dump: 1 file read%s, \d+\.\d\d s$" % re.escape(tail))

    def test_listing_prints_the_keywords_value(self):
        code, out, err = dump("--metadata=all", os.path.join(CORPUS, self.PHOTO))
        self.assertEqual(0, code, err)
        self.assertIn("  chunk 5  CHUNK_VALUE F29F85E0-4FF9-1068-AB91-08002B27B3D9/5 (Keywords)  locale", out)
        self.assertIn('\n    ["Eva", "Gallery", "Framkalla jul06 mamma"]\n'
                      "  chunk 6  CHUNK_TEXT  B725F130-47EF-101A-A5F1-02608C9EEBAC/19 (Contents)", out)
        self.assertIn("\n    G\u00f6teborg\n    K\u00e5lltorp\n", out)

    def test_unknown_value_is_a_usage_error(self):
        code, _, err = dump("--metadata=xmp", os.path.join(CORPUS, self.PHOTO))
        self.assertEqual(2, code)
        self.assertIn("--metadata takes all or tags (--metadata=all or --metadata=tags), not 'xmp'", err)


if __name__ == "__main__":
    DUMP, CORPUS = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main()
