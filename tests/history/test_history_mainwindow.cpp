// The history through the main window: its menu at start-up, SAVE opening the naming
// dialog, the clear picture button, and the start action's lookup.
#include "capture.h"
#include "core/history/history.h"
#include "fakelistener.h"
#include "filesizelimit.h"
#include "testdir.h"
#include "testfiles.h"
#include "testservices.h"
#include "windows/name.h"
#include "windows/optionmenu.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

namespace {

const QByteArray placeholder_file("slide_history = {'no saved slides': 'no saved slides'}");

QByteArray contents() {
    return testfiles::contents(QStringLiteral("history"));
}

void put(const QByteArray& bytes) {
    testfiles::put(QStringLiteral("history"), bytes);
}

// The main window after start-up, with START PRESENTATION recording its address.
struct Started {
    std::unique_ptr<MainWindow> window;
    QStringList opened;

    Started() {
        load_history();
        Services services = test_services();
        services.open = [this](const QString& address) { opened << address; };
        services.make_builtin_listener = fake_listening();
        window = std::make_unique<MainWindow>(services);
        window->show();
    }
    void press(const char* name) {
        auto* b = window->findChild<QPushButton*>(QString::fromLatin1(name));
        QVERIFY(b);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          b->mapTo(window.get(), b->rect().center()));
    }
    nameslide* dialog() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (nameslide* d : window->findChildren<nameslide*>())
            if (d->isVisible())
                return d;
        return nullptr;
    }
    void save_as(const QString& name) {
        press("saveButton");
        nameslide* d = dialog();
        QVERIFY(d);
        d->urlEntry->setText(name);
        QTest::mouseClick(d->savedbutton, Qt::LeftButton);
        QVERIFY(!dialog());
    }
};

} // namespace

class TestHistoryMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void menu_at_start();
    void save_then_start();
    void clear_then_save();
    void select_text_saved();
    void failed_clear_leaves_menu();
};

void TestHistoryMainWindow::menu_at_start() {
    TestDir dir;
    {
        Started s;
        QCOMPARE(s.window->slide_menu->entry_names(), QStringList{placeholder_name});
        QCOMPARE(s.window->value_inside->get(), select_text);
        QVERIFY(!QFile::exists(QStringLiteral("history")));
        s.window->urlEntry->setText(QStringLiteral("https://one"));
        s.save_as(QStringLiteral("one"));
    }
    // The next start lists the placeholder first: the file kept it.
    Started s;
    QCOMPARE(s.window->slide_menu->entry_names(),
             (QStringList{placeholder_name, QStringLiteral("one")}));
    s.window->slide_menu->choose(0);
    s.press("startButton");
    QCOMPARE(s.opened, QStringList{placeholder_name});
}

void TestHistoryMainWindow::save_then_start() {
    TestDir dir;
    Started s;
    s.window->urlEntry->setText(QStringLiteral("https://deck"));
    s.save_as(QStringLiteral("deck"));
    QCOMPARE(s.window->slide_menu->entry_names(), QStringList{QStringLiteral("deck")});
    QCOMPARE(s.window->urlEntry->text(), QStringLiteral("https://deck"));
    s.window->urlEntry->clear();
    s.press("startButton"); // "select your slide" is no name: nothing opens
    QVERIFY(s.opened.isEmpty());
    s.window->slide_menu->choose(0);
    s.press("startButton");
    QCOMPARE(s.opened, QStringList{QStringLiteral("https://deck")});
}

void TestHistoryMainWindow::clear_then_save() {
    TestDir dir;
    put("slide_history = {'a': '1', 'b': '2'}");
    Started s;
    s.window->slide_menu->choose(1);
    s.press("clearButton");
    QCOMPARE(contents(), placeholder_file);
    QCOMPARE(s.window->slide_menu->entry_names(), QStringList{placeholder_name});
    QCOMPARE(s.window->value_inside->get(), select_text);
    s.window->urlEntry->setText(QStringLiteral("https://n"));
    s.save_as(QStringLiteral("n"));
    QCOMPARE(
        contents(),
        QByteArray("slide_history = {'no saved slides': 'no saved slides', 'n': 'https://n'}"));
    QCOMPARE(s.window->slide_menu->entry_names(), QStringList{QStringLiteral("n")});
}

void TestHistoryMainWindow::select_text_saved() {
    TestDir dir;
    Started s;
    s.window->urlEntry->setText(QStringLiteral("https://s"));
    s.save_as(select_text);
    s.window->urlEntry->clear();
    s.press("startButton");
    QCOMPARE(s.opened, QStringList{QStringLiteral("https://s")});
}

void TestHistoryMainWindow::failed_clear_leaves_menu() {
    TestDir dir;
    put("slide_history = {'a': '1'}");
    Started s;
    {
        // The disk is full after 16 bytes: the write fails, even for root. (The report
        // is not captured: a capture file would be held to the limit too.)
        FileSizeLimit full(16);
        s.press("clearButton");
    }
    QCOMPARE(contents(), QByteArray("slide_history = {'a': '1'}"));
    QCOMPARE(s.window->slide_menu->entry_names(), QStringList{QStringLiteral("a")});
    s.window->slide_menu->choose(0);
    s.press("startButton"); // the name has gone from the history in memory
    QVERIFY(s.opened.isEmpty());
}

QTEST_MAIN(TestHistoryMainWindow)
#include "test_history_mainwindow.moc"
