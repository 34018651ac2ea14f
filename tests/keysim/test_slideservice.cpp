#include "capture.h"
#include "core/keys/keysim.h"
#include "core/keys/slideservice.h"
#include "failureof.h"
#include "recordinginjector.h"
#include "testfiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(Chord)

namespace {
const Chord today{Key::Command, Key::Shift, Key::Enter};
const Chord page_down{Key::PageDown};
const Chord page_up{Key::PageUp};
} // namespace

class SlideServiceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void linkToService_data();
    void linkToService();
    void everyServiceNamedOnce();
    void chordText_data();
    void chordText();
    void parseChord_data();
    void parseChord();

    void settingsOverride_data();
    void settingsOverride();
    void unreadableSettingRefusedBeforeOpening_data();
    void unreadableSettingRefusedBeforeOpening();

private:
    // A settings file of the test's own holding the text; its path.
    QString write_settings(const QByteArray& text);
    // Services that record what was opened and which keys went out, and do not wait.
    Services recording_services();

    QTemporaryDir m_config;
    QStringList m_opened;
};

QString SlideServiceTest::write_settings(const QByteArray& text) {
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
    QDir(m_config.path()).mkpath(QStringLiteral("vocadeck"));
    const QString file = m_config.filePath(QStringLiteral("vocadeck/vocadeck.conf"));
    testfiles::put(file, text);
    return file;
}

Services SlideServiceTest::recording_services() {
    m_opened.clear();
    Services services;
    services.open = [this](const QString& address) { m_opened << address; };
    services.wait = [](int) {};
    services.injector = std::make_shared<RecordingInjector>();
    return services;
}

void SlideServiceTest::linkToService_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("service");
    QTest::addColumn<Chord>("start");
    QTest::addColumn<Chord>("next");
    QTest::addColumn<Chord>("previous");
    const Chord none;
    const auto row = [&](const char* tag, const char* address, const char* service,
                         const Chord& start, const Chord& next = page_down,
                         const Chord& previous = page_up) {
        QTest::newRow(tag) << QString::fromUtf8(address) << QString::fromUtf8(service) << start
                           << next << previous;
    };
    row("Google Slides", "https://docs.google.com/presentation/d/1AbC/edit#slide=id.p",
        "Google Slides", today);
    row("Google Slides, no scheme", "docs.google.com/presentation/d/x", "Google Slides", today);
    row("Google Slides, blanks around", "  https://docs.google.com/presentation/d/x  ",
        "Google Slides", today);
    row("Google Docs is no deck", "https://docs.google.com/document/d/x", "unknown link", today);
    row("PowerPoint, cloud.microsoft", "https://powerpoint.cloud.microsoft/open/x",
        "PowerPoint for the web", none);
    row("PowerPoint, officeapps", "https://powerpoint.officeapps.live.com/p/PowerPointFrame.aspx",
        "PowerPoint for the web", none);
    row("PowerPoint, SharePoint link", "https://contoso.sharepoint.com/:p:/g/abc",
        "PowerPoint for the web", none);
    row("SharePoint document", "https://contoso.sharepoint.com/:w:/g/abc", "unknown link", today);
    row("PowerPoint, 1drv.ms", "https://1drv.ms/p/s!abc", "PowerPoint for the web", none);
    row("Canva", "https://www.canva.com/design/DAF1/view", "Canva", none);
    row("Canva home is no deck", "https://www.canva.com/", "unknown link", today);
    row("Pitch", "https://pitch.com/v/my-deck-abc", "Pitch", none);
    row("Pitch app", "https://app.pitch.com/app/presentation/x", "Pitch", none);
    row("not Pitch", "https://notpitch.com/v/x", "unknown link", today);
    row("Keynote for iCloud", "https://www.icloud.com/keynote/0abcDEF#Deck", "Keynote for iCloud",
        none);
    row("iCloud Pages", "https://www.icloud.com/pages/0abc", "unknown link", today);
    row("Prezi", "https://prezi.com/p/abc/my-talk/", "Prezi", none);
    row("reveal.js on slides.com", "https://slides.com/someone/talk#/3", "reveal.js deck",
        {Key::F});
    row("slides.com home", "https://slides.com/", "unknown link", today);
    row("PDF", "https://example.com/talks/deck.pdf", "PDF", none);
    row("PDF, upper case, query", "http://127.0.0.1:8000/DECK.PDF?x=1#page=2", "PDF", none);
    row("PDF file", "file:///home/me/deck.pdf", "PDF", none);
    row("self-hosted deck", "https://talks.example.org/2024/", "unknown link", today);
    row("no address at all", "no saved slides", "unknown link", today);
    row("empty", "", "unknown link", today);
}

