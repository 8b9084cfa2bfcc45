#include "updater/changelog_text.h"

#include <QUrl>

#include <optional>
#include <vector>

namespace tn {

namespace {

// One piece of the line being read: finished HTML, or a run of emphasis delimiters that may still pair
// up with another run (the delimiter rules of CommonMark, kept to what inline text needs).
struct Piece {
    QString html;       // text pieces: the escaped text
    QChar marker;       // delimiter runs: '*', '_' or '~'; null for text
    int count = 0;      // delimiter characters not yet used by a pair
    int original = 0;   // the run's length as written
    bool canOpen = false;
    bool canClose = false;
    QString openTags;   // tags this run opens, outermost first
    QString closeTags;  // tags this run closes, innermost first

    bool isDelimiter() const { return !marker.isNull(); }
    QString render() const
    {
        if (!isDelimiter()) {
            return html;
        }
        const QString rest(count, marker);
        return closeTags + rest + openTags;
    }
};

bool isAsciiPunctuation(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x21 && u <= 0x2f) || (u >= 0x3a && u <= 0x40) || (u >= 0x5b && u <= 0x60) || (u >= 0x7b && u <= 0x7e);
}

bool isPunctuation(QChar c)
{
    return isAsciiPunctuation(c) || c.isPunct() || c.isSymbol();
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

class InlineReader {
public:
    explicit InlineReader(const QString& text) : s_(text) {}

    QString read()
    {
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == QLatin1Char('\\')) {
                readEscape();
            } else if (c == QLatin1Char('`')) {
                readCode();
            } else if (c == QLatin1Char('[')) {
                if (!readLink()) {
                    addText(c);
                    ++i_;
                }
            } else if (c == QLatin1Char('<')) {
                if (!readAutolink()) {
                    addText(c);
                    ++i_;
                }
            } else if (c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('~')) {
                readDelimiterRun(c);
            } else if (c == QLatin1Char('\n')) {
                addHtml(QStringLiteral("<br>"));
                ++i_;
            } else if (c == QLatin1Char('\r')) {
                ++i_; // CR LF and lone CR end a line like LF
                if (i_ >= s_.size() || s_[i_] != QLatin1Char('\n')) {
                    addHtml(QStringLiteral("<br>"));
                }
            } else {
                addText(c);
                ++i_;
            }
        }
        pairDelimiters();
        QString out;
        for (const Piece& p : pieces_) {
            out += p.render();
        }
        return out;
    }

private:
    void addHtml(const QString& html)
    {
        if (!pieces_.empty() && !pieces_.back().isDelimiter()) {
            pieces_.back().html += html;
        } else {
            Piece p;
            p.html = html;
            pieces_.push_back(p);
        }
    }
    void addText(QChar c) { addHtml(escaped(QString(c))); }

    void readEscape()
    {
        if (i_ + 1 < s_.size() && isAsciiPunctuation(s_[i_ + 1])) {
            addText(s_[i_ + 1]);
            i_ += 2;
        } else {
            addText(s_[i_]);
            ++i_;
        }
    }

    qsizetype runLength(qsizetype at, QChar c) const
    {
        qsizetype n = 0;
        while (at + n < s_.size() && s_[at + n] == c) {
            ++n;
        }
        return n;
    }

