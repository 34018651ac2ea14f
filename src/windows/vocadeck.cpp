/*
 * Takes the program from its command line to its exit code. A command without windows runs on a
 * QCoreApplication and returns; otherwise start_up makes the main window with the cover over it,
 * and the event loop runs. The main window's buttons call its methods, which hand its services,
 * link box and history choice to free functions. coverpage finds the window through g_main_window,
 * so a MainWindow must exist before it is called.
 */
#include "windows/vocadeck.h"

#include "core/base/action.h"
#include "core/base/failurereport.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "core/custom/customengine.h"
#include "core/custom/customize.h"
#include "core/desktop/commandline.h"
#include "core/history/history.h"
#include "core/keys/browser.h"
#include "core/keys/keysim.h"
#include "core/listening/wake.h"
#include "core/local/localwords.h"
#include "windows/cover.h"
#include "windows/displaylost.h"
#include "windows/historymenu.h"
#include "windows/instruction.h"
#include "windows/look.h"
#include "windows/name.h"
#include "windows/newwindow.h"
#include "windows/optionmenu.h"
#include "windows/presentation.h"
#include "windows/rows.h"
#include "windows/trayicon.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <utility>

namespace {

// Set by the constructor; coverpage uses it without a null test.
MainWindow* g_main_window = nullptr;

// Ends an event loop once the window it watches is exposed (and so painted). Until then
// what sockets bring waits: a signal's quit would only end this loop, and the program
// would go on. The glib event dispatcher ignores ExcludeSocketNotifiers, hence the filter.
class ExposedWatch : public QObject {
public:
    // The filter on the application sees the events of other objects before they do, socket
    // notifiers included. Qt drops both filters when the watch is destroyed.
    ExposedWatch(QWindow* window, QEventLoop* loop) : m_window(window), m_loop(loop) {
        window->installEventFilter(this);
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Swallowing the event reads nothing from the socket, so its data is still there when the
        // watch is gone.
        if (event->type() == QEvent::SockAct)
            return true;
        // A filter runs before its target handles the event. Queuing the quit lets the window
        // receive this Expose, and paint, before the loop ends.
        if (watched == m_window && event->type() == QEvent::Expose && m_window->isExposed())
            QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        return false;
    }

private:
    QWindow* m_window;
    QEventLoop* m_loop;
};

// Runs the events until the window is on screen, a second at most (a window manager may
// hold it back). Clicks and keys wait for the main window.
void wait_until_exposed(QWidget* window) {
    QWindow* handle = window->windowHandle();
    // With no native window there is nothing to watch, and one already exposed might send no
    // further Expose, which would cost the full second.
    if (!handle || handle->isExposed())
        return;
    QEventLoop loop;
    const ExposedWatch watch(handle, &loop);
    // The loop is the timer's context: if the window is exposed early, the pending call is dropped
    // when the loop is destroyed.
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
}

} // namespace

MainWindow::MainWindow(Services s, Contents contents) : services(std::move(s)) {
    g_main_window = this;
    look::setup_window(this, 360, 575);
    setObjectName(QStringLiteral("mainWindow"));
    // With Contents::Later the pointers var, urlEntry, value_inside and slide_menu stay null, so
    // the methods that read them must wait for build().
    if (contents == Contents::Now)
        build();
}

