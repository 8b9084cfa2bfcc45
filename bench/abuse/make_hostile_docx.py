#!/usr/bin/env python3
"""Writes the two hostile Word packages of bench-abuse.

Usage: make_hostile_docx.py bomb OUTPUT [TEXT_MIB]
       make_hostile_docx.py lying OUTPUT [TEXT_MIB]

bomb:  a valid package whose word/document.xml holds TEXT_MIB (default 500) MiB of paragraph text; it
       compresses to about 2 MB.
lying: a valid small document plus a word/numbering.xml of TEXT_MIB MiB whose headers claim 1 KiB
       (uncompressed size in the local header and in the central directory), about 1 MB on disk.

Standard library only.
"""
import struct
import sys
import zipfile

W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8"?>'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="xml" ContentType="application/xml"/>'
                 '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
                 'officedocument.wordprocessingml.document.main+xml"/></Types>')
SMALL_DOCUMENT = (f'<?xml version="1.0" encoding="UTF-8"?><w:document {W_NS}><w:body>'
                  '<w:p><w:r><w:t>hostile package</w:t></w:r></w:p></w:body></w:document>')
PARAGRAPH = ('<w:p><w:r><w:t xml:space="preserve">'
             + "The quick brown fox jumps over the lazy dog while the report grows. " * 14
             + '</w:t></w:r></w:p>').encode()


def write_repeated(zf, name, head, unit, tail, mib, zip64=True):
    with zf.open(name, "w", force_zip64=zip64) as out:
        out.write(head)
        block = unit * max(1, (1 << 20) // len(unit))
        written = len(head)
        while written < mib << 20:
            out.write(block)
            written += len(block)
        out.write(tail)


def bomb(path, mib):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        zf.writestr("[Content_Types].xml", CONTENT_TYPES)
        write_repeated(zf, "word/document.xml",
                       f'<?xml version="1.0" encoding="UTF-8"?><w:document {W_NS}><w:body>'.encode(),
                       PARAGRAPH, b"</w:body></w:document>", mib)


def lying(path, mib):
    name = "word/numbering.xml"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        zf.writestr("[Content_Types].xml", CONTENT_TYPES)
        zf.writestr("word/document.xml", SMALL_DOCUMENT)
        # Without zip64 extras, so the 32-bit size fields are the only ones a reader can trust.
        write_repeated(zf, name, f'<?xml version="1.0" encoding="UTF-8"?><w:numbering {W_NS}>'.encode(),
                       b"<w:abstractNum/>", b"</w:numbering>", mib, zip64=False)
    data = bytearray(open(path, "rb").read())
    # Local headers (size at offset 22, name length at 26, name at 30), then the central directory
    # (size at 24, name length at 28, name at 46).
    for signature, size_at, length_at, name_at in ((b"PK\x03\x04", 22, 26, 30), (b"PK\x01\x02", 24, 28, 46)):
        pos = 0
        while (pos := data.find(signature, pos)) >= 0:
            length = struct.unpack_from("<H", data, pos + length_at)[0]
            if data[pos + name_at:pos + name_at + length] == name.encode():
                struct.pack_into("<I", data, pos + size_at, 1024)
            pos += 4
    open(path, "wb").write(data)


if __name__ == "__main__":
    kind, output = sys.argv[1], sys.argv[2]
    size = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    {"bomb": bomb, "lying": lying}[kind](output, size)
