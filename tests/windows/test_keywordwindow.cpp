#include "core/base/failure.h"
#include "core/history/history.h"
#include "core/keys/keysim.h"
#include "windows/customizeinstruct.h"
#include "windows/instruction.h"
#include "windows/newwindow.h"
#include "windows/optionmenu.h"
#include "windowtest.h"

#include "capture.h"
#include "recordinginjector.h"
#include "testdir.h"

#include <QFrame>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

using namespace windowtest;

namespace {

// Records what the window builds its listeners from and what they do.
struct Recorder {
    struct Build {
        QString next, previous, thankyou;
    };
    QList<Build> builds;
    int runs = 0;
    int alive = 0;
    bool fail_build = false;
    std::function<void()> during_run;
};
Recorder* g_recorder = nullptr;

class RecordingListener : public KeywordListener {
public:
    RecordingListener() { ++g_recorder->alive; }
    ~RecordingListener() override { --g_recorder->alive; }
    void run() override {
        ++g_recorder->runs;
        if (g_recorder->during_run)
            g_recorder->during_run();
    }
};

std::unique_ptr<KeywordListener> recording_factory(const Services&,
                                                   const std::shared_ptr<Microphone>&,
                                                   const QString& next, const QString& previous,
                                                   const QString& thankyou) {
    if (g_recorder->fail_build)
        throw Failure(QStringLiteral("cannot open the microphone"));
    g_recorder->builds.append({next, previous, thankyou});
    return std::make_unique<RecordingListener>();
}

} // namespace

class TestKeywordWindow : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDir> m_dir;
    std::unique_ptr<MainWindow> m_main;
    Recorder m_recorder;
    QStringList m_opened;
    bool m_fail_open = false;
    // A recording injector, no wait, the opener and the listeners above.
    Services m_services;

    KeywordWindow* open() {
        KeywordWindow* w = open_window(m_main.get());
        if (!QTest::qWaitForWindowExposed(w))
            qFatal("the keyword window is not exposed");
        return w;
    }

