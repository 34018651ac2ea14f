#pragma once

#include <QThread>
#include <functional>

// A thread that runs one function: QThread rather than std::thread, which not every
// toolchain the program is built with has, and without QThread::create's std::future.
class Worker : public QThread {
public:
    explicit Worker(std::function<void()> job) : m_job(std::move(job)) {}

protected:
    void run() override { m_job(); }

private:
    std::function<void()> m_job;
};
