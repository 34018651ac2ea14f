// The history store: loading, writing, clearing, the menu refresh, and that no failure
// ever destroys a history file. Every case runs in a fresh working directory.
#include "capture.h"
#include "core/base/failure.h"
#include "core/history/history.h"
#include "core/history/historyformat.h"
#include "filesizelimit.h"
#include "testdir.h"
#include "testfiles.h"
#include "windows/historymenu.h"
#include "windows/optionmenu.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QMenu>
#include <QTest>
#include <sys/stat.h>

namespace {

const QByteArray placeholder_file("slide_history = {'no saved slides': 'no saved slides'}");

using testfiles::contents;
using testfiles::put;

QStringList files() {
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                     QDir::Name);
}

using Entries = QList<SlideHistory::Entry>;

SlideHistory::Entry entry(const char* name, const char* address) {
    return {QString::fromUtf8(name), QString::fromUtf8(address)};
}

// The history menu of the main window, without the window.
struct Menu {
    QWidget window;
    TextVariable variable{select_text};
    OptionMenu* menu = new OptionMenu(&variable, &window);

    explicit Menu(const QStringList& names = slide_history().names()) {
        for (const QString& n : names)
            menu->add_entry(n);
    }
};

// What a widget shows, as the accessibility layer reads it off the widget: a '&' that
// makes a keyboard shortcut is not shown.
QString shown(QObject* object) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(object);
    return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

QStringList shown_entries(QMenu* menu) {
    QStringList texts;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; a && i < a->childCount(); ++i)
        texts << a->child(i)->text(QAccessible::Name);
    return texts;
}

} // namespace

class TestHistoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void start_without_file();
    void start_from_file_data();
    void start_from_file();
    void texts_come_back_at_next_start();
    void clear();
    void clear_then_lookup();
    void update_menu();
    void names_show_literally();
    void lookup();
    void write_leaves_nothing_beside();
    void write_leaves_the_old_temporary_name_alone();
    void write_never_through_a_link_data();
    void write_never_through_a_link();
    void not_a_regular_file_data();
    void not_a_regular_file();
    void too_large();
    void write_fails_old_file_intact();
    void clear_fails_on_directory();
    void damaged_file_kept_data();
    void damaged_file_kept();
    void damaged_name_taken();
    void damaged_file_that_cannot_be_moved();
    void directory_at_start();
};

void TestHistoryStore::start_without_file() {
    TestDir dir;
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    QCOMPARE(slide_history().entries(), Entries{entry("no saved slides", "no saved slides")});
    QVERIFY(files().isEmpty());         // nothing is created before the first save or clear
    QCOMPARE(err.text(), QByteArray()); // and nothing reported
}

void TestHistoryStore::start_from_file_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Entries>("entries");
    QTest::newRow("first save after a start without a file")
        << QByteArray("slide_history = {'no saved slides': 'no saved slides', 'deck': "
                      "'https://example.com/d'}")
        << Entries{entry("no saved slides", "no saved slides"),
                   entry("deck", "https://example.com/d")};
    QTest::newRow("order of the file")
        << QByteArray("slide_history = {'b': '2', 'a': '1', 'B': '3', 'a ': '4'}")
        << Entries{entry("b", "2"), entry("a", "1"), entry("B", "3"), entry("a ", "4")};
    QTest::newRow("line end after the brace")
        << QByteArray("slide_history = {'x': 'y'}\n") << Entries{entry("x", "y")};
    QTest::newRow("no entries means no saved slides")
        << QByteArray("slide_history = {}") << Entries{entry("no saved slides", "no saved slides")};
}

void TestHistoryStore::start_from_file() {
    QFETCH(QByteArray, bytes);
    QFETCH(Entries, entries);
    TestDir dir;
    put(QStringLiteral("history"), bytes);
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    QCOMPARE(slide_history().entries(), entries);
    QCOMPARE(contents(QStringLiteral("history")), bytes); // reading never writes
    QCOMPARE(files(), QStringList{QStringLiteral("history")});
    QCOMPARE(err.text(), QByteArray());
    Menu m;
    QCOMPARE(m.menu->entry_names(), slide_history().names());
}

