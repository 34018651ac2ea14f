#include "windows/cover.h"

#include "core/base/action.h"
#include "windows/look.h"
#include "windows/rows.h"
#include "windows/showwindow.h"
#include "windows/slide.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

cover::cover(const Services& services, QWidget* p)
    : QWidget(p, Qt::Window), parent(p), m_services(services) {
    setObjectName(QStringLiteral("cover"));
    setAttribute(Qt::WA_DeleteOnClose);
    look::setup_window(this, 360, 580);

    Rows rows(this);
    canvas1 = qobject_cast<QLabel*>(rows.standard_header(m_services, this));
    test1 = canvas1->pixmap();

    test2 = look::resized_picture(m_services, QStringLiteral("pictures/cover2.png"), 290, 235);
    canvas2 = look::canvas(this, test2, 500, 500, 4, 4);
    canvas2->setObjectName(QStringLiteral("canvas2"));
    look::place(canvas2, 24, 70, 500, 500);

    image4 = look::shrunk_picture(m_services, QStringLiteral("pictures/startbutton.png"), 20);
    startbutton = look::picture_button(this, image4, QStringLiteral("START"));
    startbutton->setObjectName(QStringLiteral("startbutton"));
    look::place(startbutton, 147, 310);
    connect(startbutton, &QPushButton::clicked, this, guarded([this] { open_main2(); }));

    QLabel* caption = look::label(this, QStringLiteral("OPEN SLIDE"), 12, true, look::accent);
    caption->setObjectName(QStringLiteral("openSlideLabel"));
    look::place(caption, 130, 375);

    image5 = look::shrunk_picture(m_services, QStringLiteral("pictures/googleslide.png"), 5);
    slidebutton = look::picture_button(this, image5, QStringLiteral("GOOGLE SLIDE"));
    slidebutton->setObjectName(QStringLiteral("slidebutton"));
    look::place(slidebutton, 146, 400);
    connect(slidebutton, &QPushButton::clicked, this,
            guarded([this] { open_webbrowser(m_services); }));
}

void cover::open_main2() {
    // Where the cover was, not where a window manager would put a new window. The main
    // window has not been on screen yet, so its frame is not known: place the insides.
    parent->move(geometry().topLeft());
    parent->show();
    m_leaving = true;
    close();
    show_and_focus(parent);
}

void cover::closeEvent(QCloseEvent* event) {
    event->accept();
    if (!m_leaving)
        QCoreApplication::exit(0);
}
