// The keyboard focus during a listening run, on an X server of the test's own with a
// window manager (openbox): a click on a window of the program must not take the focus
// from the window that held it when the start chord went out (the browser), so that the
// slide keys keep reaching it.
#include "core/base/action.h"
#include "core/base/eventpump.h"
#include "core/history/history.h"
#include "core/keys/keysim.h"
#include "windows/cover.h"
#include "windows/newwindow.h"
#include "windowtest.h"

#include "fakelistener.h"
#include "testdir.h"
#include "xclient_x11.h"
#include "xvfb.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

using namespace windowtest;

namespace {

// Lets the click arrive and everything it sets off happen, as a listening run would
// (the windows keep repainting).
void serve(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired())
        redraw_pending();
}

QPoint centre_on_screen(QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

} // namespace

class TestFocus : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<MainWindow> m_main;
    // The real X11 injector, no wait, no browser; both listening runs call m_during.
    Services m_services;
    std::function<void()> m_during;

private Q_SLOTS:
    void initTestCase() {
        load_resources();
        m_services = test_services();
        m_services.injector.reset();
        keysim::init(m_services);
        m_services.open = [](const QString&) {};
        m_services.make_builtin_listener = [this](const Services&,
                                                  const std::shared_ptr<Microphone>&) {
            return std::make_unique<FakeListener>(m_during);
        };
        m_services.listener_factory = [this](const Services&, const std::shared_ptr<Microphone>&,
                                             const QString&, const QString&, const QString&) {
            return std::make_unique<FakeListener>(m_during);
        };
    }
    void init() {
        m_dir = std::make_unique<TestDir>();
        load_history();
        m_during = {};
        m_main = std::make_unique<MainWindow>(m_services);
        m_main->move(20, 20);
        m_main->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
    }
    void cleanup() {
        m_main.reset();
        flush_deletes();
        m_dir.reset();
    }

    void clickDuringARunKeepsTheFocus_data() {
        QTest::addColumn<bool>("keyword");
        QTest::newRow("main window, built-in words") << false;
        QTest::newRow("keyword window, custom words") << true;
    }
    void clickDuringARunKeepsTheFocus() {
        QFETCH(bool, keyword);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        QWidget* clicked = m_main.get();
        KeywordWindow* w = nullptr;
        if (keyword) {
            w = open_window(m_main.get());
            w->move(20, 20);
            w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
            QVERIFY(QTest::qWaitForWindowExposed(w));
            clicked = w;
        }
        serve(300);
        TestClient browser(600, 100);
        QVERIFY2(browser.ok(), "the test window did not get the focus");

        bool focus_kept = false;
        int page_downs = -1;
        const auto during = [&] {
            const QPoint at = centre_on_screen(clicked);
            xtest_click(at.x(), at.y());
            serve(500);
            focus_kept = browser.has_focus();
            keysim::nextPage(m_services);
            serve(200);
            page_downs = browser.page_downs();
        };
        m_during = during;
        run_action([&] {
            if (keyword)
                w->open_slide();
            else
                m_main->open_slide();
        });
        QVERIFY(focus_kept);
        QCOMPARE(page_downs, 1);
        // After the run the windows take the focus again as usual, and the window manager
        // is told so: a click on the window gives it the focus again.
        QVERIFY(clicked->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus) == false);
        QVERIFY(accepts_input(clicked->winId()));
        const QPoint header = clicked->mapToGlobal(QPoint(clicked->width() - 20, 12));
        xtest_click(header.x(), header.y());
        const QDeadlineTimer deadline(3000);
        while (!deadline.hasExpired() && QGuiApplication::focusWindow() != clicked->windowHandle())
            serve(50);
        QCOMPARE(QGuiApplication::focusWindow(), clicked->windowHandle());
        QVERIFY(!browser.has_focus());
    }

    // Under a window manager the windows open where they belong: the main window where the
    // cover was, the naming dialog over the main window.
    void windowsOpenWhereTheyBelong() {
        coverpage();
        auto* c = m_main->findChild<cover*>();
        QVERIFY(c);
        QVERIFY(QTest::qWaitForWindowExposed(c));
        c->move(420, 160);
        serve(300);
        const QPoint was = c->frameGeometry().topLeft();
        user_click(c->findChild<QPushButton*>(QStringLiteral("startbutton")));
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        serve(300);
        const QPoint now = m_main->frameGeometry().topLeft();
        QVERIFY2((now - was).manhattanLength() <= 4,
                 qPrintable(QStringLiteral("cover at %1,%2, main window at %3,%4")
                                .arg(was.x())
                                .arg(was.y())
                                .arg(now.x())
                                .arg(now.y())));

        m_main->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        m_main->slidename();
        auto* dialog = m_main->findChild<QWidget*>(QStringLiteral("nameslide"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        serve(300);
        QVERIFY2(m_main->frameGeometry().contains(dialog->frameGeometry().center()),
                 qPrintable(QStringLiteral("dialog centred at %1,%2")
                                .arg(dialog->frameGeometry().center().x())
                                .arg(dialog->frameGeometry().center().y())));
        dialog->close();
    }
};

int main(int argc, char** argv) {
    XvfbServer xvfb;
    const QString wm = start_window_manager();
    if (!wm.isEmpty()) {
        std::fprintf(stderr, "test_focus_x11: %s\n", qPrintable(wm));
        return 1;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        // Its services hold the injector, whose display goes with the server.
        TestFocus test;
        status = QTest::qExec(&test, argc, argv);
    }
    stop_window_manager();
    return status;
}

#include "test_focus_x11.moc"
