#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class KeywordListener;

class QButtonGroup;
class QLineEdit;
class OptionMenu;
class TextVariable;

// Full path of a resource file given its path relative to the resource base
// (for example "pictures/micro.png"). The path is not tested for existence.
QString resource_path(const QString& relative_path);
// Overrides the resource base (tests; an empty text restores the rule).
void set_resource_base(const QString& directory);

// Shows a window again (also from minimised), raises it and gives it the keyboard focus.
void show_and_focus(QWidget* window);

// Keeps the windows painting while an action blocks the event loop, without
// letting them take input.
void redraw_pending();

// The main window: platform choice, link box, slide history menu and the start actions.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    MainWindow();
    ~MainWindow() override;

    QButtonGroup* var = nullptr; // 1 Mac, 2 Windows
    QLineEdit* urlEntry = nullptr;
    TextVariable* value_inside = nullptr;
    OptionMenu* slide_menu = nullptr;

    void viewSelected();
    void open_slide();
    void slidename();
    void clearhistory();
    void open_window();
    void instructionpage();

    // What START PRESENTATION runs; replaced by tests so that they neither wait nor listen.
    // The listener is built first: what it checks (keyword files, microphone) fails
    // before the browser opens.
    std::function<void(const QString& address)> start_sequence;
    std::function<std::unique_ptr<KeywordListener>()> make_listener;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// The one main window of the running program (null before it is built).
MainWindow* main_window();

// Opens the cover over the main window with the input grab and hides the main window.
void coverpage();

// The program: start-up in order, then the event loop until the main window closes.
int vocadeck_main(int argc, char** argv);
