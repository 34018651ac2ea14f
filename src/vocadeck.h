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

// Opens the cover over the main window with the input grab and hides the main window.
void coverpage();

// Start-up in order, in a running application: fonts, key injection (a failure is only
// reported), the platform tag "mac", the history file, the main window and the cover
// over it. Throws Failure when a window cannot be built.
std::unique_ptr<MainWindow> start_up();

// The program: start_up(), then the event loop until the main window closes.
int vocadeck_main(int argc, char** argv);