void SlideServiceTest::linkToService() {
    QFETCH(QString, address);
    QFETCH(QString, service);
    QFETCH(Chord, start);
    QFETCH(Chord, next);
    QFETCH(Chord, previous);
    const SlideService& found = slide_service(address);
    QCOMPARE(found.name, service);
    QVERIFY(found.start == start);
    QVERIFY(found.next == next);
    QVERIFY(found.previous == previous);
}

// The table's rows, Slidev's too (which no link reaches), each once.
void SlideServiceTest::everyServiceNamedOnce() {
    QStringList names;
    for (const SlideService& s : slide_services())
        names << s.name;
    QCOMPARE(names, (QStringList{QStringLiteral("Google Slides"),
                                 QStringLiteral("PowerPoint for the web"), QStringLiteral("Canva"),
                                 QStringLiteral("Pitch"), QStringLiteral("Keynote for iCloud"),
                                 QStringLiteral("Prezi"), QStringLiteral("reveal.js deck"),
                                 QStringLiteral("Slidev deck"), QStringLiteral("PDF")}));
    const SlideService& slidev = slide_services()[7];
    QVERIFY(slidev.start == Chord{Key::F});
    QVERIFY(slidev.next == Chord{Key::Right});
    QVERIFY(slidev.previous == Chord{Key::Left});
}

void SlideServiceTest::chordText_data() {
    QTest::addColumn<Chord>("chord");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << Chord{} << QStringLiteral("none");
    QTest::newRow("today's") << today << QStringLiteral("Ctrl+Shift+Enter");
    QTest::newRow("one key") << Chord{Key::F} << QStringLiteral("F");
    QTest::newRow("Page Down") << page_down << QStringLiteral("Page Down");
    QTest::newRow("Alt") << Chord{Key::Command, Key::Alt, Key::P} << QStringLiteral("Ctrl+Alt+P");
}

void SlideServiceTest::chordText() {
    QFETCH(Chord, chord);
    QFETCH(QString, text);
    QCOMPARE(chord_text(chord), text);
}

void SlideServiceTest::parseChord_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Chord>("chord");
    const auto ok = [](const char* text, const Chord& chord) {
        QTest::newRow(text) << QString::fromUtf8(text) << true << chord;
    };
    const auto bad = [](const char* text) {
        QTest::newRow(text) << QString::fromUtf8(text) << false << Chord{};
    };
    ok("F5", {Key::F5});
    ok("f", {Key::F});
    ok("Page Down", {Key::PageDown});
    ok("pagedown", {Key::PageDown});
    ok("Page_Up", {Key::PageUp});
    ok("PgDn", {Key::PageDown});
    ok("space", {Key::Space});
    ok("Right", {Key::Right});
    ok("Return", {Key::Enter});
    ok("Ctrl+Alt+P", {Key::Command, Key::Alt, Key::P});
    ok(" ctrl + shift + enter ", {Key::Command, Key::Shift, Key::Enter});
    ok("Command+Enter", {Key::Command, Key::Enter});
    ok("Option+N", {Key::Alt, Key::N});
    ok("Shift+Space", {Key::Shift, Key::Space});
    bad("");
    bad("F13");
    bad("Q");
    bad("Ctrl");
    bad("Ctrl+Shift");
    bad("P+Ctrl");
    bad("F+P");
    bad("Ctrl+Ctrl+P");
    bad("Ctrl++P");
    bad("Ctrl+P+");
    bad("none");
}

void SlideServiceTest::parseChord() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(Chord, chord);
    const std::optional<Chord> parsed = parse_chord(text);
    QCOMPARE(parsed.has_value(), valid);
    if (valid)
        QVERIFY(*parsed == chord);
}

namespace {
using Events = std::vector<RecordingInjector::Event>;
Events tapped(const Chord& chord) {
    Events events;
    for (Key key : chord)
        events.push_back({true, key});
    for (auto it = chord.rbegin(); it != chord.rend(); ++it)
        events.push_back({false, *it});
    return events;
}
} // namespace

