#pragma once

#include <QDir>
#include <QString>
#include <QTemporaryDir>

// A fresh temporary working directory for one test; the previous one comes back after.
class TestDir {
public:
    TestDir() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~TestDir() { QDir::setCurrent(m_previous); }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }

private:
    QString m_previous;
    QTemporaryDir m_dir;
};
