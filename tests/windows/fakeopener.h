#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

// A fake xdg-open first on PATH: each call records its arguments (NUL-terminated, after
// a line with their count) and only then lingers, so a caller that waited for it would
// find the "done" mark already there.
class FakeOpener {
public:
    explicit FakeOpener(bool installed = true) : m_old_path(qgetenv("PATH")) {
        const QString bin = m_dir.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        if (installed) {
            QFile script(bin + QStringLiteral("/xdg-open"));
            script.open(QIODevice::WriteOnly);
            const QByteArray dir = QFile::encodeName(m_dir.path());
            script.write("#!/bin/sh\n"
                         "t='" +
                         dir +
                         "/tmp.'$$\n"
                         "printf '%s\\n' \"$#\" > \"$t\"\n"
                         "printf '%s\\0' \"$@\" >> \"$t\"\n"
                         "mv \"$t\" '" +
                         dir +
                         "/call.'$$\n"
                         "sleep 3\n"
                         "touch '" +
                         dir + "/done.'$$ 2>/dev/null\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // Only the fake and the shell's basics: no real opener can be reached.
        qputenv("PATH", QFile::encodeName(bin) + (installed ? ":/usr/bin:/bin" : ""));
    }
    ~FakeOpener() { qputenv("PATH", m_old_path); }

    struct Call {
        int count = 0;
        QList<QByteArray> arguments;
    };
    QList<Call> calls() const {
        QList<Call> result;
        const QDir dir(m_dir.path());
        for (const QString& name : dir.entryList({QStringLiteral("call.*")}, QDir::Files)) {
            QFile f(dir.filePath(name));
            f.open(QIODevice::ReadOnly);
            Call call;
            call.count = f.readLine().trimmed().toInt();
            QByteArray rest = f.readAll();
            while (!rest.isEmpty()) {
                const qsizetype end = rest.indexOf('\0');
                call.arguments.append(rest.left(end));
                rest = rest.mid(end + 1);
            }
            result.append(call);
        }
        return result;
    }
    int finished() const {
        return int(QDir(m_dir.path()).entryList({QStringLiteral("done.*")}, QDir::Files).size());
    }

private:
    QByteArray m_old_path;
    QTemporaryDir m_dir;
};
