#include "windows/newwindow.h"

#include "core/base/action.h"
#include "core/base/quit.h"
#include "core/base/trace.h"
#include "windows/customizeinstruct.h"
#include "windows/look.h"
#include "windows/optionmenu.h"
#include "windows/presentation.h"
#include "windows/rows.h"
#include "windows/showwindow.h"

#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Twenty characters wide, like the main window's link box. The layout was drawn with
// boxes three pixels taller than Qt's, which puts each section 102 pixels below the
// one before; at Qt's height the placed words would drift below their labels.
QLineEdit* entry_box(QWidget* window, Rows& rows, const QString& name) {
    auto* e = new QLineEdit(window);
    e->setObjectName(name);
    e->setFixedSize(look::characters_wide(e, 20), e->sizeHint().height() + 3);
    rows.add(e, Qt::AlignLeft | Qt::AlignTop, Rows::pad(38, 3));
    return e;
}

// A box with any text gives that text without surrounding white space (blanks only
// give the empty keyword); only an empty box falls back to the built-in word.
QString keyword(const QLineEdit* box, const QString& fallback) {
    const QString text = box->text();
    return text.isEmpty() ? fallback : text.trimmed();
}

} // namespace

KeywordWindow::KeywordWindow(Services services, const TextVariable* history_choice, QWidget* p)
    : QWidget(p, Qt::Window), parent(p), m_services(std::move(services)),
      m_history_choice(history_choice) {
    setObjectName(QStringLiteral("keywordWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    look::setup_window(this, 360, 550);
    // The window itself holds the focus when it opens, so no box is chosen for the
    // presenter: typing goes where they click.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();

    Rows rows(this);
    m_micro = qobject_cast<QLabel*>(rows.standard_header(m_services, this))->pixmap();
    rows.rule({0, 0, 3, 3});
    rows.label(this, QStringLiteral("Insert the LINK here"), 13, 35, 8);
    urlEntry = entry_box(this, rows, QStringLiteral("urlEntry"));
    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("Enter keyword for"), 13, 35, 8);
    nextEntry = entry_box(this, rows, QStringLiteral("nextEntry"));
    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("Enter keyword for"), 13, 35, 8);
    previousEntry = entry_box(this, rows, QStringLiteral("previousEntry"));
    rows.rule(Rows::pad(35, 15));
    rows.label(this, QStringLiteral("Enter keyword to"), 13, 35, 8);
    stopEntry = entry_box(this, rows, QStringLiteral("stopEntry"));
    rows.rule(Rows::pad(35, 15));
    QPushButton* start = look::button(this, QStringLiteral("START PRESENTATION"));
    start->setObjectName(QStringLiteral("startButton"));
    rows.add(start, Qt::AlignHCenter);
    connect(start, &QPushButton::clicked, this, guarded([this] { open_slide(); }));

    m_arrow = look::resized_picture(m_services, QStringLiteral("pictures/arrow2.png"), 16, 23);
    QLabel* arrow = look::canvas(this, m_arrow, 60, 30);
    arrow->setObjectName(QStringLiteral("arrowCanvas"));
    look::place(arrow, 162, 63, 60, 30);

    look::placed_word(this, QStringLiteral("\"NEXT\""), 146.2, 162.3)
        ->setObjectName(QStringLiteral("nextWord"));
    look::placed_word(this, QStringLiteral("\"PREVIOUS\""), 146.2, 265)
        ->setObjectName(QStringLiteral("previousWord"));
    look::placed_word(this, QStringLiteral("\"STOP\""), 142.6, 368.3)
        ->setObjectName(QStringLiteral("stopWord"));

    m_goback = look::shrunk_picture(m_services, QStringLiteral("pictures/goback.png"), 30);
    QPushButton* back = look::picture_button(this, m_goback, QStringLiteral("START"));
    back->setObjectName(QStringLiteral("gobackButton"));
    look::place(back, 155, 494);
    connect(back, &QPushButton::clicked, this, guarded([this] { goback(); }));

    m_info = look::shrunk_picture(m_services, QStringLiteral("pictures/moreinfo.png"), 35);
    QPushButton* info = look::picture_button(this, m_info, QStringLiteral("START"));
    info->setObjectName(QStringLiteral("infoButton"));
    look::place(info, 310, 510);
    connect(info, &QPushButton::clicked, this, guarded([this] { instructionpage(); }));
}

KeywordWindow::~KeywordWindow() = default;

void KeywordWindow::open_slide() {
    // The action keeps the window on the stack for the whole run; see closeEvent.
    struct Busy {
        bool& flag;
        explicit Busy(bool& f) : flag(f) { flag = true; }
        ~Busy() { flag = false; }
    } busy(m_busy);
    // An empty box takes the slide chosen in the main window's history menu, the same
    // lookup as the main window's own START PRESENTATION; it fails when nothing is chosen.
    run_presentation(m_services, urlEntry->text(), m_history_choice->get(),
                     [this](const std::shared_ptr<Microphone>& microphone) -> KeywordListener& {
                         getaccess(microphone);
                         return *c;
                     });
}

void KeywordWindow::getaccess(const std::shared_ptr<Microphone>& microphone) {
    trace(nextEntry->text());
    const QString next = keyword(nextEntry, QStringLiteral("next"));
    const QString previous = keyword(previousEntry, QStringLiteral("previous"));
    const QString thankyou = keyword(stopEntry, QStringLiteral("thank you"));
    // Built aside first: a listener that cannot be built leaves the previous one in c.
    std::unique_ptr<KeywordListener> listener =
        m_services.listener_factory(m_services, microphone, next, previous, thankyou);
    c = std::move(listener);
}

void KeywordWindow::goback() {
    close();
}

void KeywordWindow::closeEvent(QCloseEvent* event) {
    // During a start sequence or a listening run the close ends the run and then the
    // program. The window is only hidden: deleting it would pull it from under the
    // running action.
    if (m_busy) {
        event->ignore();
        hide();
        quit::request();
        return;
    }
    event->accept();
    hide(); // the grab ends with the window, before the main window comes back
    parent->show();
    show_and_focus(parent);
}

void KeywordWindow::instructionpage() {
    open_morekeyword(m_services, this);
}

KeywordWindow* open_window(const Services& services, const TextVariable* history_choice,
                           QWidget* main) {
    auto* w = new KeywordWindow(services, history_choice, main);
    w->setWindowModality(Qt::ApplicationModal);
    w->show();
    main->hide();
    return w;
}
