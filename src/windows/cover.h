#pragma once

#include "core/base/services.h"

#include <QPixmap>
#include <QWidget>

class QCloseEvent;
class QLabel;
class QPushButton;

// The cover: the first window on screen. START leads to the main window; the
// slide-service button opens the presentation list in the browser.
class cover : public QWidget {
    Q_OBJECT
public:
    // Builds the whole window; takes no grab and hides nothing (coverpage does that).
    // Its pictures and the browser come from the services. Throws Failure when one of its
    // pictures cannot be loaded.
    cover(const Services& services, QWidget* parent);

    QWidget* parent;
    QLabel* canvas1 = nullptr;
    QPixmap test1;
    QLabel* canvas2 = nullptr;
    QPixmap test2;
    QPixmap image4;
    QPushButton* startbutton = nullptr;
    QPixmap image5;
    QPushButton* slidebutton = nullptr;

    // START: show the main window, close the cover, focus the main window.
    void open_main2();

protected:
    // A close from the window frame ends the program: the main window is still hidden
    // and nothing could bring it back.
    void closeEvent(QCloseEvent* event) override;

private:
    const Services m_services;
    bool m_leaving = false;
};
