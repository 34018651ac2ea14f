// The history file's text: the writer against exact bytes, the Unicode 12.1 table, the
// reader's rejections, and writer and reader together over generated texts.
#include "core/base/failure.h"
#include "core/history/historyformat.h"
#include "core/history/unicode_printable.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using historyformat::Entry;

namespace {

QString from_ucs4(std::initializer_list<char32_t> cps) {
    QString s;
    // Lone surrogates stay lone, as an entry box can hold them; QString::fromUcs4 is
    // avoided because it drops a leading U+FEFF.
    for (char32_t c : cps) {
        if (QChar::requiresSurrogates(c)) {
            s += QChar(QChar::highSurrogate(c));
            s += QChar(QChar::lowSurrogate(c));
        } else {
            s += QChar(char16_t(c));
        }
    }
    return s;
}

QString failure_of(const QByteArray& bytes) {
    try {
        historyformat::parse(bytes);
    } catch (const Failure& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

} // namespace

class TestHistoryFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void quoted_data();
    void quoted();
    void whole_file();
    void printable_data();
    void printable();
    void table_shape();
    void accepts_data();
    void accepts();
    void rejects_data();
    void rejects();
    void round_trip();
    void reader_takes_only_the_writers_texts();
};

void TestHistoryFormat::quoted_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringLiteral("deck one") << QByteArray("'deck one'");
    QTest::newRow("empty") << QString() << QByteArray("''");
    QTest::newRow("address")
        << QStringLiteral("https://docs.google.com/presentation/d/x/edit?a=1&b=2#s")
        << QByteArray("'https://docs.google.com/presentation/d/x/edit?a=1&b=2#s'");
    QTest::newRow("apostrophe") << QStringLiteral("Anna's deck") << QByteArray("\"Anna's deck\"");
    QTest::newRow("only apostrophes") << QStringLiteral("''") << QByteArray("\"''\"");
    QTest::newRow("double quote") << QStringLiteral("the \"best\" deck")
                                  << QByteArray("'the \"best\" deck'");
    QTest::newRow("both marks") << QStringLiteral("it's \"x\"") << QByteArray("'it\\'s \"x\"'");
    QTest::newRow("backslash") << QStringLiteral("a\\b") << QByteArray("'a\\\\b'");
    QTest::newRow("backslash and apostrophe")
        << QStringLiteral("a\\'b") << QByteArray("\"a\\\\'b\"");
    QTest::newRow("backslash at the end") << QStringLiteral("x\\") << QByteArray("'x\\\\'");
    QTest::newRow("tab") << QStringLiteral("a\tb") << QByteArray("'a\\tb'");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QByteArray("'a\\nb'");
    QTest::newRow("carriage return") << QStringLiteral("a\r\nb") << QByteArray("'a\\r\\nb'");
    QTest::newRow("nul") << from_ucs4({0x00}) << QByteArray("'\\x00'");
    QTest::newRow("other controls")
        << from_ucs4({0x01, 0x0B, 0x0C, 0x1B, 0x1F}) << QByteArray("'\\x01\\x0b\\x0c\\x1b\\x1f'");
    QTest::newRow("delete") << from_ucs4({0x7F}) << QByteArray("'\\x7f'");
    QTest::newRow("blank and tilde") << QStringLiteral(" ~") << QByteArray("' ~'");
    QTest::newRow("C1 controls") << from_ucs4({0x80, 0x85, 0x9F})
                                 << QByteArray("'\\x80\\x85\\x9f'");
    QTest::newRow("no-break space") << from_ucs4({0xA0}) << QByteArray("'\\xa0'");
    QTest::newRow("soft hyphen") << from_ucs4({0xAD}) << QByteArray("'\\xad'");
    QTest::newRow("accented letter") << QStringLiteral("caf\u00e9") << QByteArray("'caf\xc3\xa9'");
    QTest::newRow("y with diaeresis") << from_ucs4({0xFF}) << QByteArray("'\xc3\xbf'");
    QTest::newRow("greek and cyrillic")
        << QStringLiteral("\u03a9\u0416") << QByteArray("'\xce\xa9\xd0\x96'");
    QTest::newRow("zero-width space") << from_ucs4({0x200B}) << QByteArray("'\\u200b'");
    QTest::newRow("line and paragraph separators")
        << from_ucs4({0x2028, 0x2029}) << QByteArray("'\\u2028\\u2029'");
    QTest::newRow("ideographic space") << from_ucs4({0x3000}) << QByteArray("'\\u3000'");
    QTest::newRow("byte-order mark inside") << from_ucs4({0xFEFF}) << QByteArray("'\\ufeff'");
    QTest::newRow("private use") << from_ucs4({0xE000}) << QByteArray("'\\ue000'");
    QTest::newRow("noncharacter") << from_ucs4({0xFFFF}) << QByteArray("'\\uffff'");
    QTest::newRow("unassigned in the BMP") << from_ucs4({0x0378}) << QByteArray("'\\u0378'");
    // Assigned after Unicode 12.1, so written as escapes.
    QTest::newRow("U+0870, Unicode 14") << from_ucs4({0x0870}) << QByteArray("'\\u0870'");
    QTest::newRow("U+1FAD0, Unicode 13") << from_ucs4({0x1FAD0}) << QByteArray("'\\U0001fad0'");
    QTest::newRow("U+30000, Unicode 13") << from_ucs4({0x30000}) << QByteArray("'\\U00030000'");
    // Outside the BMP and assigned by 12.1 (U+32FF came with 12.1 itself).
    QTest::newRow("emoji") << from_ucs4({0x1F600}) << QByteArray("'\xf0\x9f\x98\x80'");
    QTest::newRow("U+1F971, Unicode 12.0")
        << from_ucs4({0x1F971}) << QByteArray("'\xf0\x9f\xa5\xb1'");
    QTest::newRow("U+32FF, Unicode 12.1") << from_ucs4({0x32FF}) << QByteArray("'\xe3\x8b\xbf'");
    QTest::newRow("language tag") << from_ucs4({0xE0001}) << QByteArray("'\\U000e0001'");
    QTest::newRow("last code point") << from_ucs4({0x10FFFF}) << QByteArray("'\\U0010ffff'");
    QTest::newRow("lone high surrogate") << from_ucs4({U'a', 0xD83D}) << QByteArray("'a\\ud83d'");
    QTest::newRow("lone low surrogate") << from_ucs4({0xDE00, U'b'}) << QByteArray("'\\ude00b'");
}

