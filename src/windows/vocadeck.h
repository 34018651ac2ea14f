#pragma once

#include "core/base/services.h"

#include <QString>
#include <QWidget>
#include <memory>

class QButtonGroup;
class QLineEdit;
class OptionMenu;
class TextVariable;

// The main window: platform choice, link box, slide history menu and the start actions.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    // Later: only the frame (title, size, colour) until build() fills it in; start-up
    // shows the cover over the frame first.
    enum class Contents { Now, Later };
    // The window and every window opened from it reach the world through these services.
    explicit MainWindow(Services services, Contents contents = Contents::Now);
    ~MainWindow() override;
    // The contents, once; throws Failure when a picture cannot be loaded.
    void build();

    const Services services;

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

protected:
    void closeEvent(QCloseEvent* event) override;
};

class KeywordWindow;
// The keyword window over this main window, with its services and history choice.
KeywordWindow* open_window(MainWindow* main);

// Opens the cover over the main window with the input grab and hides the main window.
void coverpage();

// Start-up in order, in a running application: fonts, key injection (a failure is only
// reported), the platform tag "mac", the history file, the main window's frame and the
// cover over it, then, once the cover is on screen, the main window's contents, all with
// these services. Throws Failure when a window cannot be built.
std::unique_ptr<MainWindow> start_up(Services services);

// The real ones: open_in_browser, keysim::wait_redrawing, wake::make_voice3,
// make_custom_keywords and the packaged resources; the injector is made by keysim::init.
Services platform_services();

// The program: start_up() with the platform's services, then the event loop until the
// main window closes.
int vocadeck_main(int argc, char** argv);