// The order of the calls on rows is the order on screen, while placed elements keep fixed
// positions over them. A second run would ask for a second layout, which Qt refuses, and would
// overwrite the pointers to the first elements.
void MainWindow::build() {
    Rows rows(this);
    rows.standard_header(services, this);
    rows.rule({0, 0, 3, 3});

    var = new QButtonGroup(this);
    const auto radio = [&](const QString& text, int value, Rows::Pad pad) {
        auto* b = new QRadioButton(text, this);
        b->setFont(look::montserrat(13));
        QPalette p = b->palette();
        // Which of the two roles paints a radio button's text depends on the style, so both are
        // set.
        p.setColor(QPalette::WindowText, look::grey);
        p.setColor(QPalette::ButtonText, look::grey);
        b->setPalette(p);
        // The value becomes the button's id, which viewSelected reads back with checkedId().
        var->addButton(b, value);
        rows.add(b, Qt::AlignLeft, pad);
        return b;
    };
    QRadioButton* mac = radio(QStringLiteral("  Mac"), 1, {30, 1, 10, 1});
    mac->setObjectName(QStringLiteral("macButton"));
    radio(QStringLiteral("  Windows"), 2, {30, 1, 0, 0})
        ->setObjectName(QStringLiteral("windowsButton"));
    // idClicked is sent for clicks, not for setChecked.
    connect(var, &QButtonGroup::idClicked, this, guarded([this] { viewSelected(); }));

    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("Insert the LINK here"), 13, 35, 8);
    urlEntry = new QLineEdit(this);
    urlEntry->setObjectName(QStringLiteral("urlEntry"));
    urlEntry->setFixedWidth(look::characters_wide(urlEntry, 20));
    rows.add(urlEntry, Qt::AlignLeft | Qt::AlignTop, Rows::pad(38, 3));

    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("Instruction"), 13, 35, 2);
    rows.label(this, QStringLiteral("• Say                 for next slide"), 11, 35, 3);
    // The row's text leaves a gap of blanks after "Say" and this word is laid over it. A change to
    // the fonts, paddings or rows above moves the row but not the word, so the positions of the
    // three words have to be adjusted with it.
    look::placed_word(this, QStringLiteral("\"NEXT\""), 66.3, 266.7)
        ->setObjectName(QStringLiteral("nextWord"));
    rows.label(this, QStringLiteral("• Say                          for previous slide"), 11, 35,
               3);
    look::placed_word(this, QStringLiteral("\"PREVIOUS\""), 66.3, 292)
        ->setObjectName(QStringLiteral("previousWord"));
    rows.label(this, QStringLiteral("• Say                             at the end to stop APP"), 11,
               35, 3);
    look::placed_word(this, QStringLiteral("\"THANK YOU\""), 66.3, 318)
        ->setObjectName(QStringLiteral("stopWord"));

    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("SLIDE HISTORY"), 13, 35, 3);

    // One object shared by the menu, slidename and the keyword window; open_slide reads the chosen
    // name from it.
    value_inside = new TextVariable(select_text, this);
    slide_menu = new OptionMenu(value_inside, this);
    slide_menu->setObjectName(QStringLiteral("slide_menu"));
    {
        QPalette p = slide_menu->palette();
        p.setColor(QPalette::ButtonText, QColor(0xBE, 0xBE, 0xBE)); // the toolkit's "grey"
        slide_menu->setPalette(p);
        slide_menu->setFixedWidth(look::characters_wide(slide_menu, 20, 24));
    }
    // The names are read here, so the history has to be loaded before build() runs, as start_up
    // does.
    for (const QString& name : slide_history().names())
        slide_menu->add_entry(name);
    rows.add(slide_menu, Qt::AlignHCenter, {0, 0, 5, 4});

    rows.rule(Rows::pad(35, 15));
    QPushButton* save = look::button(this, QStringLiteral("SAVE"));
    save->setObjectName(QStringLiteral("saveButton"));
    rows.add(save, Qt::AlignHCenter, Rows::pad(30, 10));
    connect(save, &QPushButton::clicked, this, guarded([this] { slidename(); }));
    QPushButton* start = look::button(this, QStringLiteral("START PRESENTATION"));
    start->setObjectName(QStringLiteral("startButton"));
    rows.add(start, Qt::AlignHCenter);
    connect(start, &QPushButton::clicked, this, guarded([this] { open_slide(); }));
    QPushButton* create = look::button(this, QStringLiteral("CREATE YOUR KEYWORD"));
    create->setObjectName(QStringLiteral("createButton"));
    rows.add(create, Qt::AlignHCenter, Rows::pad(30, 10));
    connect(create, &QPushButton::clicked, this, guarded([this] { open_window(); }));

    QPushButton* clear = look::picture_button(
        this, look::shrunk_picture(services, QStringLiteral("pictures/search.png"), 15),
        QStringLiteral("START"));
    clear->setObjectName(QStringLiteral("clearButton"));
    look::place(clear, 138, 373);
    connect(clear, &QPushButton::clicked, this, guarded([this] { clearhistory(); }));

    QPushButton* info = look::picture_button(
        this, look::shrunk_picture(services, QStringLiteral("pictures/moreinfo.png"), 35),
        QStringLiteral("START"));
    info->setObjectName(QStringLiteral("infoButton"));
    // In a window set up as 360 by 575, this corner leaves 50 pixels to the right edge and 50 to
    // the bottom.
    look::place(info, 310, 525);
    connect(info, &QPushButton::clicked, this, guarded([this] { instructionpage(); }));

    QLabel* arrow = look::canvas(
        this, look::resized_picture(services, QStringLiteral("pictures/arrow2.png"), 16, 23), 14,
        21);
    arrow->setObjectName(QStringLiteral("arrowCanvas"));
    look::place(arrow, 162, 148, 60, 30);

    // Selecting the first button sets the value without running viewSelected.
    mac->setChecked(true);
}

MainWindow::~MainWindow() {
    // A MainWindow created later has taken the pointer over; destroying the earlier one must not
    // clear it.
    if (g_main_window == this)
        g_main_window = nullptr;
}

void MainWindow::viewSelected() {
    // Every id but 2 counts as Mac, also the -1 that checkedId() gives when no button is checked.
    if (var->checkedId() == 2) {
        wake::getos(QStringLiteral("windows"));
        trace(QStringLiteral("Windows"));
    } else {
        wake::getos(QStringLiteral("mac"));
        trace(QStringLiteral("Mac"));
    }
}

