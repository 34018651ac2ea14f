#pragma once

#include "core/base/services.h"

#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <memory>

class QCloseEvent;
class QLabel;

// The frame both help windows share: the close request closes the window and hands
// the keyboard focus back to the opener, Escape only hands the focus back.
//
// The help window's grab holds the pointer only. Qt's window modality would hold the
// keyboard too, and Qt then hands the focus of a blocked window straight back to the
// modal one, so Escape could never give the opener the keyboard.
//
// Building is in two steps so that the close handler is in place before any picture
// is loaded: the constructor makes the frame (no pictures), build() the header and
// the placed elements. A picture that cannot be loaded then leaves a window that is
// still there to be closed, which a throwing constructor could not.
class HelpWindow : public QWidget {
    Q_OBJECT
public:
    // The pictures come from the services' resources.
    HelpWindow(const Services& services, QWidget* opener);

    QWidget* parent;

    // The header, the rule and the window's own elements; throws Failure on a picture.
    virtual void build() = 0;

    // From now until the window closes, pointer input meant for the program's other
    // windows is dropped.
    void grab_pointer();
    bool holds_grab() const { return m_grab != nullptr; }

protected:
    void closeEvent(QCloseEvent* event) override;

    // The standard header and the rule; returns the header's microphone canvas.
    QLabel* header();
    QLabel* text(const QString& text, int size, bool bold, const QColor& colour, int x, int y);
    // Loads and resizes the picture, shows it at (1, 1) in a canvas placed at (x, y).
    QLabel* picture(const QString& file, int width, int height, int x, int y, int canvas_width,
                    int canvas_height, QPixmap& held);

private:
    void focus_opener();

    const Services m_services;

    std::unique_ptr<QObject> m_grab;
};

// Opens a help window over the opener: the frame, then the content, then the input
// grab. When the content fails, the window stays on screen as far as it was built,
// without the grab, and the failure goes on to the action.
template <typename W> W* open_help_window(const Services& services, QWidget* opener) {
    auto* w = new W(services, opener);
    try {
        w->build();
    } catch (...) {
        w->show();
        throw;
    }
    w->grab_pointer();
    w->show();
    return w;
}
