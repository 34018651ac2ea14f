#pragma once

#include "capture.h"
#include "recordinginjector.h"

#include <QString>
#include <QStringList>
#include <QTest>

// A START PRESENTATION refused before anything reached the browser: one line of the
// program's own on the error stream (finished), starting with message; nothing opened;
// no key sent through the services.
inline void verify_refused_start(const StreamCapture& err, const QString& message,
                                 const QStringList& opened, const Services& services) {
    QStringList own;
    for (const QByteArray& line : err.report_lines())
        own << QString::fromUtf8(line);
    QVERIFY2(own.size() == 1, qPrintable(own.join(QLatin1Char('|'))));
    QVERIFY2(own[0].startsWith(message), qPrintable(own[0]));
    QCOMPARE(opened, QStringList());
    QVERIFY(keys_sent(services).empty());
}
