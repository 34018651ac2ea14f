#pragma once

#include "core/listening/keywordlistener.h"

#include <QPixmap>
#include <QWidget>
#include <memory>

class MainWindow;
class QCloseEvent;
class QLineEdit;

// The custom keyword window: the slide link and the user's own words for next,
// previous and stop; START PRESENTATION runs the start sequence and one listening run,
// both through the main window's services.
class KeywordWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the whole window; throws Failure when one of its pictures cannot be loaded.
    explicit KeywordWindow(MainWindow* parent);
    ~KeywordWindow() override;

    MainWindow* parent;
    QLineEdit* urlEntry = nullptr;
    QLineEdit* nextEntry = nullptr;
    QLineEdit* previousEntry = nullptr;
    QLineEdit* stopEntry = nullptr;
    // The listener of the latest START PRESENTATION that got as far as building one.
    std::unique_ptr<KeywordListener> c;

    // Builds the listener (getaccess), runs the start sequence, then listens.
    void open_slide();
    // Writes the next box's text as typed and builds the listener from the boxes into c.
    void getaccess();
    void goback();
    void instructionpage();

protected:
    // Whether by go-back or the window frame, leaving brings the main window back;
    // during a run, a close request ends the run and then the program.
    void closeEvent(QCloseEvent* event) override;

private:
    QPixmap m_micro;
    QPixmap m_arrow;
    QPixmap m_goback;
    QPixmap m_info;
    bool m_busy = false;
};

// Opens a new custom keyword window over the main window with the input grab and
// hides the main window. Returns the window (owned by the main window; it deletes
// itself when closed).
KeywordWindow* open_window(MainWindow* main);