void SlideServiceTest::settingsOverride_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("address");
    QTest::addColumn<Chord>("start");
    QTest::addColumn<Chord>("next");
    QTest::addColumn<Chord>("previous");
    QTest::addColumn<QByteArray>("trace");
    const QString google = QStringLiteral("https://docs.google.com/presentation/d/x/edit");
    const QString reveal = QStringLiteral("https://slides.com/someone/talk");
    const QString other = QStringLiteral("https://talks.example.org/deck/");
    const QString pdf = QStringLiteral("http://127.0.0.1:8000/deck.pdf");
    QTest::newRow("nothing set, Google Slides")
        << QByteArray("[slides]\n") << google << today << page_down << page_up << QByteArray();
    QTest::newRow("nothing set, unknown link")
        << QByteArray() << other << today << page_down << page_up << QByteArray();
    QTest::newRow("nothing set, reveal.js") << QByteArray() << reveal << Chord{Key::F} << page_down
                                            << page_up << QByteArray("start: reveal.js deck, F\n");
    QTest::newRow("nothing set, PDF") << QByteArray() << pdf << Chord{} << page_down << page_up
                                      << QByteArray("start: PDF, none\n");
    QTest::newRow("empty values are not set")
        << QByteArray("[slides]\nstart=\nnext=\nprevious=\n") << other << today << page_down
        << page_up << QByteArray();
    QTest::newRow("start F5") << QByteArray("[slides]\nstart=F5\n") << other << Chord{Key::F5}
                              << page_down << page_up << QByteArray("start: unknown link, F5\n");
    QTest::newRow("start none") << QByteArray("[slides]\nstart=none\n") << google << Chord{}
                                << page_down << page_up
                                << QByteArray("start: Google Slides, none\n");
    QTest::newRow("start None, blanks")
        << QByteArray("[slides]\nstart =  None \n") << google << Chord{} << page_down << page_up
        << QByteArray("start: Google Slides, none\n");
    QTest::newRow("Ctrl+Alt+P, Right, Left")
        << QByteArray("[slides]\nstart=Ctrl+Alt+P\nnext=Right\nprevious=Left\n") << reveal
        << Chord{Key::Command, Key::Alt, Key::P} << Chord{Key::Right} << Chord{Key::Left}
        << QByteArray("start: reveal.js deck, Ctrl+Alt+P\n");
    // Only the page keys overridden: the line still says which chord started the show.
    QTest::newRow("space, Shift+space")
        << QByteArray("[slides]\nnext=space\nprevious=Shift+space\n") << google << today
        << Chord{Key::Space} << Chord{Key::Shift, Key::Space}
        << QByteArray("start: Google Slides, Ctrl+Shift+Enter\n");
}

void SlideServiceTest::settingsOverride() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, address);
    QFETCH(Chord, start);
    QFETCH(Chord, next);
    QFETCH(Chord, previous);
    QFETCH(QByteArray, trace);
    write_settings(settings);
    const Services services = recording_services();
    // Built before the START, as the listening run is: it sends what the START chose.
    const Services listener = services;

    StreamCapture output(1);
    keysim::start_presentation(services, address);
    QCOMPARE(output.finish(), trace);
    QCOMPARE(m_opened, QStringList{address});
    QVERIFY(keys_sent(services) == tapped(start));

    keys_sent(services).clear();
    {
        StreamCapture capture(1);
        keysim::nextPage(listener);
        QCOMPARE(capture.finish(), QByteArray("next function is working properly\n"));
    }
    QVERIFY(keys_sent(services) == tapped(next));
    keys_sent(services).clear();
    keysim::previousPage(listener);
    QVERIFY(keys_sent(services) == tapped(previous));
}

void SlideServiceTest::unreadableSettingRefusedBeforeOpening_data() {
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("failure");
    const QString names = QStringLiteral(
        "the key names: Page Down, Page Up, Enter, Space, Right, Left, Up, Down, Home, End, F5, "
        "F11, F, N, P, after any of Ctrl, Alt, Shift joined by +");
    const QString start =
        QStringLiteral("must be a key or chord such as F5 or Ctrl+Alt+P, or none");
    const QString page = QStringLiteral("must be a key or chord such as Page Down, Right or "
                                        "Shift+Space");
    QTest::newRow("unknown key") << QByteArray("[slides]\nstart=F13\n")
                                 << QStringLiteral("slides/start %1 (%2)").arg(start, names);
    QTest::newRow("modifier alone") << QByteArray("[slides]\nstart=Ctrl+Alt\n")
                                    << QStringLiteral("slides/start %1 (%2)").arg(start, names);
    QTest::newRow("next none") << QByteArray("[slides]\nnext=none\n")
                               << QStringLiteral("slides/next %1 (%2)").arg(page, names);
    QTest::newRow("previous a word") << QByteArray("[slides]\nprevious=back\n")
                                     << QStringLiteral("slides/previous %1 (%2)").arg(page, names);
    QTest::newRow("not UTF-8") << QByteArray("[slides]\nnext=\xff\n")
                               << QStringLiteral("slides/next cannot be read: it is not UTF-8");
}

void SlideServiceTest::unreadableSettingRefusedBeforeOpening() {
    QFETCH(QByteArray, settings);
    QFETCH(QString, failure);
    const QString file = write_settings(settings);
    const Services services = recording_services();
    const QString message = failure_of(
        [&] { keysim::start_presentation(services, QStringLiteral("https://example.com/")); });
    // "the setting <key> in <file> <what is wrong>"
    const qsizetype space = failure.indexOf(QLatin1Char(' '));
    QCOMPARE(message, QStringLiteral("the setting ") + failure.left(space) +
                          QStringLiteral(" in ") + file + failure.mid(space));
    QVERIFY(m_opened.isEmpty());
    QVERIFY(keys_sent(services).empty());
}

QTEST_GUILESS_MAIN(SlideServiceTest)
#include "test_slideservice.moc"
