// The main window: what it shows, and what its actions do.
#include "capture.h"
#include "core/base/eventpump.h"
#include "core/history/history.h"
#include "core/listening/wake.h"
#include "fakelistener.h"
#include "filemic.h"
#include "testdir.h"
#include "testfiles.h"
#include "testservices.h"
#include "windows/historymenu.h"
#include "windows/look.h"
#include "windows/optionmenu.h"
#include "windows/vocadeck.h"

#include <QAbstractButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The look in literal values, not read from look.h: a wrong colour or size there must fail.
const QColor accent(0xF1, 0xAD, 0x3D);
const QColor grey(0x86, 0x86, 0x86);
const QString montserrat = QStringLiteral("Montserrat");

// Montserrat at a size in pixels, bold or not.
void expect_font(const QFont& font, int size, bool bold) {
    QCOMPARE(font.family(), montserrat);
    QCOMPARE(font.pixelSize(), size);
    QCOMPARE(font.bold(), bold);
}

QLabel* find_label(QWidget* window, const QString& text) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == text)
            return l;
    return nullptr;
}

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

QColor text_colour(QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { look::load_fonts(test_services()); }

    void init() {
        m_dir = std::make_unique<TestDir>();
        slide_history().reset_to_placeholder();
        wake::getos(QStringLiteral("mac"));
        m_opened.clear();
        m_listened = 0;
        m_while_starting = {};
        m_listen = [this] { ++m_listened; };
        // START PRESENTATION records its address and its listening run, and neither
        // waits nor listens.
        Services services = test_services();
        services.open = [this](const QString& a) { m_opened << a; };
        services.wait = [this](int) {
            if (m_while_starting)
                m_while_starting();
        };
        services.make_builtin_listener = fake_listening([this] { m_listen(); });
        m_window = std::make_unique<MainWindow>(services);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup() {
        m_window.reset();
        m_dir.reset();
    }

    void window_is_fixed() {
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Vocadeck"));
        QCOMPARE(m_window->size(), QSize(360, 575));
        QCOMPARE(m_window->minimumSize(), QSize(360, 575));
        QCOMPARE(m_window->maximumSize(), QSize(360, 575));
        QCOMPARE(m_window->palette().color(QPalette::Window), QColor(Qt::white));
    }

    void texts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("header") << QStringLiteral("         vocadeck") << 18 << true << accent;
        QTest::newRow("link") << QStringLiteral("Insert the LINK here") << 13 << false << grey;
        QTest::newRow("instruction") << QStringLiteral("Instruction") << 13 << false << grey;
        QTest::newRow("next line")
            << QStringLiteral("• Say                 for next slide") << 11 << false << grey;
        QTest::newRow("previous line")
            << QStringLiteral("• Say                          for previous slide") << 11 << false
            << grey;
        QTest::newRow("stop line")
            << QStringLiteral("• Say                             at the end to stop APP") << 11
            << false << grey;
        QTest::newRow("history") << QStringLiteral("SLIDE HISTORY") << 13 << false << grey;
        QTest::newRow("NEXT") << QStringLiteral("\"NEXT\"") << 11 << true << accent;
        QTest::newRow("PREVIOUS") << QStringLiteral("\"PREVIOUS\"") << 11 << true << accent;
        QTest::newRow("THANK YOU") << QStringLiteral("\"THANK YOU\"") << 11 << true << accent;
    }

    void texts() {
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(bool, bold);
        QFETCH(QColor, colour);
        QLabel* l = find_label(m_window.get(), text);
        QVERIFY2(l, qPrintable(text));
        QCOMPARE(l->textFormat(), Qt::PlainText); // blanks must not collapse
        expect_font(l->font(), size, bold);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(text_colour(l), colour);
        QVERIFY(QFontInfo(l->font()).family() == montserrat); // really Montserrat, no fallback
    }

    void buttons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("bold");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("mac") << "macButton" << QStringLiteral("  Mac") << 13 << false << grey;
        QTest::newRow("windows") << "windowsButton" << QStringLiteral("  Windows") << 13 << false
                                 << grey;
        QTest::newRow("save") << "saveButton" << QStringLiteral("SAVE") << 11 << true << accent;
        QTest::newRow("start") << "startButton" << QStringLiteral("START PRESENTATION") << 11
                               << true << accent;
        QTest::newRow("create") << "createButton" << QStringLiteral("CREATE YOUR KEYWORD") << 11
                                << true << accent;
    }

    void buttons() {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(bool, bold);
        QFETCH(QColor, colour);
        auto* b = m_window->findChild<QAbstractButton*>(name);
        QVERIFY(b);
        QCOMPARE(b->text(), text);
        expect_font(b->font(), size, bold);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(b->palette().color(QPalette::ButtonText), colour);
    }

    void placed_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QPoint>("position");
        QTest::addColumn<QSize>("size"); // empty: natural size
        QTest::newRow("microphone") << "headerCanvas" << QPoint(24, 3) << QSize(37, 39);
        QTest::newRow("NEXT") << "nextWord" << QPoint(66, 267) << QSize();
        QTest::newRow("PREVIOUS") << "previousWord" << QPoint(66, 292) << QSize();
        QTest::newRow("THANK YOU") << "stopWord" << QPoint(66, 318) << QSize();
        QTest::newRow("clear") << "clearButton" << QPoint(138, 373) << QSize();
        QTest::newRow("info") << "infoButton" << QPoint(310, 525) << QSize();
        QTest::newRow("arrow") << "arrowCanvas" << QPoint(162, 148) << QSize(60, 30);
    }

    void placed() {
        QFETCH(QString, name);
        QFETCH(QPoint, position);
        QFETCH(QSize, size);
        auto* w = m_window->findChild<QWidget*>(name);
        QVERIFY(w);
        QCOMPARE(w->pos(), position);
        if (size.isValid())
            QCOMPARE(w->size(), size);
        QVERIFY(w->isVisible());
        // Placed elements lie above the rows: the element is what a click there reaches.
        const QPoint centre = w->mapTo(m_window.get(), w->rect().center());
        QWidget* hit = m_window->childAt(centre);
        QVERIFY(hit == w || w->isAncestorOf(hit));
    }

    // Each overlay word sits inside its own instruction line's run of blanks.
    void overlays_sit_in_their_gaps_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("after");
        QTest::newRow("next") << "nextWord"
                              << QStringLiteral("• Say                 for next slide")
                              << QStringLiteral("for next slide");
        QTest::newRow("previous") << "previousWord"
                                  << QStringLiteral(
                                         "• Say                          for previous slide")
                                  << QStringLiteral("for previous slide");
        QTest::newRow("stop") << "stopWord"
                              << QStringLiteral(
                                     "• Say                             at the end to stop APP")
                              << QStringLiteral("at the end to stop APP");
    }

    void overlays_sit_in_their_gaps() {
        QFETCH(QString, word);
        QFETCH(QString, line);
        QFETCH(QString, after);
        auto* overlay = m_window->findChild<QLabel*>(word);
        QLabel* row = find_label(m_window.get(), line);
        QVERIFY(overlay && row);
        const QRect row_rect(row->mapTo(m_window.get(), QPoint(0, 0)), row->size());
        const QRect text_rect = overlay->geometry();
        // Vertically: the word's middle lies on its line, not on a neighbour.
        QVERIFY2(row_rect.top() <= text_rect.center().y() &&
                     text_rect.center().y() <= row_rect.bottom(),
                 qPrintable(QStringLiteral("%1 at y %2, line %3..%4")
                                .arg(word)
                                .arg(text_rect.center().y())
                                .arg(row_rect.top())
                                .arg(row_rect.bottom())));
        // Horizontally: between "• Say " and the text that follows the blanks.
        const QFontMetrics fm(row->font());
        const int say_end = row_rect.left() + row->contentsMargins().left() +
                            fm.horizontalAdvance(QStringLiteral("• Say"));
        const int after_start = row_rect.left() + row->contentsMargins().left() +
                                fm.horizontalAdvance(line.left(line.indexOf(after)));
        const int word_width = QFontMetrics(overlay->font()).horizontalAdvance(overlay->text());
        QVERIFY2(say_end <= text_rect.left() && text_rect.left() + word_width <= after_start,
                 qPrintable(QStringLiteral("%1: say ends %2, word %3..%4, text starts %5")
                                .arg(word)
                                .arg(say_end)
                                .arg(text_rect.left())
                                .arg(text_rect.left() + word_width)
                                .arg(after_start)));
    }

    void menu_lists_the_history() {
        QCOMPARE(m_window->value_inside->get(), QStringLiteral("select your slide"));
        QCOMPARE(m_window->slide_menu->text(), QStringLiteral("select your slide"));
        QCOMPARE(m_window->slide_menu->entry_names(),
                 QStringList{QStringLiteral("no saved slides")});
    }

    void platform_choice() {
        auto* mac = m_window->findChild<QRadioButton*>(QStringLiteral("macButton"));
        auto* windows = m_window->findChild<QRadioButton*>(QStringLiteral("windowsButton"));
        QVERIFY(mac->isChecked());
        QCOMPARE(wake::operating_system(), QStringLiteral("mac"));
        StreamCapture out(1);
        QTest::mouseClick(windows, Qt::LeftButton);
        QCOMPARE(wake::operating_system(), QStringLiteral("windows"));
        QTest::mouseClick(mac, Qt::LeftButton);
        QCOMPARE(wake::operating_system(), QStringLiteral("mac"));
        QCOMPARE(out.lines(), (QList<QByteArray>{"Windows", "Mac"}));
    }

    // START PRESENTATION: the link box wins; only its empty text uses the history.
    void open_slide_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("choice");     // menu entry chosen, -1 for none
        QTest::addColumn<QString>("opened"); // empty: nothing may be opened
        QTest::newRow("typed link") << "https://example.org/d/1" << -1 << "https://example.org/d/1";
        QTest::newRow("link beats history")
            << "https://example.org/a" << 1 << "https://example.org/a";
        QTest::newRow("blanks are a link") << "   " << 1 << "   ";
        QTest::newRow("untrimmed") << "  https://x/ " << -1 << "  https://x/ ";
        QTest::newRow("history choice") << "" << 1 << "https://example.org/saved";
        QTest::newRow("placeholder") << "" << 0 << "no saved slides";
        QTest::newRow("nothing chosen") << "" << -1 << "";
    }

    void open_slide() {
        QFETCH(QString, link);
        QFETCH(int, choice);
        QFETCH(QString, opened);
        slide_history().add(QStringLiteral("talk"), QStringLiteral("https://example.org/saved"));
        update_option_menu(m_window->slide_menu, slide_history().names());
        m_window->urlEntry->setText(link);
        m_window->slide_menu->choose(choice);

        StreamCapture err(2);
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        if (opened.isEmpty()) {
            QVERIFY(m_opened.isEmpty());
            QCOMPARE(m_listened, 0);
            QVERIFY2(err.text().contains("select your slide"), err.text().constData());
        } else {
            QCOMPARE(m_opened, QStringList{opened});
            QCOMPARE(m_listened, 1);
            QVERIFY(err.text().isEmpty());
        }
    }

    // A name that left the history since it was chosen fails the lookup.
    void chosen_name_gone() {
        slide_history().add(QStringLiteral("talk"), QStringLiteral("https://example.org/saved"));
        update_option_menu(m_window->slide_menu, slide_history().names());
        m_window->slide_menu->choose(1);
        slide_history().reset_to_placeholder();
        StreamCapture err(2);
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_listened, 0);
        QCOMPARE(err.lines().size(), 1);
    }

    // A microphone the settings name but that is not there: nothing opens in the browser.
    void missing_microphone_fails_before_the_browser() {
        FileMicrophone mic(QByteArray(32000, '\0'));
        QTemporaryDir config;
        const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
        QVERIFY(QDir().mkpath(config.path() + QStringLiteral("/vocadeck")));
        testfiles::put(config.path() + QStringLiteral("/vocadeck/vocadeck.conf"),
                       "[audio]\ninput_device=headset\n");
        m_window->urlEntry->setText(QStringLiteral("https://example.org"));
        StreamCapture err(2);
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        QList<QByteArray> lines;
        for (const QByteArray& line : err.lines())
            if (line.startsWith("vocadeck:")) // PortAudio also speaks on the error stream
                lines << line;
        qputenv("XDG_CONFIG_HOME", previous);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_listened, 0);
        QCOMPARE(lines,
                 QList<QByteArray>{"vocadeck: the setting audio/input_device names \"headset\", "
                                   "but no microphone is called so; the microphones are: "
                                   "\"default\""});
    }

    // A failing listening run is reported once and leaves the window as it was.
    void failure_is_reported_once() {
        m_listen = [] { throw std::runtime_error("microphone unplugged"); };
        m_window->urlEntry->setText(QStringLiteral("https://example.org"));
        StreamCapture err(2);
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        QCOMPARE(err.lines(), QList<QByteArray>{"vocadeck: microphone unplugged"});
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->urlEntry->text(), QStringLiteral("https://example.org"));
    }

    // While START PRESENTATION blocks, the window repaints but drops clicks.
    void blocked_action_repaints_but_takes_no_input() {
        auto* windows = m_window->findChild<QRadioButton*>(QStringLiteral("windowsButton"));
        PaintCounter painted;
        windows->installEventFilter(&painted);
        m_while_starting = [&] {
            QTest::mouseClick(windows, Qt::LeftButton);
            windows->update();
            for (int i = 0; i < 5; ++i)
                redraw_pending();
        };
        m_window->urlEntry->setText(QStringLiteral("https://example.org"));
        StreamCapture out(1);
        QTest::mouseClick(m_window->findChild<QPushButton*>(QStringLiteral("startButton")),
                          Qt::LeftButton);
        QVERIFY(!windows->isChecked());
        QCOMPARE(wake::operating_system(), QStringLiteral("mac"));
        QVERIFY(out.text().isEmpty());
        QVERIFY(painted.count > 0);
        // Once the action has ended, the window takes input again.
        QTest::mouseClick(windows, Qt::LeftButton);
        QVERIFY(windows->isChecked());
    }

    void closing_ends_the_program() {
        QTimer::singleShot(0, m_window.get(), [this] { m_window->close(); });
        QCOMPARE(QCoreApplication::exec(), 0);
    }

private:
    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<MainWindow> m_window;
    QStringList m_opened;
    int m_listened = 0;
    std::function<void()> m_while_starting; // during START PRESENTATION's wait
    std::function<void()> m_listen;         // START PRESENTATION's listening run
};

QTEST_MAIN(TestMainWindow)
#include "test_mainwindow.moc"
