#include "core/base/action.h"

#include "core/base/failure.h"
#include "core/base/failurereport.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>
#include <exception>

namespace {

// While an action runs, the windows may repaint (an action that blocks lets pending
// events through) but they take no input: a presenter's clicks during a listening
// run are dropped, not replayed when it ends.
class InputBlocker : public QObject {
public:
    InputBlocker() {
        if (auto* app = QCoreApplication::instance())
            app->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
        }
    }
};

void report(const char* what) {
    report_failure(QString::fromUtf8(what));
}
} // namespace

void run_action(const std::function<void()>& action) {
    InputBlocker blocker;
    try {
        action();
    } catch (const ProgramExit& e) {
        std::fflush(stdout);
        QCoreApplication::exit(e.status);
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unexpected failure");
    }
}
