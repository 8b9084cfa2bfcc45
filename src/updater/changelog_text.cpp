#include "updater/changelog_text.h"

#include <QUrl>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace tn {

namespace {

// Emphasis markers waiting for their partner; a marker beyond this many stays literal.
constexpr size_t kMaxOpenMarkers = 32;
// Spans marked in one text (emphasis, code, links): each is a run of its own for the label to lay out.
constexpr int kMaxMarkedSpans = 500;

// One piece of the text being read: finished HTML, or a run of emphasis delimiters that may still pair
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
    void render(QString& out) const
    {
        if (!isDelimiter()) {
            out += html;
            return;
        }
        out += closeTags;
        out += QString(count, marker);
        out += openTags;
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

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n');
}

bool endsAddress(QChar c)
{
    return c.isSpace() || c.unicode() < 0x20;
}

void appendEscaped(QString& out, QChar c)
{
    switch (c.unicode()) {
    case '<': out += QLatin1String("&lt;"); break;
    case '>': out += QLatin1String("&gt;"); break;
    case '&': out += QLatin1String("&amp;"); break;
    case '"': out += QLatin1String("&quot;"); break;
    default: out += c;
    }
}

bool isWebAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// Where things are in the text, found in one pass before reading, so that no attempt at a link, an
// address or a code span has to search the text again: each question is answered in constant time.
class TextIndex {
public:
    TextIndex(const QString& s, bool links)
        : n_(s.size())
    {
        indexBackticks(s);
        if (links) {
            indexLinks(s);
        }
    }

    // The position of the ']' that closes the '[' at i (nesting and backslash escapes respected), or -1.
    qsizetype closingBracket(qsizetype i) const { return closeBracket_.empty() ? -1 : closeBracket_[static_cast<size_t>(i)]; }
    // The first position at or after i that is not a blank (space, tab, line feed); the text's size if none.
    qsizetype nextNonBlank(qsizetype i) const { return at(nextNonBlank_, i); }
    // The end of an address written without angle brackets starting at i: the first white space or control
    // character, or the first ')' that its '(' do not balance.
    qsizetype addressEnd(qsizetype i) const { return std::min(at(nextSpace_, i), at(parenEnd_, i)); }
    qsizetype nextSpace(qsizetype i) const { return at(nextSpace_, i); }
    qsizetype next(char c, qsizetype i) const
    {
        switch (c) {
        case '>': return at(nextGreater_, i);
        case '<': return at(nextLess_, i);
        case '\n': return at(nextNewline_, i);
        case '"': return at(nextDoubleQuote_, i);
        default: break;
        }
        return at(nextSingleQuote_, i);
    }

    // The start of the first run of exactly `length` backticks that starts at or after `from`, or -1.
    // The questions come with `from` growing, so each length's list is walked once.
    qsizetype backtickRun(qsizetype length, qsizetype from)
    {
        const auto runs = backtickRuns_.find(length);
        if (runs == backtickRuns_.end()) {
            return -1;
        }
        size_t& cursor = backtickCursor_[length];
        while (cursor < runs->second.size() && runs->second[cursor] < from) {
            ++cursor;
        }
        return cursor < runs->second.size() ? runs->second[cursor] : -1;
    }

private:
    qsizetype at(const std::vector<qsizetype>& table, qsizetype i) const
    {
        return i >= n_ ? n_ : table[static_cast<size_t>(i)];
    }

    void indexBackticks(const QString& s)
    {
        for (qsizetype i = 0; i < n_;) {
            if (s[i] != QLatin1Char('`')) {
                ++i;
                continue;
            }
            qsizetype end = i;
            while (end < n_ && s[end] == QLatin1Char('`')) {
                ++end;
            }
            backtickRuns_[end - i].push_back(i);
            i = end;
        }
    }

