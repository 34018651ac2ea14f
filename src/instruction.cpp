#include "instruction.h"

// Placeholder until the help windows land.
moreinfo::moreinfo(QWidget* p) : QWidget(p, Qt::Window), parent(p) {}
void moreinfo::on_closing() {}
