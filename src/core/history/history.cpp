#include "core/history/history.h"

#include "core/base/failure.h"
#include "core/base/trace.h"
#include "core/history/historyformat.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cstdio>

namespace {

const QString file_name = QStringLiteral("history");
// Far beyond any list of slides; what is larger is not a history.
constexpr qint64 max_file_size = 16 * 1024 * 1024;

// A damaged file that could not be moved aside at start-up: no write may replace it
// until it has been.
QString g_damaged_reason;

// Moves the history file to the first free name history.damaged, history.damaged.1, ...
// without ever replacing a file. Returns the new name, or an empty text.
QString move_aside() {
    for (int n = 0; n < 1000; ++n) {
        const QString target = n == 0 ? QStringLiteral("history.damaged")
                                      : QStringLiteral("history.damaged.%1").arg(n);
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
            continue;
        // QFile::rename refuses to replace an existing file.
        if (QFile::rename(file_name, target))
            return target;
        if (!QFileInfo::exists(file_name))
            return {};
    }
    return {};
}

void keep_damaged(const QString& reason) {
    const QString kept = move_aside();
    if (kept.isEmpty()) {
        g_damaged_reason = reason;
        warn(QStringLiteral("the history file is not readable as a slide history (%1) and "
                            "could not be moved aside; starting with no saved slides, and it "
                            "is not written over")
                 .arg(reason));
        return;
    }
    g_damaged_reason.clear();
    warn(QStringLiteral("the history file is not readable as a slide history (%1); kept as %2, "
                        "starting with no saved slides")
             .arg(reason, kept));
}

} // namespace

bool SlideHistory::contains(const QString& name) const {
    for (const auto& e : m_entries)
        if (e.first == name)
            return true;
    return false;
}

void SlideHistory::add(const QString& name, const QString& address) {
    m_entries.append({name, address});
}

void SlideHistory::remove(const QString& name) {
    m_entries.removeIf([&](const Entry& e) { return e.first == name; });
}

QStringList SlideHistory::names() const {
    QStringList n;
    for (const auto& e : m_entries)
        n << e.first;
    return n;
}

void SlideHistory::set_entries(QList<Entry> entries) {
    m_entries = std::move(entries);
}

QString SlideHistory::lookup(const QString& name) const {
    for (const auto& e : m_entries)
        if (e.first == name)
            return e.second;
    throw Failure(QStringLiteral("no saved slide is named %1").arg(historyformat::shown(name)));
}

void SlideHistory::reset_to_placeholder() {
    m_entries = {{placeholder_name, placeholder_name}};
}

SlideHistory& slide_history() {
    static SlideHistory h;
    return h;
}

void load_history() {
    SlideHistory& history = slide_history();
    history.reset_to_placeholder();
    g_damaged_reason.clear();
    const QFileInfo info(file_name);
    if (!info.exists() && !info.isSymLink())
        return;
    if (info.isDir()) {
        // Nothing to read and nothing to keep; a save will say why it cannot write.
        warn(QStringLiteral("the history file is a directory; starting with no saved slides"));
        return;
    }
    if (info.exists() && !info.isFile()) {
        // A FIFO would hold the start for ever and a device may never end. Such a thing
        // was put there on purpose: it is neither opened nor moved, and no save replaces it.
        warn(QStringLiteral("the history file is not a regular file; it is neither read nor "
                            "written over, starting with no saved slides"));
        return;
    }
    if (info.size() > max_file_size) {
        keep_damaged(QStringLiteral("larger than 16 MB"));
        return;
    }
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        keep_damaged(QStringLiteral("cannot read it: %1").arg(file.errorString()));
        return;
    }
    const QByteArray bytes = file.read(max_file_size + 1);
    if (file.error() != QFileDevice::NoError) {
        keep_damaged(QStringLiteral("cannot read it: %1").arg(file.errorString()));
        return;
    }
    file.close();
    if (bytes.size() > max_file_size) {
        keep_damaged(QStringLiteral("larger than 16 MB"));
        return;
    }
    QList<SlideHistory::Entry> entries;
    try {
        entries = historyformat::parse(bytes);
    } catch (const Failure& e) {
        keep_damaged(QString::fromUtf8(e.what()));
        return;
    }
    // A file without entries is never written; if one is found, it means no saved slides.
    if (!entries.isEmpty())
        history.set_entries(std::move(entries));
}

void write_history() {
    if (!g_damaged_reason.isEmpty()) {
        const QString kept = move_aside();
        if (kept.isEmpty() && QFileInfo::exists(file_name))
            throw Failure(QStringLiteral("cannot write the history file: the unreadable one "
                                         "could still not be moved aside"));
        g_damaged_reason.clear();
        if (!kept.isEmpty())
            warn(QStringLiteral("the unreadable history file is now kept as %1").arg(kept));
    }
    const QByteArray bytes = historyformat::format(slide_history().entries());
    const auto fail = [](const QString& why) {
        throw Failure(QStringLiteral("cannot write the history file: %1").arg(why));
    };
    const QFileInfo info(file_name);
    if (info.exists() && !info.isFile())
        fail(QStringLiteral("%1 is not a regular file").arg(file_name));
    // A link is replaced, never written through: whoever can make one in the working
    // directory could otherwise have a save overwrite the file it points to.
    if (info.isSymLink() && !QFile::remove(file_name))
        fail(QStringLiteral("cannot replace the link %1").arg(file_name));
    // Written whole into a new file of a name of its own beside it (never one that
    // exists already), flushed to the disk, then renamed over the file: a write that
    // fails part-way leaves the previous history as it was.
    QSaveFile file(file_name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot open a new file beside %1: %2")
                 .arg(file_name, file.errorString()));
    if (QFileInfo(file_name).isSymLink())
        fail(QStringLiteral("%1 turned into a link while it was written").arg(file_name));
    if (file.write(bytes) != bytes.size())
        fail(file.errorString());
    if (!file.commit())
        fail(QStringLiteral("cannot replace %1: %2").arg(file_name, file.errorString()));
}
