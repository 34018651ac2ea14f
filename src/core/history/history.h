#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

inline const QString placeholder_name = QStringLiteral("no saved slides");
inline const QString select_text = QStringLiteral("select your slide");

// The slide history: names to addresses, in the order of adding.
class SlideHistory {
public:
    using Entry = QPair<QString, QString>;

    bool contains(const QString& name) const;
    void add(const QString& name, const QString& address); // at the end
    void remove(const QString& name);
    QStringList names() const;
    const QList<Entry>& entries() const { return m_entries; }
    void set_entries(QList<Entry> entries);
    // The address under the name; throws Failure when there is none.
    QString lookup(const QString& name) const;
    void reset_to_placeholder();

private:
    QList<Entry> m_entries;
};

// The one history of the program.
SlideHistory& slide_history();

void load_history();
void write_history();
