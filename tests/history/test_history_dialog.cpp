// The naming dialog: its layout, saveslide and closebutton step by step, the grab, and
// that a failed write keeps both the old file and the open dialog.
#include "capture.h"
#include "core/base/action.h"
#include "core/history/history.h"
#include "core/history/historyformat.h"
#include "filesizelimit.h"
#include "testdir.h"
#include "testfiles.h"
#include "windows/historymenu.h"
#include "windows/look.h"
#include "windows/name.h"
#include "windows/optionmenu.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

namespace {

const QByteArray placeholder_file("slide_history = {'no saved slides': 'no saved slides'}");

using testfiles::put;

QByteArray contents(const QString& name = QStringLiteral("history")) {
    return testfiles::contents(name);
}

// What the main window lends the dialog: its link box, its history menu and a SAVE
// button that opens the dialog.
class Host : public QWidget {
public:
    Host() {
        setFixedSize(300, 200);
        link = new QLineEdit(this);
        value_inside = new TextVariable(select_text, this);
        slide_menu = new OptionMenu(value_inside, this);
        slide_menu->move(0, 40);
        for (const QString& name : slide_history().names())
            slide_menu->add_entry(name);
        save = new QPushButton(QStringLiteral("SAVE"), this);
        save->move(0, 100);
        connect(save, &QPushButton::clicked, this,
                guarded([this] { slidename(this, link->text(), slide_menu, value_inside); }));
        show();
        activateWindow();
    }

    QList<nameslide*> open_dialogs() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<nameslide*> open;
        for (nameslide* d : findChildren<nameslide*>())
            if (d->isVisible())
                open << d;
        return open;
    }

    // Presses SAVE as the user would, through the window (so the grab counts).
    nameslide* press_save() {
        QTest::mouseClick(windowHandle(), Qt::LeftButton, {}, save->geometry().center());
        const auto open = open_dialogs();
        return open.isEmpty() ? nullptr : open.back();
    }

    QLineEdit* link;
    TextVariable* value_inside;
    OptionMenu* slide_menu;
    QPushButton* save;
};

void name_it(nameslide* dialog, const QString& name) {
    dialog->urlEntry->setText(name);
}
void click(QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

class TestHistoryDialog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layout();
    void keys_do_nothing();
    void saves_data();
    void saves();
    void link_captured_at_opening();
    void failed_write_keeps_dialog_and_file();
    void cancel();
    void title_bar_close();
    void grab_blocks_second_dialog();
};

void TestHistoryDialog::layout() {
    TestDir dir;
    load_history();
    Host host;
    nameslide* d = host.press_save();
    QVERIFY(d);
    QVERIFY(d->isWindow());
    QCOMPARE(d->parentWidget(), &host);
    QCOMPARE(d->parent, &host);
    QCOMPARE(d->menu, host.slide_menu);
    QCOMPARE(d->var, host.value_inside);
    QCOMPARE(d->windowTitle(), QStringLiteral("Name slide"));
    QCOMPARE(d->size(), QSize(210, 80));
    QCOMPARE(d->minimumSize(), QSize(210, 80));
    QCOMPARE(d->maximumSize(), QSize(210, 80));
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    QVERIFY(!d->autoFillBackground()); // the toolkit's background, not white
    QVERIFY(!d->findChild<QWidget*>(QStringLiteral("headerLabel")));

    QCOMPARE(d->urlEntry, d->findChild<QLineEdit*>(QStringLiteral("urlEntry")));
    QVERIFY(d->urlEntry->text().isEmpty());
    QCOMPARE(d->cancelbutton->text(), QStringLiteral("cancel"));
    QCOMPARE(d->savedbutton->text(), QStringLiteral("save"));
    for (QPushButton* b : {d->cancelbutton, d->savedbutton}) {
        QCOMPARE(b->font().family(), look::family);
        QCOMPARE(b->font().pixelSize(), 11);
        QVERIFY(b->font().bold());
        QCOMPARE(b->palette().color(QPalette::ButtonText), look::accent);
    }
    // Three centred rows, top to bottom, inside the window.
    const auto top = [d](QWidget* w) { return w->mapTo(d, QPoint(0, 0)).y(); };
    QVERIFY(top(d->urlEntry) < top(d->cancelbutton));
    QVERIFY(top(d->cancelbutton) < top(d->savedbutton));
    QVERIFY(top(d->urlEntry) >= 0);
    QVERIFY(top(d->savedbutton) + d->savedbutton->height() <= 80);
    for (QWidget* w : {static_cast<QWidget*>(d->urlEntry), static_cast<QWidget*>(d->cancelbutton),
                       static_cast<QWidget*>(d->savedbutton)}) {
        const int centre = w->mapTo(d, QPoint(w->width() / 2, 0)).x();
        QVERIFY2(qAbs(centre - 105) <= 1, qPrintable(w->objectName()));
    }

    // The entry box does not take the focus at opening.
    QVERIFY(QTest::qWaitForWindowActive(d));
    QVERIFY(QApplication::focusWidget() != d->urlEntry);
}