void TestHistoryFormat::quoted() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(historyformat::quoted(text), bytes);
    // The same bytes come back through a whole file.
    const QList<Entry> entries{{text, text}};
    QCOMPARE(historyformat::parse(historyformat::format(entries)), entries);
}

void TestHistoryFormat::whole_file() {
    QCOMPARE(historyformat::format(
                 {{QStringLiteral("no saved slides"), QStringLiteral("no saved slides")}}),
             QByteArray("slide_history = {'no saved slides': 'no saved slides'}"));
    QCOMPARE(historyformat::format(
                 {{QStringLiteral("no saved slides"), QStringLiteral("no saved slides")},
                  {QStringLiteral("Anna's"), QString()},
                  {QString(), QStringLiteral("a\nb")}}),
             QByteArray("slide_history = {'no saved slides': 'no saved slides', \"Anna's\": '', "
                        "'': 'a\\nb'}"));
    QCOMPARE(historyformat::format({}), QByteArray("slide_history = {}"));
}

void TestHistoryFormat::printable_data() {
    QTest::addColumn<uint>("code_point");
    QTest::addColumn<bool>("printable");
    QTest::newRow("nul") << 0x00u << false;
    QTest::newRow("blank (Zs)") << 0x20u << false;
    QTest::newRow("letter a") << 0x61u << true;
    QTest::newRow("no-break space") << 0xA0u << false;
    QTest::newRow("inverted exclamation") << 0xA1u << true;
    QTest::newRow("soft hyphen (Cf)") << 0xADu << false;
    QTest::newRow("ogham space mark (Zs)") << 0x1680u << false;
    QTest::newRow("mongolian vowel separator (Cf)") << 0x180Eu << false;
    QTest::newRow("zero-width joiner (Cf)") << 0x200Du << false;
    QTest::newRow("high surrogate (Cs)") << 0xD800u << false;
    QTest::newRow("last private use (Co)") << 0xF8FFu << false;
    QTest::newRow("CJK compatibility") << 0xF900u << true;
    QTest::newRow("replacement character") << 0xFFFDu << true;
    QTest::newRow("shorthand format (Cf)") << 0x1BCA0u << false;
    QTest::newRow("supplementary private use (Co)") << 0x100000u << false;
    QTest::newRow("beyond Unicode") << 0x110000u << false;
    // Categories that changed after 12.1: unassigned (Cn) then, assigned letters,
    // marks or symbols later; Qt 6.4 and ICU call them printable.
    QTest::newRow("U+061D, Po since 14.0") << 0x061Du << false;
    QTest::newRow("U+0870, Lo since 14.0") << 0x0870u << false;
    QTest::newRow("U+08BE, Lo since 13.0") << 0x08BEu << false;
    QTest::newRow("U+1F972, So since 13.0") << 0x1F972u << false;
    QTest::newRow("U+1FAD0, So since 13.0") << 0x1FAD0u << false;
    QTest::newRow("U+30000, Lo since 13.0") << 0x30000u << false;
    // New in 12.0 and 12.1: printable.
    QTest::newRow("U+1F971, So since 12.0") << 0x1F971u << true;
    QTest::newRow("U+1FA70, So since 12.0") << 0x1FA70u << true;
    QTest::newRow("U+32FF, So since 12.1") << 0x32FFu << true;
}

