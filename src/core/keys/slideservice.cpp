#include "core/keys/slideservice.h"

#include "core/base/failure.h"
#include "core/base/settings.h"

#include <QStringList>
#include <QUrl>
#include <algorithm>

namespace {

bool host_is(const QUrl& url, QLatin1String domain) {
    const QString host = url.host();
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

bool path_starts(const QUrl& url, QLatin1String prefix) {
    return url.path().startsWith(prefix);
}

struct Rule {
    bool (*matches)(const QUrl& url);
    SlideService service;
};

const Chord today{Key::Command, Key::Shift, Key::Enter};
const Chord page_down{Key::PageDown};
const Chord page_up{Key::PageUp};

// Each chord is the one the service's own keyboard-shortcut help gives for starting the
// presentation; where that help could not be confirmed the chord is none, so that no
// guessed key lands in an editor. The page keys stay the program's Page Down / Page Up
// unless the service's help names others.
const std::vector<Rule>& rules() {
    static const std::vector<Rule> table{
        // docs.google.com/presentation/...: the editor the program was made for, with the
        // chord and keys it has always sent.
        {[](const QUrl& u) {
             return u.host() == QLatin1String("docs.google.com") &&
                    path_starts(u, QLatin1String("/presentation/"));
         },
         {QStringLiteral("Google Slides"), today, page_down, page_up}},
        // powerpoint.cloud.microsoft, *.officeapps.live.com, SharePoint/OneDrive sharing
        // links of a presentation (/:p:/, 1drv.ms/p/). Chord not confirmed: none.
        {[](const QUrl& u) {
             return host_is(u, QLatin1String("powerpoint.cloud.microsoft")) ||
                    host_is(u, QLatin1String("officeapps.live.com")) ||
                    (host_is(u, QLatin1String("sharepoint.com")) &&
                     path_starts(u, QLatin1String("/:p:/"))) ||
                    (u.host() == QLatin1String("1drv.ms") && path_starts(u, QLatin1String("/p/")));
         },
         {QStringLiteral("PowerPoint for the web"), {}, page_down, page_up}},
        // canva.com/design/...: chord not confirmed: none.
        {[](const QUrl& u) {
             return host_is(u, QLatin1String("canva.com")) &&
                    path_starts(u, QLatin1String("/design/"));
         },
         {QStringLiteral("Canva"), {}, page_down, page_up}},
        // pitch.com and its subdomains (app.pitch.com): chord not confirmed: none.
        {[](const QUrl& u) { return host_is(u, QLatin1String("pitch.com")); },
         {QStringLiteral("Pitch"), {}, page_down, page_up}},
        // icloud.com/keynote/...: chord not confirmed: none.
        {[](const QUrl& u) {
             return host_is(u, QLatin1String("icloud.com")) &&
                    path_starts(u, QLatin1String("/keynote"));
         },
         {QStringLiteral("Keynote for iCloud"), {}, page_down, page_up}},
        // prezi.com and its subdomains: chord not confirmed: none.
        {[](const QUrl& u) { return host_is(u, QLatin1String("prezi.com")); },
         {QStringLiteral("Prezi"), {}, page_down, page_up}},
        // reveal.js decks live on any host; only slides.com, reveal.js' own hosting
        // (slides.com/<user>/<deck>), is known by its links. reveal.js' keyboard help
        // (the ? overlay): F fullscreen; its keyboard handler takes Page Down / Page Up.
        {[](const QUrl& u) {
             return host_is(u, QLatin1String("slides.com")) &&
                    u.path().count(QLatin1Char('/')) >= 2;
         },
         {QStringLiteral("reveal.js deck"), {Key::F}, page_down, page_up}},
        // Slidev decks live on any host and their links look like any other: no rule
        // recognises them (slides/start, slides/next and slides/previous do). sli.dev's
        // navigation help: f fullscreen, right / left next and previous.
        {[](const QUrl&) { return false; },
         {QStringLiteral("Slidev deck"), {Key::F}, {Key::Right}, {Key::Left}}},
        // A path ending in .pdf, on any host or a file: the browser's PDF viewer. No
        // presentation chord is documented for it: none.
        {[](const QUrl& u) {
             return u.path().endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
         },
         {QStringLiteral("PDF"), {}, page_down, page_up}},
    };
    return table;
}

} // namespace

const std::vector<SlideService>& slide_services() {
    static const std::vector<SlideService> services = [] {
        std::vector<SlideService> all;
        for (const Rule& rule : rules())
            all.push_back(rule.service);
        return all;
    }();
    return services;
}

const SlideService& unknown_service() {
    static const SlideService unknown{QStringLiteral("unknown link"), today, page_down, page_up};
    return unknown;
}

const SlideService& slide_service(const QString& address) {
    const QUrl url = QUrl::fromUserInput(address.trimmed());
    if (!url.isValid())
        return unknown_service();
    const std::vector<Rule>& table = rules();
    const auto found =
        std::find_if(table.begin(), table.end(), [&](const Rule& r) { return r.matches(url); });
    return found == table.end() ? unknown_service() : found->service;
}

namespace {

struct KeyName {
    Key key;
    const char* name;    // as written and shown
    const char* aliases; // further spellings, blank-separated, compared without blanks
};

constexpr KeyName key_names[] = {
    {Key::PageDown, "Page Down", "pgdn"},
    {Key::PageUp, "Page Up", "pgup"},
    {Key::Enter, "Enter", "return"},
    {Key::Space, "Space", "spacebar"},
    {Key::Right, "Right", ""},
    {Key::Left, "Left", ""},
    {Key::Up, "Up", ""},
    {Key::Down, "Down", ""},
    {Key::Home, "Home", ""},
    {Key::End, "End", ""},
    {Key::F5, "F5", ""},
    {Key::F11, "F11", ""},
    {Key::F, "F", ""},
    {Key::N, "N", ""},
    {Key::P, "P", ""},
#ifdef Q_OS_MACOS
    {Key::Command, "Command", "cmd ctrl control"},
    {Key::Alt, "Option", "alt"},
#else
    {Key::Command, "Ctrl", "control command cmd"},
    {Key::Alt, "Alt", "option"},
#endif
    {Key::Shift, "Shift", ""},
};

bool is_modifier(Key key) {
    return key == Key::Command || key == Key::Shift || key == Key::Alt;
}

QString folded(const QString& text) {
    QString out;
    for (QChar c : text)
        if (!c.isSpace() && c != QLatin1Char('_') && c != QLatin1Char('-'))
            out += c.toLower();
    return out;
}

std::optional<Key> key_named(const QString& text) {
    const QString wanted = folded(text);
    for (const KeyName& k : key_names) {
        if (folded(QLatin1String(k.name)) == wanted)
            return k.key;
        for (const QString& alias :
             QString::fromLatin1(k.aliases).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            if (alias == wanted)
                return k.key;
    }
    return std::nullopt;
}

} // namespace

QString key_name(Key key) {
    for (const KeyName& k : key_names)
        if (k.key == key)
            return QLatin1String(k.name);
    return QString();
}

QString accepted_key_names() {
    QStringList keys, modifiers;
    for (const KeyName& k : key_names)
        (is_modifier(k.key) ? modifiers : keys) << QLatin1String(k.name);
    return keys.join(QStringLiteral(", ")) + QStringLiteral(", after any of ") +
           modifiers.join(QStringLiteral(", ")) + QStringLiteral(" joined by +");
}

std::optional<Chord> parse_chord(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('+'));
    Chord chord;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const std::optional<Key> key = key_named(parts[i]);
        if (!key)
            return std::nullopt;
        const bool last = i == parts.size() - 1;
        // Modifiers first, each once, then exactly one key that is not one.
        if (is_modifier(*key) == last || std::find(chord.begin(), chord.end(), *key) != chord.end())
            return std::nullopt;
        chord.push_back(*key);
    }
    return chord;
}

