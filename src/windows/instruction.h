#pragma once

#include "windows/helpwindow.h"

#include <QPixmap>

class QLabel;

// The main help window: the steps of the main window, with small pictures.
class moreinfo : public HelpWindow {
    Q_OBJECT
public:
    // The frame only; open_moreinfo builds the content (see HelpWindow).
    moreinfo(const Services& services, QWidget* parent);
    void build() override;

    QLabel* canvas1 = nullptr;
    QPixmap test1;
    QLabel* canvas2 = nullptr;
    QPixmap test2;
    QLabel* canvas3 = nullptr;
    QPixmap test3;
    QLabel* canvas4 = nullptr;
    QPixmap test4;
    QLabel* canvas5 = nullptr;
    QPixmap test5;
    QLabel* canvas6 = nullptr;
    QPixmap test6;
};

// The main window's info button: opens a moreinfo over the opener with the input grab.
// Throws Failure when a picture is missing; the window then stays, without the grab.
moreinfo* open_moreinfo(const Services& services, QWidget* opener);
