// The naming dialog: its layout, saveslide and closebutton step by step, the grab, and
// that a failed write keeps both the old file and the open dialog.
#include "action.h"
#include "capture.h"
#include "filesizelimit.h"
#include "history.h"
#include "look.h"
#include "name.h"
#include "optionmenu.h"
#include "testdir.h"
#include "testfiles.h"
#include "vocadeck.h"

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
    void init() { set_resource_base(QStringLiteral(VOCADECK_RESOURCE_DIR)); }
    void layout();
    void keys_do_nothing();
    void first_save_then_second();
    void save_after_clear();
    void existing_name();
    void placeholder_name_while_present();
    void placeholder_name_when_absent();
    void select_text_as_name();
    void empty_name_and_link();
    void link_captured_at_opening();
    void case_and_blanks();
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

void TestHistoryDialog::first_save_then_second() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://example.com/deck"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    QTest::mouseClick(d->urlEntry, Qt::LeftButton);
    QTest::keyClicks(d->urlEntry, QStringLiteral("deck"));
    click(d->savedbutton);
    QCOMPARE(contents(), QByteArray("slide_history = {'no saved slides': 'no saved slides', "
                                    "'deck': 'https://example.com/deck'}"));
    QCOMPARE(slide_history().names(), QStringList{QStringLiteral("deck")});
    QCOMPARE(host.slide_menu->entry_names(), QStringList{QStringLiteral("deck")});
    QCOMPARE(host.value_inside->get(), select_text);
    QVERIFY(host.open_dialogs().isEmpty());
    QVERIFY(host.isVisible());
    QCOMPARE(host.link->text(), QStringLiteral("https://example.com/deck"));
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("history")});

    host.slide_menu->choose(0);
    QCOMPARE(slide_history().lookup(host.value_inside->get()),
             QStringLiteral("https://example.com/deck"));

    // Second save in the same run: the placeholder is gone from the file too.
    host.link->setText(QStringLiteral("https://example.com/two"));
    d = host.press_save();
    QVERIFY(d);
    QVERIFY(d->urlEntry->text().isEmpty()); // every dialog starts empty
    name_it(d, QStringLiteral("two"));
    click(d->savedbutton);
    QCOMPARE(contents(), QByteArray("slide_history = {'deck': 'https://example.com/deck', "
                                    "'two': 'https://example.com/two'}"));
    QCOMPARE(host.slide_menu->entry_names(),
             (QStringList{QStringLiteral("deck"), QStringLiteral("two")}));

    // Next start: the file as written.
    load_history();
    QCOMPARE(slide_history().names(), (QStringList{QStringLiteral("deck"), QStringLiteral("two")}));
}