void TestHistoryStore::texts_come_back_at_next_start() {
    TestDir dir;
    const Entries written{
        entry("no saved slides", "no saved slides"),
        entry("Anna's \"big\" deck", "https://example.com/?q='x'&r=\"y\""),
        entry("back\\slash", "C:\\decks\\one"),
        entry("two\nlines\r\tand tab", "caf\xc3\xa9 \xe2\x80\x8b \xf0\x9f\x98\x80 \xc2\xa0"),
        entry("", ""),
    };
    slide_history().set_entries(written);
    write_history();
    slide_history().reset_to_placeholder();
    load_history();
    QCOMPARE(slide_history().entries(), written);
}

void TestHistoryStore::clear() {
    TestDir dir;
    put(QStringLiteral("history"), "slide_history = {'a': '1', 'b': '2'}");
    load_history();
    Menu m;
    m.menu->choose(1);
    QCOMPARE(m.variable.get(), QStringLiteral("b"));
    clearhistory(m.menu);
    QCOMPARE(contents(QStringLiteral("history")), placeholder_file);
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QCOMPARE(m.menu->entry_names(), QStringList{placeholder_name});
    QCOMPARE(m.variable.get(), select_text);
    QCOMPARE(m.menu->text(), select_text);
    QCOMPARE(files(), QStringList{QStringLiteral("history")});

    // Clear without a file creates it.
    TestDir other;
    load_history();
    Menu fresh;
    clearhistory(fresh.menu);
    QCOMPARE(contents(QStringLiteral("history")), placeholder_file);
}

void TestHistoryStore::clear_then_lookup() {
    TestDir dir;
    put(QStringLiteral("history"), "slide_history = {'a': '1'}");
    load_history();
    Menu m;
    clearhistory(m.menu);
    QVERIFY_THROWS_EXCEPTION(Failure, slide_history().lookup(QStringLiteral("a")));
    m.menu->choose(0);
    QCOMPARE(m.variable.get(), placeholder_name);
    QCOMPARE(slide_history().lookup(m.variable.get()), placeholder_name);
}

void TestHistoryStore::update_menu() {
    TestDir dir;
    Menu m({QStringLiteral("old")});
    m.menu->choose(0);
    const QStringList names{QStringLiteral("A&B"), QString(), QStringLiteral("a"),
                            QStringLiteral("A"), QStringLiteral(" a")};
    update_option_menu(m.menu, names);
    QCOMPARE(m.variable.get(), select_text);
    QCOMPARE(m.menu->entry_names(), names);
    for (int i = 0; i < names.size(); ++i) {
        m.menu->choose(i);
        QCOMPARE(m.variable.get(), names[i]);
        QCOMPARE(shown(m.menu), names[i]);
    }
    update_option_menu(m.menu, {});
    QCOMPARE(m.menu->entry_names(), QStringList());
    QCOMPARE(m.variable.get(), select_text);
    QVERIFY(files().isEmpty()); // refreshing the menu writes nothing
}

// '&' in a name is a letter like any other: not a keyboard shortcut, not swallowed.
void TestHistoryStore::names_show_literally() {
    TestDir dir;
    const QStringList names{QStringLiteral("Q&A"), QStringLiteral("&&"), QStringLiteral("a&"),
                            QStringLiteral("&x & y")};
    Menu m;
    update_option_menu(m.menu, names);
    QCOMPARE(shown_entries(m.menu->menu()), names);
    for (const QAction* a : m.menu->menu()->actions())
        QVERIFY2(QKeySequence::mnemonic(a->text()).isEmpty(), qPrintable(a->text()));
    for (int i = 0; i < names.size(); ++i) {
        m.menu->choose(i);
        QCOMPARE(m.variable.get(), names[i]);
        QCOMPARE(shown(m.menu), names[i]);
        QVERIFY2(m.menu->shortcut().isEmpty(), qPrintable(m.menu->shortcut().toString()));
    }
}