void TestHistoryFormat::printable() {
    QFETCH(uint, code_point);
    QFETCH(bool, printable);
    QCOMPARE(is_printable(char32_t(code_point)), printable);
}

void TestHistoryFormat::table_shape() {
    // A regenerated table that lost or gained ranges shows here first.
    const auto ranges = unicode_nonprintable_ranges();
    QVERIFY(!ranges.empty());
    QCOMPARE(ranges.front().first, char32_t(0));
    QCOMPARE(ranges.back().last, char32_t(0x10FFFF));
    quint64 total = 0;
    for (size_t i = 0; i < ranges.size(); ++i) {
        QVERIFY(ranges[i].first <= ranges[i].last);
        if (i > 0)
            QVERIFY2(ranges[i - 1].last + 1 < ranges[i].first, "sorted, disjoint, merged");
        total += ranges[i].last - ranges[i].first + 1;
    }
    // Cc 65 + Cf 161 + Cs 2048 + Co 137468 + Cn 836602 + Zl 1 + Zp 1 + Zs 17 in Unicode 12.1.
    QCOMPARE(total, quint64(976363));
}

void TestHistoryFormat::accepts_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count");
    const QByteArray placeholder("slide_history = {'no saved slides': 'no saved slides'}");
    QTest::newRow("as written") << placeholder << 1;
    QTest::newRow("line feed after") << placeholder + "\n" << 1;
    QTest::newRow("carriage return and line feed after") << placeholder + "\r\n" << 1;
    QTest::newRow("no entries") << QByteArray("slide_history = {}") << 0;
    QTest::newRow("every escape")
        << QByteArray(
               "slide_history = {'\\\\\\'\\t\\n\\r\\x00\\x7f\\x80\\xa0\\u200b\\U0001fad0\"': "
               "\"'\", '\\ud800': ''}")
        << 2;
}

void TestHistoryFormat::accepts() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    QList<Entry> entries;
    try {
        entries = historyformat::parse(bytes);
    } catch (const Failure& e) {
        QFAIL(e.what());
    }
    QCOMPARE(entries.size(), count);
}