void TestHistoryDialog::keys_do_nothing() {
    TestDir dir;
    load_history();
    Host host;
    nameslide* d = host.press_save();
    QVERIFY(d);
    QTest::mouseClick(d->urlEntry, Qt::LeftButton);
    QTest::keyClicks(d->urlEntry, QStringLiteral("deck"));
    QTest::keyClick(d->urlEntry, Qt::Key_Return);
    QTest::keyClick(d->urlEntry, Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Escape);
    QCOMPARE(host.open_dialogs().size(), 1);
    QCOMPARE(d->urlEntry->text(), QStringLiteral("deck"));
    QVERIFY(!QFile::exists(QStringLiteral("history")));
}

// Every save scenario: the file before (none when null), whether the history was cleared
// first, the saves made (link box, then the name typed), and then the file, the history
// in memory and the menu. Before saving, the menu's last entry is chosen; every save
// leaves the menu on "select your slide".
using Entries = QList<SlideHistory::Entry>;
using Saves = QList<QPair<QString, QString>>; // link, name

QStringList names(std::initializer_list<const char*> texts) {
    QStringList result;
    for (const char* t : texts)
        result << QString::fromUtf8(t);
    return result;
}

SlideHistory::Entry entry(const char* name, const char* address) {
    return {QString::fromUtf8(name), QString::fromUtf8(address)};
}

