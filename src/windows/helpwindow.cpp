#include "windows/helpwindow.h"

#include "windows/look.h"
#include "windows/rows.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QShortcut>

namespace {

// Drops pointer input for every widget outside the holder's window.
class PointerGrab : public QObject {
public:
    explicit PointerGrab(QWidget* holder) : m_holder(holder) {
        QCoreApplication::instance()->installEventFilter(this);
    }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::Enter:
        case QEvent::HoverEnter:
        case QEvent::HoverMove:
            break;
        default:
            return false;
        }
        if (!receiver->isWidgetType())
            return false; // the window-level event; the widget-level one follows
        return static_cast<QWidget*>(receiver)->window() != m_holder;
    }

private:
    QWidget* m_holder;
};

} // namespace

HelpWindow::HelpWindow(const Services& services, QWidget* opener)
    : QWidget(opener, Qt::Window), parent(opener), m_services(services) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vocadeck"));
    look::setup_window(this, 360, 580);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { focus_opener(); });
}

void HelpWindow::grab_pointer() {
    m_grab = std::make_unique<PointerGrab>(this);
}

void HelpWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    m_grab.reset(); // closing ends the grab
    hide();
    focus_opener();
}

void HelpWindow::focus_opener() {
    parent->raise();
    parent->activateWindow();
    parent->setFocus(Qt::ActiveWindowFocusReason);
}

QLabel* HelpWindow::header() {
    Rows rows(this);
    auto* mic = qobject_cast<QLabel*>(rows.standard_header(m_services, this));
    rows.rule({0, 0, 3, 3});
    return mic;
}

QLabel* HelpWindow::text(const QString& text, int size, bool bold, const QColor& colour, int x,
                         int y) {
    QLabel* l = look::label(this, text, size, bold, colour);
    look::place(l, x, y);
    return l;
}

QLabel* HelpWindow::picture(const QString& file, int width, int height, int x, int y,
                            int canvas_width, int canvas_height, QPixmap& held) {
    held = look::resized_picture(m_services, file, width, height);
    QLabel* c = look::canvas(this, held, canvas_width, canvas_height);
    look::place(c, x, y, canvas_width, canvas_height);
    return c;
}