void TestHistoryFormat::rejects_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // a part of the message

    auto row = [](const char* name, const QByteArray& body, const char* reason) {
        QTest::newRow(name) << QByteArray("slide_history = {" + body + "}")
                            << QString::fromLatin1(reason);
    };
    QTest::newRow("empty") << QByteArray() << QStringLiteral("byte 0: the file is empty");
    QTest::newRow("blank line") << QByteArray("\n") << QStringLiteral("byte 0: expected");
    QTest::newRow("cut short") << QByteArray("slide_history = {'a': 'b'")
                               << QStringLiteral("the end of the text");
    QTest::newRow("other name") << QByteArray("history = {'a': 'b'}") << QStringLiteral("byte 0");
    QTest::newRow("blank before") << QByteArray(" slide_history = {}") << QStringLiteral("byte 0");
    QTest::newRow("no blanks") << QByteArray("slide_history={}") << QStringLiteral("byte 13");
    QTest::newRow("byte-order mark")
        << QByteArray("\xef\xbb\xbfslide_history = {}") << QStringLiteral("byte-order mark");
    QTest::newRow("two line ends")
        << QByteArray("slide_history = {}\n\n") << QStringLiteral("after the closing brace");
    QTest::newRow("carriage return alone")
        << QByteArray("slide_history = {}\r") << QStringLiteral("after the closing brace");
    QTest::newRow("blank after") << QByteArray("slide_history = {} ")
                                 << QStringLiteral("after the closing brace");
    QTest::newRow("text after") << QByteArray("slide_history = {}{}")
                                << QStringLiteral("after the closing brace");
    row("comma without blank", "'a': 'b','c': 'd'", "expected \", \"");
    row("colon without blank", "'a':'b'", "expected \": \"");
    row("trailing comma", "'a': 'b', ", "expected a quoted string");
    row("number", "'a': 1", "expected a quoted string");
    row("name alone", "'a'", "expected \": \"");
    row("unclosed string", "'a: 'b'", "expected");
    row("double quotes without apostrophe", "\"a\": 'b'", "enclosed in apostrophes");
    row("apostrophes around an apostrophe", "'it\\'s': 'b'", "enclosed in double quote marks");
    row("escaped double quote", "'\\\"': 'b'", "unknown escape");
    row("escaped apostrophe in double quotes", "\"\\'\": 'b'", "escaped apostrophe");
    row("unknown escape", "'\\q': 'b'", "unknown escape");
    row("octal escape", "'\\0': 'b'", "unknown escape");
    row("bell escape", "'\\a': 'b'", "unknown escape");
    row("upper-case hex", "'\\xA0': 'b'", "lower case");
    row("short hex", "'\\xa': 'b'", "hexadecimal digits");
    row("printable as \\x", "'\\x41': 'b'", "'A' (U+0041) is not written as \\x");
    row("tab as \\x", "'\\x09': 'b'", "U+0009 is not written as \\x");
    row("accented letter as \\x", "'\\xe9': 'b'", "U+00E9 is not written as \\x");
    row("no-break space as \\u", "'\\u00a0': 'b'", "U+00A0 is not written as \\u");
    row("zero-width space as \\U", "'\\U0000200b': 'b'", "U+200B is not written as \\U");
    row("emoji as \\U", "'\\U0001f600': 'b'", "U+1F600 is not written as \\U");
    row("beyond Unicode", "'\\U00110000': 'b'", "U+110000 is not written as \\U");
    row("surrogate pair as escapes", "'\\ud83d\\ude00': 'b'", "surrogate pair");
    row("raw tab", "'a\tb': 'c'", "U+0009 is written as an escape");
    row("raw line feed", "'a\nb': 'c'", "U+000A is written as an escape");
    row("raw delete", "'\x7f': 'c'", "U+007F is written as an escape");
    row("raw no-break space", "'\xc2\xa0': 'c'", "U+00A0 is not printable");
    row("raw zero-width space", "'\xe2\x80\x8b': 'c'", "U+200B is not printable");
    row("raw U+1FAD0", "'\xf0\x9f\xab\x90': 'c'", "U+1FAD0 is not printable");
    row("not UTF-8", "'caf\xe9': 'c'", "not UTF-8");
    row("overlong", "'\xc0\xaf': 'c'", "overlong");
    row("encoded surrogate", "'\xed\xa0\x80': 'c'", "encoded surrogate");
    row("beyond U+10FFFF", "'\xf4\x90\x80\x80': 'c'", "beyond U+10FFFF");
    row("stray continuation byte", "'\x80': 'c'", "not UTF-8");
    QTest::newRow("cut inside a character") << QByteArray("slide_history = {'a': '\xe2\x82")
                                            << QStringLiteral("ends inside a character");
    row("duplicate name", "'a': 'b', 'a': 'c'", "the name 'a' occurs twice");
}