    void indexLinks(const QString& s)
    {
        const size_t size = static_cast<size_t>(n_);
        closeBracket_.assign(size, -1);
        std::vector<qsizetype> open;
        for (qsizetype i = 0; i < n_; ++i) {
            const QChar c = s[i];
            if (c == QLatin1Char('\\')) {
                ++i;
            } else if (c == QLatin1Char('[')) {
                open.push_back(i);
            } else if (c == QLatin1Char(']') && !open.empty()) {
                closeBracket_[static_cast<size_t>(open.back())] = i;
                open.pop_back();
            }
        }

        nextNonBlank_.resize(size);
        nextSpace_.resize(size);
        nextGreater_.resize(size);
        nextLess_.resize(size);
        nextNewline_.resize(size);
        nextDoubleQuote_.resize(size);
        nextSingleQuote_.resize(size);
        parenEnd_.resize(size);
        // The balance of '(' over ')' before each position; a ')' at j ends an address that starts at i
        // when it is the first one at or after i with the same balance before it as i has.
        std::vector<qsizetype> balance(size + 1, 0);
        for (qsizetype i = 0; i < n_; ++i) {
            const QChar c = s[i];
            balance[static_cast<size_t>(i) + 1] =
                balance[static_cast<size_t>(i)] + (c == QLatin1Char('(') ? 1 : c == QLatin1Char(')') ? -1 : 0);
        }
        std::vector<qsizetype> closeAtBalance(2 * size + 1, n_); // indexed by balance + n
        qsizetype nonBlank = n_, space = n_, greater = n_, less = n_, newline = n_, dquote = n_, squote = n_;
        for (qsizetype i = n_ - 1; i >= 0; --i) {
            const QChar c = s[i];
            const size_t k = static_cast<size_t>(i);
            nonBlank = isBlank(c) ? nonBlank : i;
            space = endsAddress(c) ? i : space;
            greater = c == QLatin1Char('>') ? i : greater;
            less = c == QLatin1Char('<') ? i : less;
            newline = c == QLatin1Char('\n') ? i : newline;
            dquote = c == QLatin1Char('"') ? i : dquote;
            squote = c == QLatin1Char('\'') ? i : squote;
            const size_t b = static_cast<size_t>(balance[k] + n_);
            if (c == QLatin1Char(')')) {
                closeAtBalance[b] = i;
            }
            nextNonBlank_[k] = nonBlank;
            nextSpace_[k] = space;
            nextGreater_[k] = greater;
            nextLess_[k] = less;
            nextNewline_[k] = newline;
            nextDoubleQuote_[k] = dquote;
            nextSingleQuote_[k] = squote;
            parenEnd_[k] = closeAtBalance[b];
        }
    }

    qsizetype n_;
    std::vector<qsizetype> closeBracket_, nextNonBlank_, nextSpace_, nextGreater_, nextLess_, nextNewline_,
        nextDoubleQuote_, nextSingleQuote_, parenEnd_;
    std::unordered_map<qsizetype, std::vector<qsizetype>> backtickRuns_;
    std::unordered_map<qsizetype, size_t> backtickCursor_;
};

class InlineReader {
public:
    // Link text is read with links = false: a link holds no further link. Every span marked takes one of
    // spansLeft; with none left, markers stay literal.
    InlineReader(const QString& text, bool links, int& spansLeft)
        : s_(text)
        , links_(links)
        , index_(text, links)
        , spansLeft_(spansLeft)
    {
    }

