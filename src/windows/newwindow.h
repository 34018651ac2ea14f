#pragma once

#include "core/base/services.h"
#include "core/listening/keywordlistener.h"

#include <QPixmap>
#include <QWidget>
#include <memory>

class Microphone;
class QCloseEvent;
class QLineEdit;
class TextVariable;

// The custom keyword window: the slide link and the user's own words for next,
// previous and stop; START PRESENTATION runs the start sequence and one listening run,
// both through the services it is given.
class KeywordWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the whole window over parent, which it hides and brings back; an empty link
    // box takes history_choice, the slide chosen in the parent's history menu. Throws
    // Failure when one of its pictures cannot be loaded.
    KeywordWindow(Services services, const TextVariable* history_choice, QWidget* parent);
    ~KeywordWindow() override;

    QWidget* parent;
    QLineEdit* urlEntry = nullptr;
    QLineEdit* nextEntry = nullptr;
    QLineEdit* previousEntry = nullptr;
    QLineEdit* stopEntry = nullptr;
    // The listener of the latest START PRESENTATION that got as far as building one.
    std::unique_ptr<KeywordListener> c;

    // Builds the listener (getaccess), runs the start sequence, then listens.
    void open_slide();
    // Writes the next box's text as typed and builds the listener from the boxes into c,
    // on the START's microphone (one of its own when given none).
    void getaccess(const std::shared_ptr<Microphone>& microphone = nullptr);
    void goback();
    void instructionpage();

protected:
    // Whether by go-back or the window frame, leaving brings the main window back;
    // during a run, a close request ends the run and then the program.
    void closeEvent(QCloseEvent* event) override;

private:
    const Services m_services;
    const TextVariable* m_history_choice;
    QPixmap m_micro;
    QPixmap m_arrow;
    QPixmap m_goback;
    QPixmap m_info;
    bool m_busy = false;
};

// Opens a new custom keyword window over the main window with the input grab and
// hides the main window. Returns the window (owned by the main window; it deletes
// itself when closed).
KeywordWindow* open_window(const Services& services, const TextVariable* history_choice,
                           QWidget* main);
