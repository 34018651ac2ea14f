/*
 * Turns slide entries into one line of text and back, accepting only what the writer itself would
 * produce, give or take one line end. Writing goes through quoted, which picks the quote mark and
 * escapes each code point. Reading decodes the whole input as UTF-8, walks the code points with a
 * single moving position, then formats the result again and compares it with the input. Reader and
 * writer hold the same quoting and escape rules separately, so a change to one side needs the same
 * change on the other. Input that breaks a rule ends in a Failure naming a byte.
 */
#include "core/history/historyformat.h"

#include "core/base/failure.h"
#include "core/history/unicode_printable.h"

#include <QSet>
#include <string>
#include <vector>

namespace historyformat {

namespace {

// The writer copies this and the reader demands it to the letter, so changing it makes existing
// history files unreadable.
const char prefix[] = "slide_history = {";

// The code points of a QString; a surrogate without its partner stands for itself
// (a text typed or pasted into an entry box can hold one).
std::u32string code_points(const QString& text) {
    std::u32string out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // The units D83D DE00 become the single code point U+1F600, and the extra step skips the
        // second half. The bound is tested first, so a high surrogate at the very end is never
        // paired with a unit past the text.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text[i + 1].unicode())) {
            out.push_back(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Encodes by range: U+20AC falls in the third and gives E2 82 AC. The value itself is not checked;
// a surrogate would come out as three bytes that decode_utf8 refuses, so it has to be escaped
// before it gets here.
void append_utf8(QByteArray& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// U+0007 with the letter x and 2 digits becomes \x07. QByteArray::number writes lower-case digits,
// the only ones the reader takes. Padding never shortens a number, so the caller must pick a digit
// count wide enough for the value.
void append_hex(QByteArray& out, char letter, char32_t c, int digits) {
    out += '\\';
    out += letter;
    out += QByteArray::number(uint(c), 16).rightJustified(digits, '0');
}

// A visible ASCII character is shown along with its code, as 'A' (U+0041). Others, the space
// included, get the code alone, since they might be invisible or break up the message.
QString describe(char32_t c) {
    const QString code = QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
    if (c > 0x20 && c < 0x7F)
        return QStringLiteral("'%1' (%2)").arg(QChar(char16_t(c))).arg(code);
    return code;
}

// The byte is a zero-based offset into the input. load_history catches the Failure and puts its
// text into the warning about the damaged file.
[[noreturn]] void reject(qsizetype byte, const QString& what) {
    throw Failure(QStringLiteral("byte %1: %2").arg(byte).arg(what));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
struct Decoded {
    // The bytes C3 A9 7D give the characters U+00E9 and U+007D with the offsets 0, 2 and 3. The
    // additional last offset lets an error at the end of the text be placed too.
    std::u32string chars;
    std::vector<qsizetype> offsets; // byte offset of each character, then the length
};

// The first byte of a character tells how many bytes follow, holds the top bits of the value and
// sets the smallest value that needs this length. Each following byte adds six bits. Errors point
// at the first byte of the character, not at the byte that failed.
Decoded decode_utf8(const QByteArray& bytes) {
    Decoded d;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = p[i];
        int extra;
        char32_t c;
        char32_t min;
        if (b < 0x80) {
            extra = 0, c = b, min = 0;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3, c = b & 0x07, min = 0x10000;
        } else {
            reject(i,
                   QStringLiteral("not UTF-8 (byte 0x%1)").arg(uint(b), 2, 16, QLatin1Char('0')));
        }
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= n)
                reject(i, QStringLiteral("not UTF-8 (the text ends inside a character)"));
            if ((p[i + k] & 0xC0) != 0x80)
                reject(i, QStringLiteral("not UTF-8 (a character is cut short)"));
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // C0 AF decodes to 0x2F, which is below the 0x80 that two bytes are for, so it is refused;
        // the one-byte form is the only spelling of that character.
        if (c < min)
            reject(i, QStringLiteral("not UTF-8 (an overlong form)"));
        if (c >= 0xD800 && c <= 0xDFFF)
            reject(i, QStringLiteral("not UTF-8 (an encoded surrogate)"));
        if (c > 0x10FFFF)
            reject(i, QStringLiteral("not UTF-8 (beyond U+10FFFF)"));
        d.chars.push_back(c);
        d.offsets.push_back(i);
        i += extra + 1;
    }
    d.offsets.push_back(n);
    return d;
}

// QString::fromUcs4 would drop a U+FEFF at the start, taking it for a byte-order mark.
void append_code_point(QString& text, char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
}

bool is_hex_digit(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f');
}

// Which characters the writer puts as an escape of each kind.
bool wants_x(char32_t v) {
    // The three ranges do not overlap, so a character has at most one numeric escape. Tab, line
    // feed and carriage return are left out because they have letters of their own. These tests
    // must agree with the branches in quoted.
    return (v < 0x20 && v != U'\t' && v != U'\n' && v != U'\r') || v == 0x7F ||
           (v >= 0x80 && v <= 0xFF && !is_printable(v));
}
bool wants_u(char32_t v) {
    return v >= 0x100 && v <= 0xFFFF && !is_printable(v);
}
bool wants_U(char32_t v) {
    return v >= 0x10000 && v <= 0x10FFFF && !is_printable(v);
}

// Reads one text once: m_pos only moves forward and is never reset, so each input needs a Reader
// of its own.
class Reader {
public:
    explicit Reader(Decoded d) : m_d(std::move(d)) {}

    QList<Entry> read() {
        if (m_d.chars.empty())
            reject(0, QStringLiteral("the file is empty"));
        // The prefix check would refuse this as well; testing for it first gives a reason that can
        // be understood.
        if (!m_d.chars.empty() && m_d.chars[0] == 0xFEFF)
            reject(0, QStringLiteral("a byte-order mark before the text"));
        expect_literal(prefix);
        QList<Entry> entries;
        QSet<QString> names;
        if (peek() == U'}') {
            ++m_pos;
        } else {
            for (;;) {
                // Taken before the name is read, so that a duplicate is reported at its opening
                // quote mark and not after the address.
                const qsizetype at = byte();
                const QString name = string();
                expect_literal(": ");
                const QString address = string();
                if (names.contains(name))
                    reject(at, QStringLiteral("the name %1 occurs twice").arg(shown(name)));
                names.insert(name);
                entries.append({name, address});
                if (peek() == U'}') {
                    ++m_pos;
                    break;
                }
                expect_literal(", ");
            }
        }
        // One final LF or CRLF is tolerated, though format writes neither. A second line end or a
        // trailing space is refused.
        const size_t rest = m_d.chars.size() - m_pos;
        const bool line_end =
            (rest == 1 && m_d.chars[m_pos] == U'\n') ||
            (rest == 2 && m_d.chars[m_pos] == U'\r' && m_d.chars[m_pos + 1] == U'\n');
        if (rest != 0 && !line_end)
            reject(byte(), QStringLiteral("text after the closing brace"));
        return entries;
    }

private:
    // At the end this gives 0xFFFFFFFF, which decode_utf8 never lets through as a character.
    // Callers can therefore compare the result without testing for the end first.
    char32_t peek() const { return m_pos < m_d.chars.size() ? m_d.chars[m_pos] : char32_t(-1); }
    qsizetype byte() const { return m_d.offsets[m_pos]; }

    void expect_literal(const char* text) {
        for (const char* t = text; *t; ++t, ++m_pos) {
            if (peek() != char32_t(*t)) {
                const QString what = m_pos < m_d.chars.size()
                                         ? describe(peek())
                                         : QStringLiteral("the end of the text");
                reject(byte(), QStringLiteral("expected \"%1\", found %2")
                                   .arg(QString::fromLatin1(text), what));
            }
        }
    }

    // n lower-case hexadecimal digits after an escape's letter.
    char32_t hex(int n, qsizetype escape_at) {
        // Eight digits are the most asked for and just fill the 32 bits, so the value cannot
        // overflow. Whether it is a valid character is for the wants_ test after the call to
        // decide.
        char32_t v = 0;
        for (int k = 0; k < n; ++k, ++m_pos) {
            const char32_t c = peek();
            if (!is_hex_digit(c)) {
                if ((c >= U'A' && c <= U'F'))
                    reject(byte(), QStringLiteral("hexadecimal digits are written in lower case"));
                reject(escape_at,
                       QStringLiteral("an escape without its %1 hexadecimal digits").arg(n));
            }
            v = v * 16 + char32_t(c <= U'9' ? c - U'0' : c - U'a' + 10);
        }
        return v;
    }

    // Reads from the opening quote mark through the closing one and returns the text with its
    // escapes resolved. A character is accepted only in the spelling the writer would choose, so
    // an escape for something written plainly is refused just like a plain character that needs an
    // escape.
    QString string() {
        const qsizetype start = byte();
        const char32_t quote = peek();
        if (quote != U'\'' && quote != U'"')
            reject(start, QStringLiteral("expected a quoted string"));
        ++m_pos;
        QString text;
        bool last_was_escaped_high = false;
        for (;;) {
            if (m_pos >= m_d.chars.size())
                reject(start, QStringLiteral("a quoted string without its closing mark"));
            const qsizetype at = byte();
            const char32_t c = m_d.chars[m_pos++];
            if (c == quote)
                break;
            bool escaped_high = false;
            if (c == U'\\') {
                const char32_t e = peek();
                // If the text ends right after the backslash, this steps past the last offset.
                // That does no harm because e then matches no case and the error uses the position
                // saved in at; byte() must not be called here.
                ++m_pos;
                char32_t v = 0;
                switch (e) {
                case U'\\':
                    v = U'\\';
                    break;
                case U't':
                    v = U'\t';
                    break;
                case U'n':
                    v = U'\n';
                    break;
                case U'r':
                    v = U'\r';
                    break;
                case U'\'':
                    if (quote != U'\'')
                        reject(at,
                               QStringLiteral("an escaped apostrophe between double quote marks"));
                    v = U'\'';
                    break;
                case U'x':
                    v = hex(2, at);
                    if (!wants_x(v))
                        reject(at, QStringLiteral("%1 is not written as \\x").arg(describe(v)));
                    break;
                case U'u':
                    v = hex(4, at);
                    if (!wants_u(v))
                        reject(at, QStringLiteral("%1 is not written as \\u").arg(describe(v)));
                    break;
                case U'U':
                    v = hex(8, at);
                    if (!wants_U(v))
                        reject(at, QStringLiteral("%1 is not written as \\U").arg(describe(v)));
                    break;
                default:
                    reject(at, QStringLiteral("an unknown escape"));
                }
                if (v >= 0xD800 && v <= 0xDFFF) {
                    // A lone surrogate, kept as the single code unit it was.
                    if (QChar::isLowSurrogate(v) && last_was_escaped_high)
                        reject(at, QStringLiteral("a surrogate pair written as two escapes"));
                    escaped_high = QChar::isHighSurrogate(v);
                }
                append_code_point(text, v);
            } else if (c < 0x20 || c == 0x7F) {
                reject(at, QStringLiteral("%1 is written as an escape").arg(describe(c)));
            } else if (c > 0x7F && !is_printable(c)) {
                reject(at, QStringLiteral("%1 is not printable and is written as an escape")
                               .arg(describe(c)));
            } else {
                append_code_point(text, c);
            }
            // Remembers only the character just read: any other character between a high and a low
            // surrogate keeps them apart, and both then stay single units.
            last_was_escaped_high = escaped_high;
        }
        // The right quote mark depends on the whole text, so it can only be checked once the
        // closing one has been reached.
        const bool has_apostrophe = text.contains(QLatin1Char('\''));
        const bool has_double = text.contains(QLatin1Char('"'));
        const char32_t expected = has_apostrophe && !has_double ? U'"' : U'\'';
        if (quote != expected)
            reject(start, expected == U'"'
                              ? QStringLiteral("a text with an apostrophe and no double quote mark "
                                               "is enclosed in double quote marks")
                              : QStringLiteral("a text without an apostrophe is enclosed in "
                                               "apostrophes"));
        return text;
    }

    Decoded m_d;
    size_t m_pos = 0;
};

} // namespace

QByteArray quoted(const QString& text) {
    const bool apostrophe = text.contains(QLatin1Char('\''));
    const bool double_quote = text.contains(QLatin1Char('"'));
    // Double quote marks are used only when they save escaping: it's becomes "it's", while a text
    // holding both marks is put between apostrophes with its own apostrophes escaped.
    const char quote = apostrophe && !double_quote ? '"' : '\'';
    QByteArray out;
    out.reserve(text.size() + 2);
    out += quote;
    for (const char32_t c : code_points(text)) {
        // The backslash and the quote mark are printable ASCII, so they have to be caught before
        // the branch that copies such characters unchanged.
        if (c == U'\\')
            out += "\\\\";
        else if (c == char32_t(quote))
            out += "\\'"; // only apostrophes are ever escaped: a double-quoted text has none inside
        else if (c == U'\t')
            out += "\\t";
        else if (c == U'\n')
            out += "\\n";
        else if (c == U'\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7F)
            append_hex(out, 'x', c, 2);
        else if (c < 0x7F || is_printable(c))
            append_utf8(out, c);
        else if (c <= 0xFF)
            append_hex(out, 'x', c, 2);
        else if (c <= 0xFFFF)
            append_hex(out, 'u', c, 4);
        else
            append_hex(out, 'U', c, 8);
    }
    out += quote;
    return out;
}

// Two entries give slide_history = {'a': 'b', 'c': 'd'}, and an empty list gives slide_history =
// {}. Duplicate names are not looked for here, yet parse would refuse the result.
QByteArray format(const QList<Entry>& entries) {
    QByteArray out(prefix);
    bool first = true;
    for (const auto& [name, address] : entries) {
        if (!first)
            out += ", ";
        first = false;
        out += quoted(name);
        out += ": ";
        out += quoted(address);
    }
    out += '}';
    return out;
}

QList<Entry> parse(const QByteArray& bytes) {
    QList<Entry> entries = Reader(decode_utf8(bytes)).read();
    // Every piece was checked on the way; this guards the promise that only the writer's
    // own texts are read, so that reading and writing back never changes a file.
    QByteArray body = bytes;
    // Drops the same single line end that Reader tolerates, since format adds none and the
    // comparison would otherwise fail on it.
    if (body.endsWith("\r\n"))
        body.chop(2);
    else if (body.endsWith('\n'))
        body.chop(1);
    const QByteArray again = format(entries);
    if (again != body) {
        // Finds the first byte that differs. When one text is merely the start of the other, this
        // stops at the length of the shorter.
        qsizetype i = 0;
        while (i < body.size() && i < again.size() && body[i] == again[i])
            ++i;
        reject(i, QStringLiteral("not the form the program writes"));
    }
    return entries;
}

// Gives a name for use in messages in the same quoted form as in the file, so line breaks and
// control characters in it appear as escapes.
QString shown(const QString& text) {
    return QString::fromUtf8(quoted(text));
}

} // namespace historyformat