void TestHistoryStore::lookup() {
    SlideHistory h;
    h.set_entries({entry("a", "1"), entry("select your slide", "https://s"), entry("", "empty")});
    QCOMPARE(h.lookup(QStringLiteral("a")), QStringLiteral("1"));
    QCOMPARE(h.lookup(select_text), QStringLiteral("https://s"));
    QCOMPARE(h.lookup(QString()), QStringLiteral("empty"));
    QVERIFY_THROWS_EXCEPTION(Failure, h.lookup(QStringLiteral("A")));
    QVERIFY_THROWS_EXCEPTION(Failure, h.lookup(QStringLiteral("a ")));
    try {
        h.lookup(QStringLiteral("x\ny"));
        QFAIL("found");
    } catch (const Failure& e) {
        // The name is shown as the file writes it, so that the report stays one line.
        QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("no saved slide is named 'x\\ny'"));
    }
}

void TestHistoryStore::write_leaves_nothing_beside() {
    TestDir dir;
    slide_history().set_entries({entry("a", "1")});
    write_history();
    write_history();
    QCOMPARE(files(), QStringList{QStringLiteral("history")});
    QCOMPARE(contents(QStringLiteral("history")), QByteArray("slide_history = {'a': '1'}"));
}

// The temporary file of earlier versions, history.tmp, is no longer used: whatever has
// that name (a stale file, a link to another file) is left as it is.
void TestHistoryStore::write_leaves_the_old_temporary_name_alone() {
    TestDir dir;
    put(QStringLiteral("history.tmp"), "left by a crash, longer than what comes next");
    slide_history().set_entries({entry("a", "1")});
    write_history();
    QCOMPARE(files(), (QStringList{QStringLiteral("history"), QStringLiteral("history.tmp")}));
    QCOMPARE(contents(QStringLiteral("history")), QByteArray("slide_history = {'a': '1'}"));
    QCOMPARE(contents(QStringLiteral("history.tmp")),
             QByteArray("left by a crash, longer than what comes next"));
}

void TestHistoryStore::write_never_through_a_link_data() {
    QTest::addColumn<QString>("link");  // the name made a link to the file "other"
    QTest::addColumn<bool>("at_start"); // the link is there when the history is read
    QTest::newRow("history.tmp") << QStringLiteral("history.tmp") << true;
    QTest::newRow("history, made after the start") << QStringLiteral("history") << false;
    QTest::newRow("history, read at the start") << QStringLiteral("history") << true;
}

// A link in the working directory never makes a save write the file it points to.
void TestHistoryStore::write_never_through_a_link() {
    QFETCH(QString, link);
    QFETCH(bool, at_start);
    TestDir dir;
    const QByteArray other("slide_history = {'not': 'mine'}");
    put(QStringLiteral("other"), other);
    if (at_start)
        QVERIFY(QFile::link(QStringLiteral("other"), link));
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    err.finish();
    if (!at_start)
        QVERIFY(QFile::link(QStringLiteral("other"), link));
    slide_history().set_entries({entry("a", "1")});
    write_history();
    QCOMPARE(contents(QStringLiteral("other")), other);
    QVERIFY(!QFileInfo(QStringLiteral("history")).isSymLink());
    QCOMPARE(contents(QStringLiteral("history")), QByteArray("slide_history = {'a': '1'}"));
    QCOMPARE(QFileInfo(QStringLiteral("history.tmp")).isSymLink(),
             link == QLatin1String("history.tmp"));
}

void TestHistoryStore::not_a_regular_file_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << QStringLiteral("fifo");
    QTest::newRow("link to /dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("link to /dev/null") << QStringLiteral("/dev/null");
    QTest::newRow("link to a FIFO") << QStringLiteral("link to fifo");
}