QString chord_text(const Chord& chord) {
    if (chord.empty())
        return QStringLiteral("none");
    QStringList names;
    for (Key key : chord)
        names << key_name(key);
    return names.join(QLatin1Char('+'));
}

namespace {

// The setting's chord, or the table's when it is not set (or empty).
Chord chord_setting(const QString& key, const Chord& fallback, bool none_allowed,
                    bool& overridden) {
    const QString text = setting_value(key).value_or(QString()).trimmed();
    if (text.isEmpty())
        return fallback;
    overridden = true;
    if (none_allowed && text.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return {};
    if (const std::optional<Chord> chord = parse_chord(text))
        return *chord;
    throw Failure(QStringLiteral("the setting %1 in %2 must be %3 (the key names: %4)")
                      .arg(key, settings_file_path(),
                           none_allowed ? QStringLiteral("a key or chord such as F5 or "
                                                         "Ctrl+Alt+P, or none")
                                        : QStringLiteral("a key or chord such as Page Down, "
                                                         "Right or Shift+Space"),
                           accepted_key_names()));
}

} // namespace

SlideChoice slide_choice(const QString& address) {
    const SlideService& service = slide_service(address);
    SlideChoice choice;
    choice.service = service.name;
    choice.start =
        chord_setting(QStringLiteral("slides/start"), service.start, true, choice.overridden);
    choice.next =
        chord_setting(QStringLiteral("slides/next"), service.next, false, choice.overridden);
    choice.previous = chord_setting(QStringLiteral("slides/previous"), service.previous, false,
                                    choice.overridden);
    choice.announced = choice.overridden ||
                       (&service != &unknown_service() && &service != &rules().front().service);
    return choice;
}
