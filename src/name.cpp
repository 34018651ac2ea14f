#include "name.h"

// Placeholder until the naming dialog lands.
nameslide::nameslide(QWidget* p, const QString& u, OptionMenu* m, TextVariable* v)
    : QWidget(p, Qt::Window), menu(m), var(v), parent(p), url(u) {}
void nameslide::update_option_menu(const QStringList&) {}
void nameslide::saveslide() {}
void nameslide::closebutton() {}