private Q_SLOTS:
    void initTestCase() {
        load_resources();
        m_services = test_services();
        m_services.open = [this](const QString& address) {
            if (m_fail_open)
                throw Failure(QStringLiteral("no browser"));
            m_opened.append(address);
        };
        m_services.listener_factory = recording_factory;
    }

    void init() {
        m_dir = std::make_unique<TestDir>();
        load_history();
        m_recorder = Recorder();
        g_recorder = &m_recorder;
        m_opened.clear();
        m_fail_open = false;
        m_services.injector = std::make_shared<RecordingInjector>();
        m_main = std::make_unique<MainWindow>(m_services);
        m_main->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    }
    void cleanup() {
        m_main.reset();
        flush_deletes();
        g_recorder = nullptr;
        m_dir.reset();
    }

    void layout() {
        KeywordWindow* w = open();
        check_frame(w, QSize(360, 550));
        check_header(w);
        QCOMPARE(w->parent, m_main.get());

        // Rows in order, top to bottom: every label, box and rule below the one before.
        const QStringList labels = {
            QStringLiteral("Insert the LINK here"), QStringLiteral("Enter keyword for"),
            QStringLiteral("Enter keyword for"), QStringLiteral("Enter keyword to")};
        QList<QLabel*> row_labels;
        for (QLabel* l : w->findChildren<QLabel*>())
            if (labels.contains(l->text()))
                row_labels.append(l);
        QCOMPARE(row_labels.size(), 4);
        std::sort(row_labels.begin(), row_labels.end(),
                  [](QLabel* a, QLabel* b) { return window_pos(a).y() < window_pos(b).y(); });
        const QList<QLineEdit*> boxes = {w->urlEntry, w->nextEntry, w->previousEntry, w->stopEntry};
        const QStringList names = {QStringLiteral("urlEntry"), QStringLiteral("nextEntry"),
                                   QStringLiteral("previousEntry"), QStringLiteral("stopEntry")};
        QList<QFrame*> rules;
        for (QFrame* f : w->findChildren<QFrame*>(QStringLiteral("rule")))
            rules.append(f);
        QCOMPARE(rules.size(), 5);
        std::sort(rules.begin(), rules.end(),
                  [](QFrame* a, QFrame* b) { return window_pos(a).y() < window_pos(b).y(); });
        QCOMPARE(rules[0]->width(), 360);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(row_labels[i]->text(), labels[i]);
            QString why;
            QVERIFY2(has_look(row_labels[i], 13, false, look::grey, &why), qPrintable(why));
            QLabel reference;
            look::inner_padding(&reference, 35, 8);
            QCOMPARE(row_labels[i]->contentsMargins(), reference.contentsMargins());
            QCOMPARE(window_pos(row_labels[i]).x(), 0);
            QCOMPARE(boxes[i]->objectName(), names[i]);
            QCOMPARE(boxes[i]->text(), QString());
            QCOMPARE(window_pos(boxes[i]).x(), 38);
            QVERIFY(boxes[i]->height() >= boxes[i]->sizeHint().height());
            QCOMPARE(window_pos(boxes[i]).y(),
                     window_pos(row_labels[i]).y() + row_labels[i]->height() + 3);
            QCOMPARE(boxes[i]->width(), m_main->urlEntry->width());
            QVERIFY(window_pos(rules[i]).y() < window_pos(row_labels[i]).y());
            QCOMPARE(window_pos(rules[i + 1]).y(),
                     window_pos(boxes[i]).y() + boxes[i]->height() + 3 + 15);
            QCOMPARE(rules[i + 1]->width(), 360 - 70);
        }

        auto* start = w->findChild<QPushButton*>(QStringLiteral("startButton"));
        QCOMPARE(start->text(), QStringLiteral("START PRESENTATION"));
        QString why;
        QVERIFY2(has_look(start, 11, true, look::accent, &why), qPrintable(why));
        QCOMPARE(start->palette().color(QPalette::ButtonText), look::accent);
        QCOMPARE(window_pos(start).x(), (360 - start->width()) / 2);
        QCOMPARE(window_pos(start).y(), window_pos(rules[4]).y() + rules[4]->height() + 15);

        auto* arrow = w->findChild<QLabel*>(QStringLiteral("arrowCanvas"));
        QCOMPARE(arrow->geometry(), QRect(162, 63, 60, 30));
        QCOMPARE(arrow->pixmap().size(), QSize(16, 23));
        QCOMPARE(arrow->contentsMargins(), QMargins(1, 1, 0, 0));

        const struct {
            const char* name;
            QString text;
            QPoint pos;
        } words[] = {{"nextWord", QStringLiteral("\"NEXT\""), {146, 162}},
                     {"previousWord", QStringLiteral("\"PREVIOUS\""), {146, 265}},
                     {"stopWord", QStringLiteral("\"STOP\""), {143, 368}}};
        for (const auto& word : words) {
            auto* l = w->findChild<QLabel*>(QLatin1String(word.name));
            QVERIFY(l);
            QCOMPARE(l->text(), word.text);
            QCOMPARE(l->pos(), word.pos);
            QCOMPARE(l->size(), l->sizeHint());
            QVERIFY2(has_look(l, 11, true, look::accent, &why), qPrintable(why));
            QCOMPARE(w->childAt(l->geometry().center()), l);
        }
        // Each word stands on the line of the label it completes.
        for (int i = 0; i < 3; ++i) {
            auto* l = w->findChild<QLabel*>(QLatin1String(words[i].name));
            const int word_middle = l->geometry().center().y();
            const int label_middle =
                window_pos(row_labels[i + 1]).y() + row_labels[i + 1]->contentsRect().center().y();
            QVERIFY2(qAbs(word_middle - label_middle) <= 2,
                     qPrintable(QStringLiteral("%1: %2 against %3")
                                    .arg(words[i].text)
                                    .arg(word_middle)
                                    .arg(label_middle)));
        }

        auto* back = w->findChild<QPushButton*>(QStringLiteral("gobackButton"));
        QCOMPARE(back->pos(), QPoint(155, 494));
        QCOMPARE(back->size(), QSize(30 + 4, 30 + 4));
        auto* info = w->findChild<QPushButton*>(QStringLiteral("infoButton"));
        QCOMPARE(info->pos(), QPoint(310, 510));
        QCOMPARE(info->size(), QSize(20 + 4, 20 + 4));
        QCOMPARE(back->text(), QStringLiteral("START"));
        QCOMPARE(info->text(), QStringLiteral("START"));
    }

    void opening() {
        m_main->urlEntry->setText(QStringLiteral("kept"));
        user_click(m_main->findChild<QPushButton*>(QStringLiteral("createButton")));
        KeywordWindow* w = m_main->findChild<KeywordWindow*>();
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QVERIFY(w->isVisible());
        QVERIFY(!m_main->isVisible());
        QCOMPARE(QGuiApplication::modalWindow(), w->windowHandle());
        QVERIFY(!w->c);
        for (QLineEdit* box : {w->urlEntry, w->nextEntry, w->previousEntry, w->stopEntry})
            QVERIFY(!box->hasFocus());
    }

    void grabHoldsTheProgram() {
        open();
        QVERIFY(!click_reaches_another_window());
    }

    void leaving_data() {
        QTest::addColumn<bool>("frame");
        QTest::newRow("go-back button") << false;
        QTest::newRow("window frame") << true;
    }
    void leaving() {
        QFETCH(bool, frame);
        m_main->urlEntry->setText(QStringLiteral("https://slides.example/1"));
        m_main->value_inside->set(placeholder_name);
        QPointer<KeywordWindow> w = open();
        QTest::keyClicks(w->nextEntry, QStringLiteral("forward"));
        if (frame)
            w->windowHandle()->close();
        else
            user_click(w->findChild<QPushButton*>(QStringLiteral("gobackButton")));
        QVERIFY(m_main->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), m_main.get());
        flush_deletes();
        QVERIFY(!w);
        QVERIFY(!QGuiApplication::modalWindow());
        QCOMPARE(m_main->urlEntry->text(), QStringLiteral("https://slides.example/1"));
        QCOMPARE(m_main->value_inside->get(), placeholder_name);

        KeywordWindow* again = open();
        QCOMPARE(again->nextEntry->text(), QString());
    }

    void getaccess_data() {
        QTest::addColumn<QString>("next");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QStringList>("keywords");
        QTest::newRow("empty boxes: built-in words")
            << QString() << QString() << QString() << QByteArray("")
            << QStringList{QStringLiteral("next"), QStringLiteral("previous"),
                           QStringLiteral("thank you")};
        QTest::newRow("blanks only: the empty keyword")
            << QStringLiteral("   ") << QStringLiteral("\t") << QStringLiteral(" ")
            << QByteArray("   ") << QStringList{QString(), QString(), QString()};
        QTest::newRow("padded: trimmed, the line as typed")
            << QStringLiteral("  go on \t") << QStringLiteral(" back ")
            << QStringLiteral("\tthat is all  ") << QByteArray("  go on \t")
            << QStringList{QStringLiteral("go on"), QStringLiteral("back"),
                           QStringLiteral("that is all")};
        QTest::newRow("capitals and commas stay")
            << QStringLiteral("Forward, Onward") << QStringLiteral("Back.")
            << QStringLiteral("Stop") << QByteArray("Forward, Onward")
            << QStringList{QStringLiteral("Forward, Onward"), QStringLiteral("Back."),
                           QStringLiteral("Stop")};
        QTest::newRow("equal boxes are accepted")
            << QStringLiteral("same") << QStringLiteral("same") << QStringLiteral("same")
            << QByteArray("same")
            << QStringList{QStringLiteral("same"), QStringLiteral("same"), QStringLiteral("same")};
        QTest::newRow("only next filled")
            << QStringLiteral("über") << QString() << QString()
            << QByteArray("\xc3\xbc"
                          "ber")
            << QStringList{QStringLiteral("über"), QStringLiteral("previous"),
                           QStringLiteral("thank you")};
    }
    void getaccess() {
        QFETCH(QString, next);
        QFETCH(QString, previous);
        QFETCH(QString, stop);
        QFETCH(QByteArray, line);
        QFETCH(QStringList, keywords);
        KeywordWindow* w = open();
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        w->nextEntry->setText(next);
        w->previousEntry->setText(previous);
        w->stopEntry->setText(stop);
        {
            StreamCapture out(1);
            user_click(w->findChild<QPushButton*>(QStringLiteral("startButton")));
            QCOMPARE(out.text(), line + '\n');
        }
        QCOMPARE(m_opened, QStringList{QStringLiteral("https://slides.example/deck")});
        QCOMPARE(m_recorder.builds.size(), 1);
        const Recorder::Build& b = m_recorder.builds[0];
        QCOMPARE((QStringList{b.next, b.previous, b.thankyou}), keywords);
        QCOMPARE(m_recorder.runs, 1);
        QVERIFY(w->c);
        // The start chord went out before listening.
        QVERIFY(!keys_sent(m_services).empty());
        // The window is as it was, with its texts.
        QVERIFY(w->isVisible());
        QCOMPARE(w->nextEntry->text(), next);
    }

    void addressChoice_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QStringList>("opened");
        QTest::newRow("link box") << QStringLiteral("https://slides.example/a") << placeholder_name
                                  << QStringList{QStringLiteral("https://slides.example/a")};
        QTest::newRow("blanks are a link")
            << QStringLiteral("   ") << placeholder_name << QStringList{QStringLiteral("   ")};
        QTest::newRow("empty box: the history choice")
            << QString() << placeholder_name << QStringList{placeholder_name};
        QTest::newRow("empty box, nothing chosen") << QString() << select_text << QStringList{};
        QTest::newRow("empty box, name gone")
            << QString() << QStringLiteral("deleted") << QStringList{};
    }
    void addressChoice() {
        QFETCH(QString, link);
        QFETCH(QString, choice);
        QFETCH(QStringList, opened);
        m_main->value_inside->set(choice);
        KeywordWindow* w = open();
        w->urlEntry->setText(link);
        if (opened.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Failure, w->open_slide());
            StreamCapture err(2);
            StreamCapture out(1);
            user_click(w->findChild<QPushButton*>(QStringLiteral("startButton")));
            QVERIFY2(err.lines().size() == 1 && err.lines()[0].startsWith("vocadeck: "),
                     err.text().constData());
            QCOMPARE(out.text(), QByteArray()); // no trace line: getaccess never ran
            QVERIFY(keys_sent(m_services).empty());
        } else {
            w->open_slide();
        }
        QCOMPARE(m_opened, opened);
        QCOMPARE(m_recorder.builds.size(), opened.size());
    }

    void historyChoiceFromTheHistory() {
        slide_history().add(QStringLiteral("talk"), QStringLiteral("https://slides.example/talk"));
        m_main->value_inside->set(QStringLiteral("talk"));
        KeywordWindow* w = open();
        w->open_slide();
        QCOMPARE(m_opened, QStringList{QStringLiteral("https://slides.example/talk")});
    }

    void failures() {
        KeywordWindow* w = open();
        w->urlEntry->setText(QStringLiteral("https://slides.example/deck"));
        // The listener is built before the browser opens; a failing start sequence then
        // ends the action before it listens.
        m_fail_open = true;
        QVERIFY_THROWS_EXCEPTION(Failure, w->open_slide());
        QCOMPARE(m_recorder.builds.size(), 1);
        QVERIFY(w->c);
        QCOMPARE(m_recorder.runs, 0);
        m_fail_open = false;

        w->open_slide();
        KeywordListener* first = w->c.get();
        QVERIFY(first);
        // A listener that cannot be built leaves the previous one in place.
        m_recorder.fail_build = true;
        QVERIFY_THROWS_EXCEPTION(Failure, w->open_slide());
        QCOMPARE(w->c.get(), first);
        QCOMPARE(m_recorder.runs, 1);
        m_recorder.fail_build = false;

        // Another press repeats the start sequence and replaces the listener.
        w->open_slide();
        QCOMPARE(m_opened.size(), 2);
        QCOMPARE(m_recorder.runs, 2);
        QCOMPARE(m_recorder.alive, 1);
        QVERIFY(w->isVisible());
    }

    void stopKeywordEndsTheProgram() {
        KeywordWindow* w = open();
        w->urlEntry->setText(QStringLiteral("x"));
        m_recorder.during_run = [] { throw ProgramExit{0}; };
        QVERIFY_THROWS_EXCEPTION(ProgramExit, w->open_slide());
    }

    // A close request during a run ends the run and then the program; the window is
    // hidden meanwhile, not deleted under the running action.
    void closeDuringARunEndsTheProgram() {
        QPointer<KeywordWindow> w = open();
        w->urlEntry->setText(QStringLiteral("x"));
        bool hidden = false;
        m_recorder.during_run = [&] {
            w->windowHandle()->close();
            flush_deletes();
            hidden = w && !w->isVisible();
        };
        QTimer::singleShot(
            0, w, [&] { user_click(w->findChild<QPushButton*>(QStringLiteral("startButton"))); });
        QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QVERIFY(w);
        QVERIFY(hidden);
        QCOMPARE(m_recorder.runs, 1);
        QVERIFY(!m_main->isVisible());
    }

    // The main window's info button opens the whole main help window over it.
    void mainWindowHelp() {
        user_click(m_main->findChild<QPushButton*>(QStringLiteral("infoButton")));
        auto* h = m_main->findChild<moreinfo*>();
        QVERIFY(h);
        QVERIFY(QTest::qWaitForWindowExposed(h));
        QVERIFY(m_main->isVisible());
        QVERIFY(h->holds_grab());
        user_click(m_main->findChild<QPushButton*>(QStringLiteral("createButton")));
        QVERIFY(!m_main->findChild<KeywordWindow*>());
        QVERIFY(h->canvas6);
        QVERIFY(label_with_text(h, QStringLiteral("5. All set!  \"START PRESENTATION\" ")));
    }

    void help() {
        KeywordWindow* w = open();
        user_click(w->findChild<QPushButton*>(QStringLiteral("infoButton")));
        auto* h = w->findChild<morekeyword*>();
        QVERIFY(h);
        QVERIFY(QTest::qWaitForWindowExposed(h));
        QCOMPARE(h->parent, w);
        QVERIFY(h->holds_grab());
        user_click(w->findChild<QPushButton*>(QStringLiteral("gobackButton")));
        QVERIFY(w->isVisible());
        h->windowHandle()->close();
        QVERIFY(w->isVisible());
        QVERIFY(!m_main->isVisible());
        QTRY_COMPARE(QApplication::activeWindow(), w);
        QCOMPARE(QGuiApplication::modalWindow(), w->windowHandle());
    }
};

QTEST_MAIN(TestKeywordWindow)
#include "test_keywordwindow.moc"
