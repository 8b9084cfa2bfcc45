#pragma once

// PDFs written byte by byte, without Qt Gui: pages of text, and a bomb of text operators.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>

#include <zlib.h>

namespace tn::test {

// A PDF with one page per text, its lines (split at line feeds) written in Helvetica (Latin-1 text
// only); an empty text gives a page without text. False when it could not be written.
inline bool writeTextPdf(const QString& path, const QStringList& pages)
{
    QList<QByteArray> objects = {"<< /Type /Catalog /Pages 2 0 R >>", QByteArray(),
                                 "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"};
    QByteArray kids;
    for (const QString& text : pages) {
        QByteArray content = text.isEmpty() ? QByteArray("0 0 m 100 100 l S") : QByteArray("BT /F1 12 Tf 40 800 Td 14 TL");
        for (const QString& line : text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'))) {
            QByteArray escaped = line.toLatin1();
            escaped.replace('\\', "\\\\").replace('(', "\\(").replace(')', "\\)");
            content += " (" + escaped + ") Tj T*";
        }
        if (!text.isEmpty()) {
            content += " ET";
        }
        objects << "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "\nendstream";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + QByteArray::number(objects.size())
                + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>";
        kids += QByteArray::number(objects.size()) + " 0 R ";
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>";
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype i = 0; i < objects.size(); ++i) {
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xrefAt = pdf.size();
    pdf += xref + "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xrefAt) + "\n%%EOF\n";
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(pdf) == pdf.size();
}

// A one-page PDF whose content stream, FlateDecode-compressed, inflates to about inflatedBytes of text
// operators ("(…) Tj", placed off the page so that reading them costs time and no memory): 200 MiB
// take a PDF reader seconds. The stream repeats one compressed chunk, so a file of a few megabytes
// inflates to gigabytes and is written in a moment. False when it could not be written.
inline bool writePdfBomb(const QString& path, qint64 inflatedBytes)
{
    const QByteArray head = "BT /F1 10 Tf 5000 5000 Td\n";
    const QByteArray tail = "ET\n";
    const QByteArray op = "(All work and no play) Tj\n";
    const QByteArray chunk = op.repeated((1 << 20) / op.size());
    const qint64 chunks = std::max<qint64>(1, inflatedBytes / chunk.size());

    z_stream z{};
    if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) {
        return false;
    }
    // Each piece ends at a full flush, so its compressed bytes stand alone and may be repeated.
    const auto compress = [&z](const QByteArray& in, int flush) {
        QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(in.size()))) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    const QByteArray headZ = compress(head, Z_FULL_FLUSH);
    const QByteArray chunkZ = compress(chunk, Z_FULL_FLUSH);
    const QByteArray tailZ = compress(tail, Z_FULL_FLUSH);
    QByteArray finalBlock = compress({}, Z_FINISH); // the last block and the checksum of what this stream saw
    deflateEnd(&z);
    finalBlock.chop(4);
    // The checksum of what the repeated stream inflates to.
    const uLong chunkSum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(chunk.constData()), static_cast<uInt>(chunk.size()));
    uLong sum = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(head.constData()), static_cast<uInt>(head.size()));
    for (qint64 i = 0; i < chunks; ++i) {
        sum = adler32_combine(sum, chunkSum, chunk.size());
    }
    sum = adler32_combine(sum, adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(tail.constData()), static_cast<uInt>(tail.size())), tail.size());
    const char checksum[4] = {char(sum >> 24), char(sum >> 16), char(sum >> 8), char(sum)};
    const qint64 streamLength = headZ.size() + chunks * chunkZ.size() + tailZ.size() + finalBlock.size() + 4;

    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    QByteArray pdf = "%PDF-1.4\n";
    qint64 offsets[6] = {};
    qint64 written = 0;
    const auto object = [&](int id, const QByteArray& body) {
        offsets[id] = written + pdf.size();
        pdf += QByteArray::number(id) + " 0 obj\n" + body + "\nendobj\n";
    };
    object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >> >>");
    object(4, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    offsets[5] = written + pdf.size();
    pdf += "5 0 obj\n<< /Length " + QByteArray::number(streamLength) + " /Filter /FlateDecode >>\nstream\n" + headZ;
    if (file.write(pdf) != pdf.size()) {
        return false;
    }
    written += pdf.size();
    for (qint64 i = 0; i < chunks; ++i) {
        if (file.write(chunkZ) != chunkZ.size()) {
            return false;
        }
        written += chunkZ.size();
    }
    pdf = tailZ + finalBlock + QByteArray(checksum, 4) + "\nendstream\nendobj\n";
    const qint64 xref = written + pdf.size();
    pdf += "xref\n0 6\n0000000000 65535 f \n";
    for (int id = 1; id <= 5; ++id) {
        pdf += QByteArray::number(offsets[id]).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return file.write(pdf) == pdf.size() && file.flush();
}

} // namespace tn::test
