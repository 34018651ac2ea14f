#include "windows/name.h"

#include "core/base/action.h"
#include "core/history/history.h"
#include "windows/historymenu.h"
#include "windows/look.h"
#include "windows/optionmenu.h"
#include "windows/rows.h"
#include "windows/showwindow.h"

#include <QLineEdit>
#include <QPushButton>

// A dialog rather than a plain window: the window system then knows whose it is
// (WM_TRANSIENT_FOR) and places it over the main window.
nameslide::nameslide(QWidget* p, const QString& u, OptionMenu* m, TextVariable* v)
    : QWidget(p, Qt::Dialog), menu(m), var(v), parent(p) {
    setObjectName(QStringLiteral("nameslide"));
    setWindowTitle(QStringLiteral("Name slide"));
    Rows rows(this);
    urlEntry = new QLineEdit(this);
    urlEntry->setObjectName(QStringLiteral("urlEntry"));
    urlEntry->setFixedWidth(look::characters_wide(urlEntry, 20));
    rows.add(urlEntry, Qt::AlignHCenter);
    // The toolkit's background (not white) and no header.
    setFixedSize(210, 80);
    url = u;
    cancelbutton = look::button(this, QStringLiteral("cancel"));
    cancelbutton->setObjectName(QStringLiteral("cancelbutton"));
    rows.add(cancelbutton, Qt::AlignHCenter);
    connect(cancelbutton, &QPushButton::clicked, this, guarded([this] { closebutton(); }));
    savedbutton = look::button(this, QStringLiteral("save"));
    savedbutton->setObjectName(QStringLiteral("savedbutton"));
    rows.add(savedbutton, Qt::AlignHCenter);
    connect(savedbutton, &QPushButton::clicked, this, guarded([this] { saveslide(); }));

    // The entry box does not take the keyboard focus when the dialog opens: the window
    // keeps it until the user clicks into the box.
    setFocusPolicy(Qt::ClickFocus);
    setFocus();
}

void nameslide::update_option_menu(const QStringList& new_choices) {
    var->set(select_text);
    menu->delete_all();
    for (const QString& name : new_choices)
        menu->add_entry(name);
}

void nameslide::saveslide() {
    const QString name = urlEntry->text();
    SlideHistory& history = slide_history();
    if (!history.contains(name))
        history.add(name, url);
    // A failed write ends the action here: the dialog stays open with its grab.
    write_history();
    close();
    // The placeholder stays in the file until the next write, as it is removed only now.
    if (history.contains(placeholder_name))
        history.remove(placeholder_name);
    update_option_menu(history.names());
    show_and_focus(parent);
}

void nameslide::closebutton() {
    close();
    show_and_focus(parent);
}

void slidename(QWidget* main, const QString& link, OptionMenu* menu, TextVariable* var) {
    auto* dialog = new nameslide(main, link, menu, var);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
}