void MainWindow::open_slide() {
    // run_presentation gets only a reference, so the listener is owned here, outside the lambda,
    // and lives until the run has returned.
    std::unique_ptr<KeywordListener> listener;
    run_presentation(services, urlEntry->text(), value_inside->get(),
                     [&](const std::shared_ptr<Microphone>& microphone) -> KeywordListener& {
                         listener = services.make_builtin_listener(services, microphone);
                         return *listener;
                     });
}

// The leading :: reaches the free function; inside the class the plain name means this method. The
// same holds for clearhistory and open_window below.
void MainWindow::slidename() {
    ::slidename(this, urlEntry->text(), slide_menu, value_inside);
}

void MainWindow::clearhistory() {
    ::clearhistory(slide_menu);
}

void MainWindow::open_window() {
    ::open_window(this);
}

KeywordWindow* open_window(MainWindow* main) {
    // Three arguments select the other overload, so this does not call itself.
    return open_window(main->services, main->value_inside, main);
}

void MainWindow::instructionpage() {
    open_moreinfo(services, this);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing the main window ends the program, whatever else is open; during a
    // listening run, as soon as the run has ended.
    event->accept();
    // vocadeck_main turns off quitting on the last closed window, so accepting the event alone
    // would leave the event loop running.
    quit::request();
}

void coverpage() {
    auto* c = new cover(g_main_window->services, g_main_window);
    c->setAttribute(Qt::WA_DeleteOnClose);
    // Qt ignores a change of modality on a visible window, so this comes before show().
    c->setWindowModality(Qt::ApplicationModal);
    c->show();
    g_main_window->hide();
}

// Only stores the functions and calls none of them, so it can run before keysim::init.
Services platform_services() {
    Services services;
    services.open = open_in_browser;
    services.wait = keysim::wait_redrawing;
    services.make_builtin_listener = wake::make_voice3;
    services.listener_factory = make_chosen_custom_listener;
    services.speech_listener = make_custom_keywords;
    services.local_listener = make_local_keywords;
    return services;
}

// The fonts and the key injection use the local services first; then they are moved into the
// window, and from there on only window->services may be used.
std::unique_ptr<MainWindow> start_up(Services services) {
    look::load_fonts(services);
    try {
        keysim::init(services);
    } catch (const std::exception& e) {
        // The windows are still useful without key injection; say why keys will fail.
        report_failure(QString::fromUtf8(e.what()));
    }
    // Matches the Mac button that build() checks without running viewSelected; a different default
    // has to change in both places.
    wake::getos(QStringLiteral("mac"));
    load_history();
    // The cover is what the user waits for: it goes on screen over the main window's
    // frame, and the main window fills in behind it.
    auto window = std::make_unique<MainWindow>(std::move(services), MainWindow::Contents::Later);
    coverpage();
    // coverpage returns nothing, so the cover is looked up among the window's children. The wait
    // comes before build(), which handles no events while it loads pictures and would delay the
    // cover's painting.
    if (auto* c = window->findChild<cover*>())
        wait_until_exposed(c);
    window->build();
    return window;
}

// Returns 2 for a command line that cannot be parsed, 1 when a command or the start-up fails, 0
// after a command that worked, and otherwise the event loop's own result.
int vocadeck_main(int argc, char** argv) {
    CommandLine line;
    try {
        line = parse_command_line(argc, argv);
    } catch (const std::exception& e) {
        // No application object exists yet, so the message goes straight to stderr.
        std::fprintf(stderr, "vocadeck: %s\n", e.what());
        return 2;
    }
    if (line.command != CommandLine::Command::Windows) {
        // No window: these work from a terminal without a display.
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("vocadeck"));
        try {
            // Help and version are the same wherever the program works.
            if (line.data_home && line.command != CommandLine::Command::Help &&
                line.command != CommandLine::Command::Version)
                enter_data_home();
            run_command(line.command);
        } catch (const std::exception& e) {
            report_failure(QString::fromUtf8(e.what()));
            return 1;
        }
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vocadeck"));
    report_display_loss();
    // The main window is hidden while the cover is up, so closing the cover could otherwise count
    // as closing the last window and end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Declared after app and outside the try block: both live until exec() returns, then the tray
    // goes first, the window next and the application last.
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<TrayIcon> tray;
    try {
        if (line.data_home)
            enter_data_home();
        // From here a signal may arrive while start_up still waits for the cover; ExposedWatch
        // holds it back until that wait is over.
        quit::on_signals();
        window = start_up(platform_services());
        tray = make_tray_icon(window->services);
    } catch (const std::exception& e) {
        report_failure(QString::fromUtf8(e.what()));
        return 1;
    }
    return QApplication::exec();
}
