#!/usr/bin/env python3
"""Writes the extraction benchmark's corpus: DOCX, PPTX and PDF documents of known size.

Usage: make_corpus.py OUTPUT_DIR

Standard library only. The documents are made of seeded pseudo-random words, so every run writes the
same corpus: 50 DOCX of 20 pages, 20 PPTX of 30 slides, 20 PDF of 50 pages, and one large DOCX
(300 pages) and one large PDF (500 pages) for the memory figure.
"""
import json
import os
import random
import sys
import zipfile

WORDS = ("alpha beta gamma delta report figure table summary quarter revenue growth market customer "
         "product design review budget risk plan team goal result method data model value change "
         "project status update section detail process system network service client server").split()

W_NS = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' \
       'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'


def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def esc(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def run(text, bold=False, italic=False):
    props = ("<w:b/>" if bold else "") + ("<w:i/>" if italic else "")
    rpr = f"<w:rPr>{props}</w:rPr>" if props else ""
    return f'<w:r>{rpr}<w:t xml:space="preserve">{esc(text)}</w:t></w:r>'


def docx_page(rng, page):
    out = [f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr>{run("Section " + str(page + 1) + " " + words(rng, 4))}</w:p>']
    for _ in range(7):
        runs = [run(words(rng, 20) + " "), run(words(rng, 3), bold=True), run(" " + words(rng, 15) + " "),
                run(words(rng, 2), italic=True), run(" " + words(rng, 20) + ". ")]
        out.append("<w:p>" + "".join(runs) + "</w:p>")
    for i in range(4):
        out.append(f'<w:p><w:pPr><w:numPr><w:ilvl w:val="{i % 2}"/><w:numId w:val="1"/></w:numPr></w:pPr>{run(words(rng, 8))}</w:p>')
    out.append('<w:p><w:hyperlink r:id="rId10">' + run("see the reference") + "</w:hyperlink></w:p>")
    rows = []
    for _ in range(4):
        cells = "".join(f"<w:tc><w:p>{run(words(rng, 3))}</w:p></w:tc>" for _ in range(3))
        rows.append(f"<w:tr>{cells}</w:tr>")
    out.append("<w:tbl>" + "".join(rows) + "</w:tbl>")
    return "".join(out)


def write_docx(path, pages, seed):
    rng = random.Random(seed)
    body = "".join(docx_page(rng, p) for p in range(pages))
    document = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document {W_NS}><w:body>{body}</w:body></w:document>'
    numbering = (f'<?xml version="1.0" encoding="UTF-8"?><w:numbering {W_NS}>'
                 '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl>'
                 '<w:lvl w:ilvl="1"><w:numFmt w:val="decimal"/></w:lvl></w:abstractNum>'
                 '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>')
    rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId10" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" '
            'Target="https://example.com/ref" TargetMode="External"/></Relationships>')
    content_types = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                     '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                     '<Default Extension="xml" ContentType="application/xml"/>'
                     '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>'
                     '<Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>'
                     '</Types>')
    root_rels = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                 '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>'
                 '</Relationships>')
    doc_rels = rels.replace("</Relationships>",
                            '<Relationship Id="rId20" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering" Target="numbering.xml"/></Relationships>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", content_types)
        z.writestr("_rels/.rels", root_rels)
        z.writestr("word/document.xml", document)
        z.writestr("word/numbering.xml", numbering)
        z.writestr("word/_rels/document.xml.rels", doc_rels)


P_NS = ('xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" '
        'xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"')


def shape(ph, paragraphs):
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="2" name="s"/><p:cNvSpPr/><p:nvPr>{ph}</p:nvPr></p:nvSpPr><p:spPr/>'
            f'<p:txBody><a:bodyPr/>{paragraphs}</p:txBody></p:sp>')


def write_pptx(path, slides, seed):
    rng = random.Random(seed)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
        z.writestr("ppt/presentation.xml", f'<?xml version="1.0"?><p:presentation {P_NS}/>')
        for s in range(1, slides + 1):
            title = shape('<p:ph type="title"/>', f'<a:p><a:r><a:rPr lang="en-US"/><a:t>{esc("Slide " + str(s) + " " + words(rng, 3))}</a:t></a:r></a:p>')
            bullets = "".join(f'<a:p><a:pPr><a:buChar char="•"/></a:pPr><a:r><a:rPr lang="en-US"/><a:t>{esc(words(rng, 10))}</a:t></a:r></a:p>'
                              for _ in range(6))
            body = shape('<p:ph idx="1"/>', bullets)
            table = ""
            if s % 3 == 0:
                rows = "".join("<a:tr>" + "".join(f'<a:tc><a:txBody><a:bodyPr/><a:p><a:r><a:t>{esc(words(rng, 2))}</a:t></a:r></a:p></a:txBody></a:tc>'
                                                  for _ in range(3)) + "</a:tr>" for _ in range(4))
                table = f'<p:graphicFrame><a:graphic><a:graphicData><a:tbl>{rows}</a:tbl></a:graphicData></a:graphic></p:graphicFrame>'
            slide = f'<?xml version="1.0" encoding="UTF-8"?><p:sld {P_NS}><p:cSld><p:spTree>{title}{body}{table}</p:spTree></p:cSld></p:sld>'
            z.writestr(f"ppt/slides/slide{s}.xml", slide)
            z.writestr(f"ppt/slides/_rels/slide{s}.xml.rels",
                       '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>')


def pdf_escape(text):
    return text.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")


def write_pdf(path, pages, seed):
    """A plain PDF: one Helvetica text stream of 50 lines per page."""
    rng = random.Random(seed)
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"}
    kids = []
    for p in range(pages):
        page_id, content_id = 4 + 2 * p, 5 + 2 * p
        lines = [f"Page {p + 1}: {words(rng, 6)}"] + [words(rng, 12) for _ in range(49)]
        text = "BT /F1 10 Tf 40 800 Td 15 TL " + " ".join(f"({pdf_escape(line)}) Tj T*" for line in lines) + " ET"
        stream = text.encode("latin-1")
        objects[content_id] = b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream"
        objects[page_id] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                            b"/Resources << /Font << /F1 3 0 R >> >> >>" % content_id)
        kids.append(b"%d 0 R" % page_id)
    objects[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for oid in sorted(objects):
        offsets[oid] = len(out)
        out += b"%d 0 obj\n" % oid + objects[oid] + b"\nendobj\n"
    xref = len(out)
    count = max(objects) + 1
    out += b"xref\n0 %d\n0000000000 65535 f \n" % count
    for oid in range(1, count):
        out += b"%010d 00000 n \n" % offsets[oid]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (count, xref)
    with open(path, "wb") as f:
        f.write(out)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = sys.argv[1]
    for sub in ("docx", "pptx", "pdf", "large"):
        os.makedirs(os.path.join(root, sub), exist_ok=True)
    for i in range(50):
        write_docx(os.path.join(root, "docx", f"doc{i:02d}.docx"), 20, i)
    for i in range(20):
        write_pptx(os.path.join(root, "pptx", f"deck{i:02d}.pptx"), 30, 1000 + i)
    for i in range(20):
        write_pdf(os.path.join(root, "pdf", f"paper{i:02d}.pdf"), 50, 2000 + i)
    write_docx(os.path.join(root, "large", "large.docx"), 300, 9000)
    write_pdf(os.path.join(root, "large", "large.pdf"), 500, 9001)
    with open(os.path.join(root, "corpus.json"), "w") as f:
        json.dump({"pages_per_file": {"docx": 20, "pptx": 30, "pdf": 50}}, f)


if __name__ == "__main__":
    main()
