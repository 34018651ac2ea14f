#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

// Whole files in and out, for tests that set up and check a working directory.
namespace testfiles {

// A failed write fails the calling test.
inline void put(const QString& name, const QByteArray& bytes) {
    QFile f(name);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// "(missing)" when there is no file to read, so a comparison shows it.
inline QByteArray contents(const QString& name) {
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        return "(missing)";
    return f.readAll();
}

} // namespace testfiles
