#include "history.h"

#include "failure.h"
#include "historyformat.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

const QString file_name = QStringLiteral("history");
// Written whole first and then renamed over the file, so that a write that fails
// part-way leaves the previous history as it was. A fixed name, so that a stale one
// from a crash is simply overwritten next time.
const QString temporary_name = QStringLiteral("history.tmp");

// A damaged file that could not be moved aside at start-up: no write may replace it
// until it has been.
QString g_damaged_reason;

void warn(const QString& line) {
    std::fflush(stdout);
    std::fprintf(stderr, "vocadeck: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

std::filesystem::path fs_path(const QString& name) {
    return std::filesystem::path(name.toStdU16String());
}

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
    QFile file(file_name);
    if (!file.open(QIODevice::ReadOnly)) {
        keep_damaged(QStringLiteral("cannot read it: %1").arg(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        keep_damaged(QStringLiteral("cannot read it: %1").arg(file.errorString()));
        return;
    }
    file.close();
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
    QFile temporary(temporary_name);
    if (!temporary.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Failure(QStringLiteral("cannot write the history file: cannot open %1: %2")
                          .arg(temporary_name, temporary.errorString()));
    const bool written = temporary.write(bytes) == bytes.size() && temporary.flush();
    const QString error = temporary.errorString();
    temporary.close();
    if (!written || temporary.error() != QFileDevice::NoError) {
        temporary.remove();
        throw Failure(QStringLiteral("cannot write the history file: %1: %2")
                          .arg(temporary_name, written ? temporary.errorString() : error));
    }
    std::error_code ec;
    std::filesystem::rename(fs_path(temporary_name), fs_path(file_name), ec);
    if (ec) {
        QFile::remove(temporary_name);
        throw Failure(QStringLiteral("cannot write the history file: cannot replace %1: %2")
                          .arg(file_name, QString::fromLocal8Bit(ec.message())));
    }
}