void TestHistoryDialog::saves_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("clear");
    QTest::addColumn<Saves>("saves");
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<Entries>("memory");
    QTest::addColumn<QStringList>("menu");
    const QString p = placeholder_name;

    // The placeholder leaves the file at the second save in the same run.
    QTest::newRow("first save")
        << QByteArray() << false
        << Saves{{QStringLiteral("https://example.com/deck"), QStringLiteral("deck")}}
        << QByteArray("slide_history = {'no saved slides': 'no saved slides', "
                      "'deck': 'https://example.com/deck'}")
        << Entries{entry("deck", "https://example.com/deck")} << names({"deck"});
    QTest::newRow("second save")
        << QByteArray() << false
        << Saves{{QStringLiteral("https://example.com/deck"), QStringLiteral("deck")},
                 {QStringLiteral("https://example.com/two"), QStringLiteral("two")}}
        << QByteArray("slide_history = {'deck': 'https://example.com/deck', "
                      "'two': 'https://example.com/two'}")
        << Entries{entry("deck", "https://example.com/deck"),
                   entry("two", "https://example.com/two")}
        << names({"deck", "two"});
    QTest::newRow("after clear")
        << QByteArray("slide_history = {'a': '1', 'b': '2'}") << true
        << Saves{{QStringLiteral("L"), QStringLiteral("new")}}
        << QByteArray("slide_history = {'no saved slides': 'no saved slides', 'new': 'L'}")
        << Entries{entry("new", "L")} << names({"new"});
    // A line end after the brace: gone once the file is written again.
    QTest::newRow("existing name")
        << QByteArray("slide_history = {'a': '1', 'b': '2'}\n") << false
        << Saves{{QStringLiteral("dropped"), QStringLiteral("a")}}
        << QByteArray("slide_history = {'a': '1', 'b': '2'}")
        << Entries{entry("a", "1"), entry("b", "2")} << names({"a", "b"});
    QTest::newRow("placeholder name while present")
        << QByteArray() << false << Saves{{QStringLiteral("https://x"), p}} << placeholder_file
        << Entries{} << QStringList{};
    QTest::newRow("placeholder name when absent")
        << QByteArray("slide_history = {'a': '1'}") << false
        << Saves{{QStringLiteral("https://kept"), p}}
        << QByteArray("slide_history = {'a': '1', 'no saved slides': 'https://kept'}")
        << Entries{entry("a", "1")} << names({"a"});
    // The menu's initial text is now a name: the start action finds it without a choice.
    QTest::newRow("select text as name")
        << QByteArray() << false << Saves{{QStringLiteral("https://s"), select_text}}
        << QByteArray("slide_history = {'no saved slides': 'no saved slides', "
                      "'select your slide': 'https://s'}")
        << Entries{entry("select your slide", "https://s")} << QStringList{select_text};
    QTest::newRow("empty name and link")
        << QByteArray("slide_history = {'a': '1'}") << false
        << Saves{{QString(), QString()},
                 {QStringLiteral("https://e"), QStringLiteral("e")},
                 {QString(), QStringLiteral("f")}}
        << QByteArray("slide_history = {'a': '1', '': '', 'e': 'https://e', 'f': ''}")
        << Entries{entry("a", "1"), entry("", ""), entry("e", "https://e"), entry("f", "")}
        << names({"a", "", "e", "f"});
    QTest::newRow("case and blanks")
        << QByteArray() << false
        << Saves{{QStringLiteral("Deck link"), QStringLiteral("Deck")},
                 {QStringLiteral("deck link"), QStringLiteral("deck")},
                 {QStringLiteral("deck  link"), QStringLiteral("deck ")},
                 {QStringLiteral(" deck link"), QStringLiteral(" deck")}}
        << QByteArray("slide_history = {'Deck': 'Deck link', 'deck': 'deck link', "
                      "'deck ': 'deck  link', ' deck': ' deck link'}")
        << Entries{entry("Deck", "Deck link"), entry("deck", "deck link"),
                   entry("deck ", "deck  link"), entry(" deck", " deck link")}
        << names({"Deck", "deck", "deck ", " deck"});
}

void TestHistoryDialog::saves() {
    QFETCH(QByteArray, before);
    QFETCH(bool, clear);
    QFETCH(Saves, saves);
    QFETCH(QByteArray, after);
    QFETCH(Entries, memory);
    QFETCH(QStringList, menu);
    TestDir dir;
    if (!before.isNull())
        put(QStringLiteral("history"), before);
    load_history();
    Host host;
    if (clear)
        clearhistory(host.slide_menu);
    for (const auto& [link, name] : saves) {
        if (!host.slide_menu->entry_names().isEmpty())
            host.slide_menu->choose(int(host.slide_menu->entry_names().size()) - 1);
        host.link->setText(link);
        nameslide* d = host.press_save();
        QVERIFY(d);
        QVERIFY(d->urlEntry->text().isEmpty()); // every dialog starts empty
        QTest::mouseClick(d->urlEntry, Qt::LeftButton);
        QTest::keyClicks(d->urlEntry, name);
        click(d->savedbutton);
        QVERIFY(host.open_dialogs().isEmpty());
        QCOMPARE(host.value_inside->get(), select_text);
        QCOMPARE(host.link->text(), link);
        QVERIFY(host.isVisible());
    }
    QCOMPARE(contents(), after);
    QCOMPARE(slide_history().entries(), memory);
    QCOMPARE(host.slide_menu->entry_names(), menu);
    for (const auto& [name, address] : memory) {
        host.slide_menu->choose(int(menu.indexOf(name)));
        QCOMPARE(slide_history().lookup(host.value_inside->get()), address);
    }
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("history")});
    // The next start reads the file as written.
    load_history();
    QCOMPARE(slide_history().entries(), historyformat::parse(after));
}

