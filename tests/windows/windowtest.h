#pragma once

#include "testservices.h"
#include "windows/look.h"
#include "windows/vocadeck.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <QWindow>

// What the window tests share: resources, fonts, and looking at and clicking widgets
// the way a user would.
namespace windowtest {

inline void load_resources() {
    look::load_fonts(test_services());
}

// A copy of the resources with some pictures missing; services() point at it.
class BrokenResources {
public:
    explicit BrokenResources(const QStringList& missing) {
        const QDir from(QStringLiteral(VOCADECK_RESOURCE_DIR));
        QDir to(m_dir.path());
        to.mkdir(QStringLiteral("pictures"));
        for (const QString& p : QDir(from.filePath(QStringLiteral("pictures")))
                                    .entryList({QStringLiteral("*.png")}, QDir::Files)) {
            if (!missing.contains(QStringLiteral("pictures/") + p))
                QFile::copy(from.filePath(QStringLiteral("pictures/") + p),
                            to.filePath(QStringLiteral("pictures/") + p));
        }
    }
    // The test's services with the broken copy as their resource base.
    Services services() const {
        Services s = test_services();
        s.resource_base = m_dir.path();
        return s;
    }

private:
    QTemporaryDir m_dir;
};

// The placed or stacked label showing exactly this text, or null.
inline QLabel* label_with_text(QWidget* window, const QString& text) {
    for (QLabel* l : window->findChildren<QLabel*>())
        if (l->text() == text && l->pixmap().isNull())
            return l;
    return nullptr;
}

// Where a child sits in its window's pixels.
inline QPoint window_pos(QWidget* w) {
    return w->mapTo(w->window(), QPoint(0, 0));
}

// A click delivered through the window system, which modality blocks as it would
// block a user's click (a click sent to the widget itself goes through regardless).
inline void user_click(QWidget* w) {
    QWindow* window = w->window()->windowHandle();
    QTest::mouseClick(window, Qt::LeftButton, {}, w->mapTo(w->window(), w->rect().center()));
}

// Whether a user's click on a window of its own gets through: a modal window blocks it.
inline bool click_reaches_another_window() {
    QPushButton other(QStringLiteral("other window"));
    int clicks = 0;
    QObject::connect(&other, &QPushButton::clicked, &other, [&] { ++clicks; });
    other.show();
    if (!QTest::qWaitForWindowExposed(&other))
        return true; // never shown: report it as not blocked, so the test fails
    user_click(&other);
    return clicks != 0;
}

// Deletes what deleteLater() queued (windows that delete themselves on close).
inline void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Checks a text's font (the resolved family too, so a missing Montserrat shows) and colour.
inline bool has_look(QWidget* w, int pixel_size, bool bold, const QColor& colour, QString* why) {
    const QFont f = w->font();
    const QString resolved = QFontInfo(f).family();
    const QColor c = w->palette().color(QPalette::WindowText);
    if (f.family() == look::family && resolved == look::family && f.pixelSize() == pixel_size &&
        f.bold() == bold && c == colour)
        return true;
    *why = QStringLiteral("font %1 (resolved %2) %3px bold=%4 colour %5")
               .arg(f.family(), resolved)
               .arg(f.pixelSize())
               .arg(f.bold())
               .arg(c.name());
    return false;
}

// The standard header every full-size window opens with.
inline void check_header(QWidget* window) {
    QLabel* title = label_with_text(window, QStringLiteral("         vocadeck"));
    QVERIFY(title);
    QString why;
    QVERIFY2(has_look(title, 18, true, look::accent, &why), qPrintable(why));
    QCOMPARE(window_pos(title), QPoint(0, 0));
    QCOMPARE(title->objectName(), QStringLiteral("headerLabel"));
    auto* mic = window->findChild<QLabel*>(QStringLiteral("headerCanvas"));
    QVERIFY(mic);
    QCOMPARE(mic->geometry(), QRect(24, 3, 37, 39));
    QCOMPARE(mic->pixmap().size(), QSize(39, 35));
}

inline void check_frame(QWidget* window, QSize size) {
    QCOMPARE(window->windowTitle(), QStringLiteral("Vocadeck"));
    QCOMPARE(window->size(), size);
    QCOMPARE(window->minimumSize(), size);
    QCOMPARE(window->maximumSize(), size);
    QCOMPARE(window->palette().color(QPalette::Window), QColor(Qt::white));
    QVERIFY(window->autoFillBackground());
    QVERIFY(window->isWindow());
}

} // namespace windowtest