    // A code span: a run of backticks up to the next run of the same length; otherwise literal backticks.
    void readCode()
    {
        const qsizetype n = runLength(i_, QLatin1Char('`'));
        qsizetype search = i_ + n;
        while (search < s_.size()) {
            const qsizetype at = s_.indexOf(QLatin1Char('`'), search);
            if (at < 0) {
                break;
            }
            const qsizetype m = runLength(at, QLatin1Char('`'));
            if (m == n) {
                QString content = s_.mid(i_ + n, at - i_ - n);
                content.replace(QLatin1String("\r\n"), QLatin1String(" "));
                content.replace(QLatin1Char('\n'), QLatin1Char(' '));
                if (content.size() >= 2 && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' '))
                    && !content.trimmed().isEmpty()) {
                    content = content.mid(1, content.size() - 2);
                }
                addHtml(QStringLiteral("<code>") + escaped(content) + QStringLiteral("</code>"));
                i_ = at + n;
                return;
            }
            search = at + m;
        }
        addHtml(escaped(QString(n, QLatin1Char('`'))));
        i_ += n;
    }

    // [text](address "title"): the text read on its own, the address linked only when it is http(s).
    bool readLink()
    {
        qsizetype depth = 0;
        qsizetype close = -1;
        for (qsizetype k = i_ + 1; k < s_.size(); ++k) {
            const QChar c = s_[k];
            if (c == QLatin1Char('\\')) {
                ++k;
            } else if (c == QLatin1Char('[')) {
                ++depth;
            } else if (c == QLatin1Char(']')) {
                if (depth == 0) {
                    close = k;
                    break;
                }
                --depth;
            }
        }
        if (close < 0 || close + 1 >= s_.size() || s_[close + 1] != QLatin1Char('(')) {
            return false;
        }
        qsizetype k = close + 2;
        auto skipBlanks = [&] {
            while (k < s_.size() && (s_[k] == QLatin1Char(' ') || s_[k] == QLatin1Char('\t') || s_[k] == QLatin1Char('\n'))) {
                ++k;
            }
        };
        skipBlanks();
        QString destination;
        if (k < s_.size() && s_[k] == QLatin1Char('<')) {
            const qsizetype end = s_.indexOf(QLatin1Char('>'), k + 1);
            if (end < 0) {
                return false;
            }
            destination = s_.mid(k + 1, end - k - 1);
            if (destination.contains(QLatin1Char('\n')) || destination.contains(QLatin1Char('<'))) {
                return false;
            }
            k = end + 1;
        } else {
            int parens = 0;
            const qsizetype start = k;
            while (k < s_.size()) {
                const QChar c = s_[k];
                if (c.isSpace() || c.unicode() < 0x20) {
                    break;
                }
                if (c == QLatin1Char('(')) {
                    ++parens;
                } else if (c == QLatin1Char(')')) {
                    if (parens == 0) {
                        break;
                    }
                    --parens;
                }
                ++k;
            }
            destination = s_.mid(start, k - start);
        }
        skipBlanks();
        if (k < s_.size() && (s_[k] == QLatin1Char('"') || s_[k] == QLatin1Char('\''))) {
            const qsizetype end = s_.indexOf(s_[k], k + 1);
            if (end < 0) {
                return false;
            }
            k = end + 1;
            skipBlanks();
        }
        if (k >= s_.size() || s_[k] != QLatin1Char(')')) {
            return false;
        }
        const QString inner = InlineReader(s_.mid(i_ + 1, close - i_ - 1)).read();
        if (isWebAddress(destination)) {
            addHtml(QStringLiteral("<a href=\"") + escaped(QUrl(destination).toString(QUrl::FullyEncoded))
                    + QStringLiteral("\">") + inner + QStringLiteral("</a>"));
        } else {
            addHtml(inner);
        }
        i_ = k + 1;
        return true;
    }

    // <https://…>: an address between angle brackets, linked when it is http(s).
    bool readAutolink()
    {
        const qsizetype end = s_.indexOf(QLatin1Char('>'), i_ + 1);
        if (end < 0) {
            return false;
        }
        const QString address = s_.mid(i_ + 1, end - i_ - 1);
        for (const QChar c : address) {
            if (c.isSpace() || c == QLatin1Char('<')) {
                return false;
            }
        }
        if (!isWebAddress(address)) {
            return false;
        }
        addHtml(QStringLiteral("<a href=\"") + escaped(QUrl(address).toString(QUrl::FullyEncoded)) + QStringLiteral("\">")
                + escaped(address) + QStringLiteral("</a>"));
        i_ = end + 1;
        return true;
    }

    void readDelimiterRun(QChar c)
    {
        const qsizetype n = runLength(i_, c);
        const QChar before = i_ > 0 ? s_[i_ - 1] : QLatin1Char(' ');
        const QChar after = i_ + n < s_.size() ? s_[i_ + n] : QLatin1Char(' ');
        i_ += n;
        if (c == QLatin1Char('~') && n != 2) {
            addHtml(escaped(QString(n, c)));
            return;
        }
        const bool leftFlanking = !after.isSpace() && (!isPunctuation(after) || before.isSpace() || isPunctuation(before));
        const bool rightFlanking = !before.isSpace() && (!isPunctuation(before) || after.isSpace() || isPunctuation(after));
        Piece p;
        p.marker = c;
        p.count = p.original = static_cast<int>(n);
        if (c == QLatin1Char('_')) {
            p.canOpen = leftFlanking && (!rightFlanking || isPunctuation(before));
            p.canClose = rightFlanking && (!leftFlanking || isPunctuation(after));
        } else {
            p.canOpen = leftFlanking;
            p.canClose = rightFlanking;
        }
        pieces_.push_back(p);
    }

    // Pairs closers with the nearest earlier opener of the same marker; runs in between lose their
    // chance to pair (they stay literal).
    void pairDelimiters()
    {
        std::vector<bool> active(pieces_.size(), true);
        for (size_t c = 0; c < pieces_.size(); ++c) {
            Piece& closer = pieces_[c];
            if (!closer.isDelimiter() || !closer.canClose) {
                continue;
            }
            while (closer.count > 0) {
                std::optional<size_t> found;
                for (size_t o = c; o-- > 0;) {
                    const Piece& opener = pieces_[o];
                    if (!active[o] || !opener.isDelimiter() || opener.marker != closer.marker || !opener.canOpen
                        || opener.count == 0) {
                        continue;
                    }
                    if (closer.marker == QLatin1Char('~') && (opener.count != 2 || closer.count != 2)) {
                        continue;
                    }
                    const bool eitherBoth = opener.canClose || closer.canOpen;
                    if (eitherBoth && (opener.original + closer.original) % 3 == 0
                        && !(opener.original % 3 == 0 && closer.original % 3 == 0)) {
                        continue;
                    }
                    found = o;
                    break;
                }
                if (!found) {
                    break;
                }
                Piece& opener = pieces_[*found];
                int use;
                QString open, close;
                if (closer.marker == QLatin1Char('~')) {
                    use = 2;
                    open = QStringLiteral("<s>");
                    close = QStringLiteral("</s>");
                } else if (opener.count >= 2 && closer.count >= 2) {
                    use = 2;
                    open = QStringLiteral("<b>");
                    close = QStringLiteral("</b>");
                } else {
                    use = 1;
                    open = QStringLiteral("<i>");
                    close = QStringLiteral("</i>");
                }
                opener.count -= use;
                closer.count -= use;
                opener.openTags.prepend(open);
                closer.closeTags.append(close);
                for (size_t k = *found + 1; k < c; ++k) {
                    active[k] = false;
                }
            }
            if (closer.count > 0 && !closer.canOpen) {
                active[c] = false;
            }
        }
    }

    const QString s_;
    qsizetype i_ = 0;
    std::vector<Piece> pieces_;
};

} // namespace

QString changelogHtml(const QString& markdown)
{
    return InlineReader(markdown).read();
}

} // namespace tn