// A FIFO used to hold the start for ever and /dev/zero to end it in bad_alloc: neither is
// opened now. It stays where it is, the start goes on with no saved slides, and a save
// fails saying why instead of replacing it.
void TestHistoryStore::not_a_regular_file() {
    QFETCH(QString, kind);
    TestDir dir;
    if (kind.contains(QLatin1String("fifo"))) {
        const QString fifo =
            kind == QLatin1String("fifo") ? QStringLiteral("history") : QStringLiteral("pipe");
        QVERIFY(mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        if (fifo != QLatin1String("history"))
            QVERIFY(QFile::link(fifo, QStringLiteral("history")));
    } else {
        QVERIFY(QFile::link(kind, QStringLiteral("history")));
    }
    const QStringList before = files();
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    const QByteArray warning = err.finish();
    QCOMPARE(slide_history().entries(), Entries{entry("no saved slides", "no saved slides")});
    QVERIFY2(warning.startsWith("vocadeck: the history file is not a regular file"), warning);
    QCOMPARE(warning.count('\n'), 1);
    QCOMPARE(files(), before); // nothing moved aside

    Menu m;
    try {
        clearhistory(m.menu);
        QFAIL("the clear did not fail");
    } catch (const Failure& e) {
        QCOMPARE(QString::fromUtf8(e.what()),
                 QStringLiteral("cannot write the history file: history is not a regular file"));
    }
    QCOMPARE(files(), before);
    QCOMPARE(QFileInfo(QStringLiteral("history")).isSymLink(), kind != QLatin1String("fifo"));
}

void TestHistoryStore::too_large() {
    TestDir dir;
    {
        QFile big(QStringLiteral("history"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(16 * 1024 * 1024 + 1)); // sparse: nothing to read
    }
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    const QByteArray warning = err.finish();
    QVERIFY2(warning.contains("(larger than 16 MB); kept as history.damaged"), warning);
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QCOMPARE(QFileInfo(QStringLiteral("history.damaged")).size(), 16 * 1024 * 1024 + 1);
}

void TestHistoryStore::write_fails_old_file_intact() {
    TestDir dir;
    const QByteArray old("slide_history = {'a': '1', 'b': '2'}");
    put(QStringLiteral("history"), old);
    load_history();
    Menu m;
    m.menu->choose(0);
    // The disk is full after 16 bytes: the write fails, even for root.
    QString failure;
    {
        FileSizeLimit full(16);
        try {
            clearhistory(m.menu);
        } catch (const Failure& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    QVERIFY2(failure.startsWith(QStringLiteral("cannot write the history file")),
             qPrintable(failure));
    QCOMPARE(files(), QStringList{QStringLiteral("history")}); // no half-written file beside
    QCOMPARE(contents(QStringLiteral("history")), old);
    // What came before the write stands, the refresh after it is not done.
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QCOMPARE(m.menu->entry_names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(m.variable.get(), QStringLiteral("a"));
    QVERIFY_THROWS_EXCEPTION(Failure, slide_history().lookup(m.variable.get()));

    clearhistory(m.menu);
    QCOMPARE(contents(QStringLiteral("history")), placeholder_file);
    QCOMPARE(m.menu->entry_names(), QStringList{placeholder_name});
}

void TestHistoryStore::clear_fails_on_directory() {
    TestDir dir;
    QVERIFY(QDir().mkdir(QStringLiteral("history")));
    QVERIFY(QDir().mkdir(QStringLiteral("history/inside")));
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    err.finish();
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    Menu m({QStringLiteral("x"), QStringLiteral("y")});
    QVERIFY_THROWS_EXCEPTION(Failure, clearhistory(m.menu));
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QCOMPARE(m.menu->entry_names(), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
    QVERIFY(QFileInfo(QStringLiteral("history/inside")).isDir());
    QCOMPARE(files(), QStringList{QStringLiteral("history")});
}

void TestHistoryStore::damaged_file_kept_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("damaged") << QByteArray("slide_history = {'a': '1', 'b");
    QTest::newRow("edited by hand") << QByteArray("slide_history = {\n  'a': '1',\n}\n");
    QTest::newRow("not UTF-8") << QByteArray("slide_history = {'caf\xe9': '1'}");
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbfslide_history = {'a': '1'}");
    QTest::newRow("binary") << QByteArray("\x00\x01\x02\xff\xfe", 5);
}

void TestHistoryStore::damaged_file_kept() {
    QFETCH(QByteArray, bytes);
    TestDir dir;
    put(QStringLiteral("history"), bytes);
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    const QByteArray warning = err.text();
    err.finish();
    QCOMPARE(slide_history().entries(), Entries{entry("no saved slides", "no saved slides")});
    QCOMPARE(files(), QStringList{QStringLiteral("history.damaged")});
    QCOMPARE(contents(QStringLiteral("history.damaged")), bytes);
    QVERIFY2(warning.startsWith("vocadeck: the history file is not readable"), warning);
    QVERIFY2(warning.contains("kept as history.damaged"), warning);
    QCOMPARE(warning.count('\n'), 1);

    // The next save or clear writes a new file and leaves the kept one alone.
    Menu m;
    clearhistory(m.menu);
    QCOMPARE(contents(QStringLiteral("history")), placeholder_file);
    QCOMPARE(contents(QStringLiteral("history.damaged")), bytes);
}

void TestHistoryStore::damaged_name_taken() {
    TestDir dir;
    put(QStringLiteral("history.damaged"), "first");
    put(QStringLiteral("history.damaged.1"), "second");
    put(QStringLiteral("history"), "third");
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    QVERIFY(err.text().contains("kept as history.damaged.2"));
    err.finish();
    QCOMPARE(contents(QStringLiteral("history.damaged")), QByteArray("first"));
    QCOMPARE(contents(QStringLiteral("history.damaged.1")), QByteArray("second"));
    QCOMPARE(contents(QStringLiteral("history.damaged.2")), QByteArray("third"));
    QVERIFY(!QFileInfo::exists(QStringLiteral("history")));
}

void TestHistoryStore::damaged_file_that_cannot_be_moved() {
    TestDir dir;
    // Every name it could be kept under is taken.
    put(QStringLiteral("history.damaged"), "");
    for (int n = 1; n < 1000; ++n)
        put(QStringLiteral("history.damaged.%1").arg(n), "");
    put(QStringLiteral("history"), "precious, hand-written");
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    QVERIFY(err.text().contains("not written over"));
    err.finish();
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    Menu m;
    QVERIFY_THROWS_EXCEPTION(Failure, clearhistory(m.menu));
    QCOMPARE(contents(QStringLiteral("history")), QByteArray("precious, hand-written"));

    // Once a name is free it is kept there, and the write goes ahead.
    QVERIFY(QFile::remove(QStringLiteral("history.damaged.500")));
    StreamCapture err2(2, StreamCapture::PassOn);
    clearhistory(m.menu);
    QVERIFY(err2.text().contains("kept as history.damaged.500"));
    err2.finish();
    QCOMPARE(contents(QStringLiteral("history.damaged.500")), QByteArray("precious, hand-written"));
    QCOMPARE(contents(QStringLiteral("history")), placeholder_file);
}

void TestHistoryStore::directory_at_start() {
    TestDir dir;
    QVERIFY(QDir().mkdir(QStringLiteral("history")));
    StreamCapture err(2, StreamCapture::PassOn);
    load_history();
    const QByteArray warning = err.text();
    err.finish();
    QVERIFY2(warning.contains("is a directory"), warning);
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QVERIFY(QFileInfo(QStringLiteral("history")).isDir());
}

QTEST_MAIN(TestHistoryStore)
#include "test_history_store.moc"