    QString read()
    {
        while (i_ < s_.size()) {
            const QChar c = s_[i_];
            if (c == QLatin1Char('\\')) {
                readEscape();
            } else if (c == QLatin1Char('`')) {
                readCode();
            } else if (c == QLatin1Char('[') && links_ && readLink()) {
                continue;
            } else if (c == QLatin1Char('<') && links_ && readAutolink()) {
                continue;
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
        QString out;
        out.reserve(s_.size() + s_.size() / 4);
        for (const Piece& p : pieces_) {
            p.render(out);
        }
        return out;
    }

private:
    // The piece that text is added to: the last one when it is text, else a new one.
    QString& textPiece()
    {
        if (pieces_.empty() || pieces_.back().isDelimiter()) {
            pieces_.emplace_back();
        }
        return pieces_.back().html;
    }
    void addHtml(const QString& html) { textPiece() += html; }
    void addText(QChar c) { appendEscaped(textPiece(), c); }
    void addText(const QString& text)
    {
        QString& out = textPiece();
        for (const QChar c : text) {
            appendEscaped(out, c);
        }
    }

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
        const qsizetype at = spansLeft_ > 0 ? index_.backtickRun(n, i_ + n) : -1;
        if (at < 0) {
            addText(QString(n, QLatin1Char('`')));
            i_ += n;
            return;
        }
        QString content = s_.mid(i_ + n, at - i_ - n);
        content.replace(QLatin1String("\r\n"), QLatin1String(" "));
        content.replace(QLatin1Char('\n'), QLatin1Char(' '));
        if (content.size() >= 2 && content.startsWith(QLatin1Char(' ')) && content.endsWith(QLatin1Char(' '))
            && !content.trimmed().isEmpty()) {
            content = content.mid(1, content.size() - 2);
        }
        --spansLeft_;
        addHtml(QStringLiteral("<code>"));
        addText(content);
        addHtml(QStringLiteral("</code>"));
        i_ = at + n;
    }

    // [text](address "title"): the text read on its own, the address linked only when it is http(s).
    // The syntax is checked with the index alone; only a link that is complete costs its length.
    bool readLink()
    {
        const qsizetype close = index_.closingBracket(i_);
        if (spansLeft_ <= 0 || close < 0 || close + 1 >= s_.size() || s_[close + 1] != QLatin1Char('(')) {
            return false;
        }
        qsizetype k = index_.nextNonBlank(close + 2);
        qsizetype destinationStart = k;
        qsizetype destinationEnd = k;
        if (k < s_.size() && s_[k] == QLatin1Char('<')) {
            const qsizetype end = index_.next('>', k + 1);
            if (end >= s_.size() || index_.next('\n', k + 1) < end || index_.next('<', k + 1) < end) {
                return false;
            }
            destinationStart = k + 1;
            destinationEnd = end;
            k = end + 1;
        } else {
            destinationEnd = index_.addressEnd(k);
            k = destinationEnd;
        }
        k = index_.nextNonBlank(k);
        if (k < s_.size() && (s_[k] == QLatin1Char('"') || s_[k] == QLatin1Char('\''))) {
            const qsizetype end = index_.next(s_[k] == QLatin1Char('"') ? '"' : '\'', k + 1);
            if (end >= s_.size()) {
                return false;
            }
            k = index_.nextNonBlank(end + 1);
        }
        if (k >= s_.size() || s_[k] != QLatin1Char(')')) {
            return false;
        }
        --spansLeft_;
        const QString destination = s_.mid(destinationStart, destinationEnd - destinationStart);
        const QString inner = InlineReader(s_.mid(i_ + 1, close - i_ - 1), false, spansLeft_).read();
        if (isWebAddress(destination)) {
            addHtml(QStringLiteral("<a href=\""));
            addText(QUrl(destination).toString(QUrl::FullyEncoded));
            addHtml(QStringLiteral("\">") + inner + QStringLiteral("</a>"));
        } else {
            addHtml(inner);
        }
        i_ = k + 1;
        return true;
    }

    // <https://…>: an address between angle brackets, linked when it is http(s).
    bool readAutolink()
    {
        const qsizetype end = index_.next('>', i_ + 1);
        if (spansLeft_ <= 0 || end >= s_.size() || index_.nextSpace(i_ + 1) < end || index_.next('<', i_ + 1) < end) {
            return false;
        }
        const QString address = s_.mid(i_ + 1, end - i_ - 1);
        if (!isWebAddress(address)) {
            return false;
        }
        --spansLeft_;
        addHtml(QStringLiteral("<a href=\""));
        addText(QUrl(address).toString(QUrl::FullyEncoded));
        addHtml(QStringLiteral("\">"));
        addText(address);
        addHtml(QStringLiteral("</a>"));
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
            addText(QString(n, c));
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
        const size_t self = pieces_.size() - 1;
        if (p.canClose) {
            closeWith(self);
        }
        Piece& run = pieces_[self];
        if (run.count > 0 && run.canOpen && open_.size() < kMaxOpenMarkers) {
            open_.push_back(self);
        }
    }

    // Whether the waiting run can pair with this closing one.
    static bool pairs(const Piece& opener, const Piece& closer)
    {
        if (opener.marker != closer.marker || opener.count == 0) {
            return false;
        }
        if (closer.marker == QLatin1Char('~')) {
            return opener.count == 2 && closer.count == 2;
        }
        // A run that can both open and close pairs only when the lengths do not add up to a multiple of 3,
        // unless both are multiples of 3.
        const bool eitherBoth = opener.canClose || closer.canOpen;
        return !(eitherBoth && (opener.original + closer.original) % 3 == 0
                 && !(opener.original % 3 == 0 && closer.original % 3 == 0));
    }

    // Pairs the closing run with the nearest waiting run of the same marker, again while it has
    // characters left; waiting runs between the two lose their chance to pair (they stay literal).
    void closeWith(size_t c)
    {
        Piece& closer = pieces_[c];
        while (closer.count > 0 && spansLeft_ > 0) {
            size_t found = open_.size();
            for (size_t k = open_.size(); k-- > 0;) {
                if (pairs(pieces_[open_[k]], closer)) {
                    found = k;
                    break;
                }
            }
            if (found == open_.size()) {
                return;
            }
            open_.resize(found + 1);
            Piece& opener = pieces_[open_.back()];
            int use = 1;
            QLatin1String open("<i>"), close("</i>");
            if (closer.marker == QLatin1Char('~')) {
                use = 2;
                open = QLatin1String("<s>");
                close = QLatin1String("</s>");
            } else if (opener.count >= 2 && closer.count >= 2) {
                use = 2;
                open = QLatin1String("<b>");
                close = QLatin1String("</b>");
            }
            --spansLeft_;
            opener.count -= use;
            closer.count -= use;
            opener.openTags.prepend(open);
            closer.closeTags.append(close);
            if (opener.count == 0) {
                open_.pop_back();
            }
        }
    }

    const QString s_;
    const bool links_;
    TextIndex index_;
    int& spansLeft_;
    qsizetype i_ = 0;
    std::vector<Piece> pieces_;
    std::vector<size_t> open_; // waiting runs, innermost last
};

} // namespace

QString inlineMarkdownHtml(const QString& markdown)
{
    int spansLeft = kMaxMarkedSpans;
    return InlineReader(markdown, true, spansLeft).read();
}

QString changelogHtml(const QString& markdown)
{
    qsizetype cut = std::min(markdown.size(), ChangelogMaxCharacters);
    int lines = 1;
    for (qsizetype i = 0; i < cut; ++i) {
        if (markdown[i] == QLatin1Char('\n') && ++lines > ChangelogMaxLines) {
            cut = i;
            break;
        }
    }
    if (cut == markdown.size()) {
        return inlineMarkdownHtml(markdown);
    }
    if (cut > 0 && markdown[cut - 1].isHighSurrogate()) {
        --cut; // never half a character
    }
    return inlineMarkdownHtml(markdown.left(cut)) + QStringLiteral("…");
}

} // namespace tn