void TestHistoryDialog::link_captured_at_opening() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://at-opening"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    QCOMPARE(d->url, QStringLiteral("https://at-opening"));
    host.link->setText(QStringLiteral("https://later"));
    name_it(d, QStringLiteral("n"));
    click(d->savedbutton);
    QCOMPARE(slide_history().lookup(QStringLiteral("n")), QStringLiteral("https://at-opening"));
    QCOMPARE(host.link->text(), QStringLiteral("https://later"));
}

void TestHistoryDialog::failed_write_keeps_dialog_and_file() {
    TestDir dir;
    const QByteArray old("slide_history = {'a': '1'}");
    put(QStringLiteral("history"), old);
    load_history();
    Host host;
    host.slide_menu->choose(0);
    // Longer than the limit below, unlike the one-line report.
    const QString link = QStringLiteral("https://b/") + QString(200, QLatin1Char('x'));
    host.link->setText(link);
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("b"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        StreamCapture err(2, StreamCapture::PassOn);
        {
            // The disk is full after 128 bytes: the write fails, even for root.
            FileSizeLimit full(128);
            click(d->savedbutton);
        }
        const QByteArray reported = err.text();
        err.finish();
        QVERIFY2(reported.startsWith("vocadeck: cannot write the history file"), reported);
        QCOMPARE(reported.count('\n'), 1);
        QCOMPARE(contents(), old);
        // The entry stays in memory, once; the dialog stays open with its grab; the menu
        // is as it was.
        QCOMPARE(slide_history().names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(host.open_dialogs(), QList<nameslide*>{d});
        QCOMPARE(QApplication::activeModalWidget(), d);
        QCOMPARE(host.slide_menu->entry_names(), QStringList{QStringLiteral("a")});
        QCOMPARE(host.value_inside->get(), QStringLiteral("a"));
        QVERIFY(!host.press_save()->isHidden() && host.open_dialogs().size() == 1);
    }
    click(d->savedbutton);
    QCOMPARE(contents(), "slide_history = {'a': '1', 'b': '" + link.toLatin1() + "'}");
    QVERIFY(host.open_dialogs().isEmpty());
    QCOMPARE(host.slide_menu->entry_names(),
             (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

void TestHistoryDialog::cancel() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://c"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("c"));
    host.showMinimized();
    QVERIFY(host.isMinimized());
    click(d->cancelbutton);
    QVERIFY(host.open_dialogs().isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("history")));
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    // The main window comes back and takes the input.
    QVERIFY(!host.isMinimized());
    QVERIFY(host.isVisible());
    QVERIFY(QTest::qWaitForWindowActive(&host));
}

void TestHistoryDialog::title_bar_close() {
    TestDir dir;
    load_history();
    Host host;
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("c"));
    host.showMinimized();
    // What the window manager's close button does.
    QVERIFY(d->close());
    QVERIFY(host.open_dialogs().isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("history")));
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QVERIFY(host.isMinimized()); // not closebutton: the main window is left as it is
}

void TestHistoryDialog::grab_blocks_second_dialog() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("first"));
    QPointer<nameslide> d = host.press_save();
    QVERIFY(d);
    QCOMPARE(QApplication::activeModalWidget(), d.data());
    host.link->setText(QStringLiteral("second"));
    host.press_save();
    host.press_save();
    QCOMPARE(host.open_dialogs().size(), 1);
    click(d->cancelbutton);
    QVERIFY(!QApplication::activeModalWidget());
    nameslide* again = host.press_save();
    QVERIFY(again);
    QCOMPARE(again->url, QStringLiteral("second"));
    QVERIFY(again->urlEntry->text().isEmpty());
    click(again->cancelbutton);
}

QTEST_MAIN(TestHistoryDialog)
#include "test_history_dialog.moc"