void TestHistoryFormat::rejects() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString message = failure_of(bytes);
    QVERIFY2(!message.isEmpty(), "accepted");
    QVERIFY2(message.contains(reason), qPrintable(message));
    QVERIFY2(!message.contains(QLatin1Char('\n')), "a message stays on one line");
}

namespace {

// Texts that lean on what the format has to take care of: the two marks, backslashes,
// controls, the borders of the escape kinds, lone surrogates, all planes.
QString random_text(QRandomGenerator& random) {
    static const char32_t special[] = {U'\'',  U'"',   U'\\',  U'\t',   U'\n',   U'\r',    0x00,
                                       0x1F,   0x7F,   0x80,   0xA0,    0xAD,    0xFF,     0x100,
                                       0x200B, 0xFEFF, 0xFFFF, 0x10000, 0x1FAD0, 0x10FFFF, U' ',
                                       U':',   U',',   U'{',   U'}'};
    QString text;
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i) {
        char32_t c;
        switch (random.bounded(6)) {
        case 0:
            c = special[random.bounded(int(std::size(special)))];
            break;
        case 1:
            c = char32_t(random.bounded(0x20, 0x7F));
            break;
        case 2:
            c = char32_t(random.bounded(0x80, 0x800));
            break;
        case 3:
            c = char32_t(random.bounded(0x800, 0x10000));
            break;
        case 4:
            c = char32_t(random.bounded(0x10000, 0x110000));
            break;
        default:
            c = char32_t(random.bounded(0xD800, 0xE000));
            break; // lone surrogates
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            // Two of them in a row would make a pair: keep it lone.
            if (!text.isEmpty() && text.back().isSurrogate())
                continue;
        }
        text += from_ucs4({c});
    }
    return text;
}

QList<Entry> random_entries(QRandomGenerator& random) {
    QList<Entry> entries;
    QSet<QString> names;
    const int count = 1 + random.bounded(5);
    while (entries.size() < count) {
        const QString name = random_text(random);
        if (names.contains(name))
            continue;
        names.insert(name);
        entries.append({name, random_text(random)});
    }
    return entries;
}

} // namespace

void TestHistoryFormat::round_trip() {
    QRandomGenerator random(20191215);
    for (int i = 0; i < 3000; ++i) {
        const QList<Entry> entries = random_entries(random);
        const QByteArray bytes = historyformat::format(entries);
        QVERIFY(!bytes.contains('\n') && !bytes.contains('\r'));
        QVERIFY(!bytes.startsWith("\xef\xbb\xbf"));
        QList<Entry> back;
        try {
            back = historyformat::parse(bytes);
        } catch (const Failure& e) {
            QFAIL(qPrintable(QStringLiteral("%1 for %2")
                                 .arg(QString::fromUtf8(e.what()), QString::fromUtf8(bytes))));
        }
        QCOMPARE(back, entries);
        QCOMPARE(historyformat::parse(bytes + "\n"), entries);
    }
}

void TestHistoryFormat::reader_takes_only_the_writers_texts() {
    // Damage written files byte by byte: each result is refused, or is exactly what the
    // writer writes for what was read, so a file is never read as something else.
    QRandomGenerator random(1912);
    static const char pieces[] = "'\"\\xuUtnr0aAf{}:, \x7f\x80\xc3\xa9";
    int accepted = 0;
    for (int i = 0; i < 4000; ++i) {
        QByteArray bytes = historyformat::format(random_entries(random));
        const int at = random.bounded(int(bytes.size()));
        switch (random.bounded(3)) {
        case 0:
            bytes.remove(at, 1);
            break;
        case 1:
            bytes.insert(at, pieces[random.bounded(int(sizeof pieces - 1))]);
            break;
        default:
            bytes[at] = pieces[random.bounded(int(sizeof pieces - 1))];
            break;
        }
        try {
            const QList<Entry> entries = historyformat::parse(bytes);
            ++accepted;
            QCOMPARE(historyformat::format(entries), bytes);
        } catch (const Failure&) {
        }
    }
    QVERIFY(accepted > 0); // some damage is a valid file again (a letter for a letter)
}

QTEST_APPLESS_MAIN(TestHistoryFormat)
#include "test_history_format.moc"