void TestHistoryDialog::save_after_clear() {
    TestDir dir;
    put(QStringLiteral("history"), "slide_history = {'a': '1', 'b': '2'}");
    load_history();
    Host host;
    clearhistory(host.slide_menu);
    host.link->setText(QStringLiteral("L"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("new"));
    click(d->savedbutton);
    QCOMPARE(contents(),
             QByteArray("slide_history = {'no saved slides': 'no saved slides', 'new': 'L'}"));
    QCOMPARE(host.slide_menu->entry_names(), QStringList{QStringLiteral("new")});
    host.slide_menu->choose(0);
    QCOMPARE(slide_history().lookup(host.value_inside->get()), QStringLiteral("L"));
}

void TestHistoryDialog::existing_name() {
    TestDir dir;
    // A line end after the brace: gone once the file is written again.
    put(QStringLiteral("history"), "slide_history = {'a': '1', 'b': '2'}\n");
    load_history();
    Host host;
    host.slide_menu->choose(1);
    host.link->setText(QStringLiteral("dropped"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("a"));
    click(d->savedbutton);
    QCOMPARE(contents(), QByteArray("slide_history = {'a': '1', 'b': '2'}"));
    QCOMPARE(slide_history().names(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    QCOMPARE(slide_history().lookup(QStringLiteral("a")), QStringLiteral("1"));
    QCOMPARE(host.value_inside->get(), select_text);
    QVERIFY(host.open_dialogs().isEmpty());
}

void TestHistoryDialog::placeholder_name_while_present() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://x"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, placeholder_name);
    click(d->savedbutton);
    QCOMPARE(contents(), placeholder_file);
    QVERIFY(slide_history().entries().isEmpty());
    QVERIFY(host.slide_menu->entry_names().isEmpty());
    QCOMPARE(host.value_inside->get(), select_text);
    load_history();
    QCOMPARE(slide_history().names(), QStringList{placeholder_name});
    QCOMPARE(slide_history().lookup(placeholder_name), placeholder_name);
}

void TestHistoryDialog::placeholder_name_when_absent() {
    TestDir dir;
    put(QStringLiteral("history"), "slide_history = {'a': '1'}");
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://kept"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, placeholder_name);
    click(d->savedbutton);
    QCOMPARE(contents(),
             QByteArray("slide_history = {'a': '1', 'no saved slides': 'https://kept'}"));
    QCOMPARE(slide_history().names(), QStringList{QStringLiteral("a")});
    QCOMPARE(host.slide_menu->entry_names(), QStringList{QStringLiteral("a")});
    load_history();
    QCOMPARE(slide_history().names(), (QStringList{QStringLiteral("a"), placeholder_name}));
    QCOMPARE(slide_history().lookup(placeholder_name), QStringLiteral("https://kept"));
}

void TestHistoryDialog::select_text_as_name() {
    TestDir dir;
    load_history();
    Host host;
    host.link->setText(QStringLiteral("https://s"));
    nameslide* d = host.press_save();
    QVERIFY(d);
    name_it(d, select_text);
    click(d->savedbutton);
    // The menu's initial text is now a name: the start action finds it without a choice.
    QCOMPARE(host.value_inside->get(), select_text);
    QCOMPARE(slide_history().lookup(host.value_inside->get()), QStringLiteral("https://s"));
}

void TestHistoryDialog::empty_name_and_link() {
    TestDir dir;
    put(QStringLiteral("history"), "slide_history = {'a': '1'}");
    load_history();
    Host host;
    nameslide* d = host.press_save();
    QVERIFY(d);
    click(d->savedbutton);
    QCOMPARE(contents(), QByteArray("slide_history = {'a': '1', '': ''}"));
    QCOMPARE(host.slide_menu->entry_names(), (QStringList{QStringLiteral("a"), QString()}));
    host.slide_menu->choose(1);
    QCOMPARE(host.value_inside->get(), QString());
    QCOMPARE(slide_history().lookup(host.value_inside->get()), QString());

    host.link->setText(QStringLiteral("https://e"));
    d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("e"));
    click(d->savedbutton);
    host.link->clear();
    d = host.press_save();
    QVERIFY(d);
    name_it(d, QStringLiteral("f"));
    click(d->savedbutton);
    QCOMPARE(contents(),
             QByteArray("slide_history = {'a': '1', '': '', 'e': 'https://e', 'f': ''}"));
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

void TestHistoryDialog::case_and_blanks() {
    TestDir dir;
    load_history();
    Host host;
    const QStringList names{QStringLiteral("Deck"), QStringLiteral("deck"), QStringLiteral("deck "),
                            QStringLiteral(" deck")};
    for (const QString& n : names) {
        host.link->setText(n + QStringLiteral(" link"));
        nameslide* d = host.press_save();
        QVERIFY(d);
        name_it(d, n);
        click(d->savedbutton);
    }
    QCOMPARE(slide_history().names(), names);
    QCOMPARE(host.slide_menu->entry_names(), names);
    QCOMPARE(slide_history().lookup(QStringLiteral("deck ")), QStringLiteral("deck  link"));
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
