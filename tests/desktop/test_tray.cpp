// The tray icon on a real tray: Xvfb and trayer of the test's own. Its three states in
// picture and tooltip, screenshots of each, and the keyboard focus left where it was.
#include "core/listening/listenstatus.h"
#include "testservices.h"
#include "windows/cover.h"
#include "windows/trayicon.h"
#include "windows/vocadeck.h"
#include "xvfb.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <X11/Xlib.h>

#include <algorithm>
#include <cmath>

namespace {
using listen_status::Role;

const QRgb accent = qRgb(0xF1, 0xAD, 0x3D);

bool near_accent(QRgb c) {
    return std::abs(qRed(c) - qRed(accent)) < 12 && std::abs(qGreen(c) - qGreen(accent)) < 12 &&
           std::abs(qBlue(c) - qBlue(accent)) < 12;
}

// The accent-coloured part of the screen: where the tray shows the icon.
struct Seen {
    QRect box;
    int pixels = 0;
};
Seen accent_on_screen(const QImage& screen) {
    Seen seen;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (near_accent(screen.pixel(x, y))) {
                seen.box |= QRect(x, y, 1, 1);
                ++seen.pixels;
            }
    return seen;
}

unsigned long focused_x_window() {
    Display* d = XOpenDisplay(nullptr);
    if (!d)
        return 0;
    ::Window w = 0;
    int revert = 0;
    XGetInputFocus(d, &w, &revert);
    XCloseDisplay(d);
    return w;
}
// WCAG's contrast ratio between two colours.
double luminance(QRgb c) {
    const auto channel = [](int v) {
        const double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class TestTray : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        m_shots = QStringLiteral(VOCADECK_RESOURCE_DIR "/screenshots");
        QDir().mkpath(m_shots);
        // A window of the test's own holds the keyboard focus, as the browser would.
        m_focus.setWindowTitle(QStringLiteral("the deck"));
        m_focus.resize(300, 200);
        m_focus.move(100, 200);
        m_focus.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_focus));
        m_focus.activateWindow();
        QTRY_VERIFY(focused_x_window() == m_focus.winId());
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 20000);
        m_tray = make_tray_icon(test_services());
        QVERIFY(m_tray);
    }
    void cleanupTestCase() { m_tray.reset(); }

    // Learning the custom words shows its progress, then the state comes back.
    void shows_the_learning() {
        listen_status::learning(40);
        QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck is learning your words (40 %)"));
        listen_status::learning(100);
        QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck is learning your words (100 %)"));
        listen_status::learned();
        QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck is not listening"));
    }

    void shows_the_states() {
        QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck is not listening"));
        const Seen idle = shot(QStringLiteral("tray-idle"));
        QVERIFY2(idle.pixels > 20, "no accent-coloured icon in the tray");

        Seen listening;
        {
            const listen_status::ListeningScope scope;
            QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck is listening"));
            listening = shot(QStringLiteral("tray-listening"));
            // A full disc against an outline, in the same place.
            QVERIFY2(listening.pixels > 2 * idle.pixels,
                     qPrintable(QStringLiteral("%1 / %2").arg(listening.pixels).arg(idle.pixels)));
            QVERIFY(listening.box.intersects(idle.box));
            const QImage listening_image = crop(listening.box);

            listen_status::heard(Role::Next, QStringLiteral("next"));
            QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck heard \"next\""));
            const QImage next = shot_image(QStringLiteral("tray-heard-next"), listening.box);
            QVERIFY(next != listening_image);
            // One second, then back to listening.
            QTRY_COMPARE_WITH_TIMEOUT(m_tray->tooltip(), QStringLiteral("Vocadeck is listening"),
                                      10000);

            listen_status::heard(Role::Previous, QStringLiteral("zurück bitte"));
            QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck heard \"zurück bitte\""));
            shot_image(QStringLiteral("tray-heard-previous"), listening.box);
            listen_status::heard(Role::Stop, QStringLiteral("thank you"));
        }
        // The stop word keeps its second even though the run has ended.
        QCOMPARE(m_tray->tooltip(), QStringLiteral("Vocadeck heard \"thank you\""));
        shot_image(QStringLiteral("tray-heard-stop"), listening.box);
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->tooltip(), QStringLiteral("Vocadeck is not listening"),
                                  10000);
        QCOMPARE(shot(QStringLiteral("tray-idle-again")).pixels, idle.pixels);
    }

    // The heard word shows for one second: measured loosely, from the timer it keeps.
    void the_word_shows_for_a_second() {
        QCOMPARE(TrayIcon::HEARD_MS, 1000);
        QElapsedTimer clock;
        clock.start();
        listen_status::heard(Role::Next, QStringLiteral("next"));
        QTRY_COMPARE_WITH_TIMEOUT(m_tray->tooltip(), QStringLiteral("Vocadeck is not listening"),
                                  10000);
        QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
    }

    // The idle icon reads on light and dark panels: a good part of it stands out from the
    // panel by at least 3 : 1 (an accent outline alone gives 1.4 : 1 on a light grey).
    void the_idle_icon_reads_on_any_panel_data() {
        QTest::addColumn<QRgb>("panel");
        QTest::newRow("light grey") << qRgb(0xDC, 0xDA, 0xD5);
        QTest::newRow("white") << qRgb(0xFF, 0xFF, 0xFF);
        QTest::newRow("dark grey") << qRgb(0x2B, 0x2B, 0x2B);
        QTest::newRow("black") << qRgb(0, 0, 0);
    }
    void the_idle_icon_reads_on_any_panel() {
        QFETCH(QRgb, panel);
        const QImage icon(QStringLiteral(VOCADECK_RESOURCE_DIR "/pictures/tray-idle.png"));
        QVERIFY(!icon.isNull());
        QImage shown(icon.size(), QImage::Format_RGB32);
        shown.fill(panel);
        QPainter(&shown).drawImage(0, 0, icon);
        int drawn = 0, standing_out = 0;
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                if (qAlpha(icon.pixel(x, y)) < 128)
                    continue;
                ++drawn;
                standing_out += contrast(shown.pixel(x, y), panel) >= 3.0;
            }
        QVERIFY(drawn > 200);
        QVERIFY2(standing_out * 3 >= drawn,
                 qPrintable(QStringLiteral("%1 of %2").arg(standing_out).arg(drawn)));
    }

    // With the pointer resting on the icon, the tooltip shown follows the state at once,
    // the word heard included.
    void the_shown_tooltip_follows() {
        // The cover up, as at start-up: it holds the program's windows, not the tray icon.
        MainWindow main(test_services());
        coverpage();
        auto* c = main.findChild<cover*>();
        QVERIFY(c && QTest::qWaitForWindowExposed(c));
        // Into the icon, once the tray shows it, and a step within it, as a hand would move.
        QTRY_VERIFY_WITH_TIMEOUT(tray_band_accent() > 20, 10000);
        const QPoint centre = m_tray->icon()->geometry().center();
        QCursor::setPos(centre - QPoint(3, 3));
        QTest::qWait(100);
        QCursor::setPos(centre);
        QTRY_COMPARE_WITH_TIMEOUT(TrayIcon::shown_tooltip(),
                                  QStringLiteral("Vocadeck is not listening"), 10000);
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
            m_shots + QStringLiteral("/tray-tooltip-over-cover-screen.png"));
        {
            const listen_status::ListeningScope scope;
            QCOMPARE(TrayIcon::shown_tooltip(), QStringLiteral("Vocadeck is listening"));
            listen_status::heard(Role::Next, QStringLiteral("next"));
            QCOMPARE(TrayIcon::shown_tooltip(), QStringLiteral("Vocadeck heard \"next\""));
            QTest::qWait(300);
            QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
                m_shots + QStringLiteral("/tray-tooltip-heard-next-screen.png"));
            QTRY_COMPARE_WITH_TIMEOUT(TrayIcon::shown_tooltip(),
                                      QStringLiteral("Vocadeck is listening"), 10000);
        }
        QCOMPARE(TrayIcon::shown_tooltip(), QStringLiteral("Vocadeck is not listening"));
        QCursor::setPos(20, 600);
        QToolTip::hideText();
        QTRY_VERIFY(!QToolTip::isVisible());
        delete c;
        // The cover took the focus, as it does at start-up; the deck's window gets it back
        // for the tests after this one, which are about the tray alone.
        m_focus.activateWindow();
        QTRY_VERIFY(focused_x_window() == m_focus.winId());
    }

    // Nothing of this moved the keyboard focus or opened a window.
    void the_focus_stays() {
        QCOMPARE(focused_x_window(), m_focus.winId());
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w != &m_focus)
                QVERIFY2(!w->isActiveWindow(), qPrintable(w->objectName()));
    }

    // The real program puts its own icon beside ours: the tray's accent doubles.
    void the_program_shows_its_icon() {
        const int before = tray_band_accent();
        QVERIFY(before > 20);
        QProcess vocadeck;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        vocadeck.setProcessEnvironment(env);
        vocadeck.setWorkingDirectory(m_shots);
        vocadeck.setProcessChannelMode(QProcess::ForwardedChannels);
        vocadeck.start(QStringLiteral(VOCADECK_EXECUTABLE), QStringList());
        QVERIFY(vocadeck.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(tray_band_accent() > before * 3 / 2, 20000);
        QGuiApplication::primaryScreen()->grabWindow(0).toImage().save(
            m_shots + QStringLiteral("/tray-with-program-screen.png"));
        QCOMPARE(vocadeck.state(), QProcess::Running);
        vocadeck.kill();
        vocadeck.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(tray_band_accent() < before * 3 / 2, 20000);
    }

private:
    // Accent pixels in the tray's strip at the top right of the screen.
    static int tray_band_accent() {
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return accent_on_screen(screen.copy(screen.width() - 200, 0, 200, 32)).pixels;
    }

    QImage crop(const QRect& box) {
        QTest::qWait(300); // the tray host repaints the embedded icon
        return QGuiApplication::primaryScreen()->grabWindow(0).toImage().copy(
            box.adjusted(-4, -4, 4, 4));
    }
    Seen shot(const QString& name) {
        QTest::qWait(300);
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        screen.save(m_shots + QLatin1Char('/') + name + QStringLiteral("-screen.png"));
        const Seen seen = accent_on_screen(screen);
        screen.copy(seen.box.adjusted(-8, -8, 8, 8))
            .scaled(seen.box.size() * 4)
            .save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
        return seen;
    }
    QImage shot_image(const QString& name, const QRect& box) {
        const QImage image = crop(box);
        image.scaled(image.size() * 4)
            .save(m_shots + QLatin1Char('/') + name + QStringLiteral(".png"));
        return image;
    }

    QString m_shots;
    QWidget m_focus;
    std::unique_ptr<TrayIcon> m_tray;
};

int main(int argc, char** argv) {
    XvfbServer xvfb;
    // The tray host, at the top right of the screen.
    QProcess trayer;
    trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    trayer.start(QStringLiteral("trayer"),
                 {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                  QStringLiteral("right"), QStringLiteral("--height"), QStringLiteral("32"),
                  QStringLiteral("--widthtype"), QStringLiteral("request"),
                  QStringLiteral("--transparent"), QStringLiteral("false")});
    if (!trayer.waitForStarted(10000))
        qFatal("cannot start trayer");
    int status = 0;
    {
        QApplication app(argc, argv);
        TestTray test;
        status = QTest::qExec(&test, argc, argv);
    }
    trayer.terminate();
    trayer.waitForFinished(5000);
    return status;
}

#include "test_tray.moc"
