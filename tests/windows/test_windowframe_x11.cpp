// The window frame's close button, as a window manager sends it (WM_DELETE_WINDOW),
// on an X server of the test's own: Qt then delivers the close as the window system's
// own, which a close() from the program is not.
#include "core/custom/customize.h"
#include "core/history/history.h"
#include "windows/cover.h"
#include "windows/customizeinstruct.h"
#include "windows/instruction.h"
#include "windows/newwindow.h"
#include "windowtest.h"

#include "frameclose_x11.h"
#include "recordinginjector.h"
#include "testdir.h"
#include "xvfb.h"

#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <memory>

using namespace windowtest;

namespace {

void close_from_frame(QWidget* window) {
    ::frame_close(static_cast<unsigned long>(window->winId()));
}

// Lets the close request arrive and be handled (or refused).
void settle() {
    const QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

class FrameListener : public KeywordListener {
public:
    explicit FrameListener(std::function<void()> during) : m_during(std::move(during)) {}
    void run() override {
        if (m_during)
            m_during();
    }

private:
    std::function<void()> m_during;
};

} // namespace

class TestWindowFrame : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<MainWindow> m_main;
    // What the keyword window builds its listener with; a test may replace it.
    Services::CustomFactory m_factory;

private Q_SLOTS:
    void initTestCase() { load_resources(); }
    void init() {
        m_dir = std::make_unique<TestDir>();
        load_history();
        m_factory = make_custom_keywords;
        Services services = test_services();
        services.open = [](const QString&) {};
        services.listener_factory =
            [this](const Services& s, const std::shared_ptr<Microphone>& microphone,
                   const QString& next, const QString& previous, const QString& thankyou) {
                return m_factory(s, microphone, next, previous, thankyou);
            };
        m_main = std::make_unique<MainWindow>(services);
    }
    void cleanup() {
        m_main.reset();
        flush_deletes();
        m_dir.reset();
    }

    void coverEndsTheProgram() {
        coverpage();
        cover* c = m_main->findChild<cover*>();
        QVERIFY(QTest::qWaitForWindowExposed(c));
        QTimer::singleShot(0, c, [c] { close_from_frame(c); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(!m_main->isVisible());
    }

    void keywordWindowGoesBack() {
        m_main->show();
        QPointer<KeywordWindow> w = open_window(m_main.get());
        QVERIFY(QTest::qWaitForWindowExposed(w));
        close_from_frame(w);
        QTRY_VERIFY(m_main->isVisible());
        QVERIFY(!w || !w->isVisible());
        flush_deletes();
        QVERIFY(!w);
    }

    // The frame's close during a listening run ends the run and then the program; the
    // window is hidden meanwhile, not deleted under the running action.
    void keywordWindowCloseEndsARun() {
        m_main->show();
        QPointer<KeywordWindow> w = open_window(m_main.get());
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        bool hidden = false;
        m_factory = [&](const Services&, const std::shared_ptr<Microphone>&, const QString&,
                        const QString&, const QString&) {
            return std::make_unique<FrameListener>([&] {
                close_from_frame(w);
                settle();
                hidden = w && !w->isVisible();
            });
        };
        QTimer::singleShot(
            0, w, [&] { user_click(w->findChild<QPushButton*>(QStringLiteral("startButton"))); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        flush_deletes();
        QVERIFY(w);
        QVERIFY(hidden);
        QVERIFY(!m_main->isVisible());
    }

    // Escape hands the keyboard focus to the opener on a real X server too, although
    // the help window keeps the grab.
    void helpWindowEscape() {
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        HelpWindow* h = open_moreinfo(m_main->services, m_main.get());
        QVERIFY(QTest::qWaitForWindowExposed(h));
        h->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), h);
        QTest::keyClick(h->windowHandle(), Qt::Key_Escape);
        QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
        QVERIFY(h->isVisible());
        QVERIFY(h->holds_grab());
        // The keyboard now reaches the main window's link box.
        m_main->urlEntry->setFocus();
        for (char ch : {'a', 'b', 'c'})
            QTest::keyClick(m_main->windowHandle(), ch);
        QCOMPARE(m_main->urlEntry->text(), QStringLiteral("abc"));
    }

    // The naming dialog tells the window manager whose it is, so that it is placed over
    // the main window.
    void namingDialogBelongsToTheMainWindow() {
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
        m_main->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        m_main->slidename();
        QPointer<QWidget> dialog = m_main->findChild<QWidget*>(QStringLiteral("nameslide"));
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QCOMPARE(transient_for(dialog->winId()), static_cast<unsigned long>(m_main->winId()));
        dialog->close();
        QTRY_VERIFY(!dialog);
    }

    void helpWindowsClose_data() {
        QTest::addColumn<bool>("keyword");
        QTest::newRow("moreinfo") << false;
        QTest::newRow("morekeyword") << true;
    }
    void helpWindowsClose() {
        QFETCH(bool, keyword);
        m_main->show();
        QWidget* opener = m_main.get();
        if (keyword)
            opener = open_window(m_main.get());
        QVERIFY(QTest::qWaitForWindowExposed(opener));
        const Services& services = m_main->services;
        QPointer<HelpWindow> h = keyword
                                     ? static_cast<HelpWindow*>(open_morekeyword(services, opener))
                                     : static_cast<HelpWindow*>(open_moreinfo(services, opener));
        QVERIFY(QTest::qWaitForWindowExposed(h));
        close_from_frame(h);
        QTRY_VERIFY(!h || !h->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), opener);
        QVERIFY(opener->isVisible());
        QCOMPARE(m_main->isVisible(), !keyword);
    }
};

int main(int argc, char** argv) {
    XvfbServer xvfb;
    QApplication app(argc, argv);
    TestWindowFrame test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windowframe_x11.moc"
