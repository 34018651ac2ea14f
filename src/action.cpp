#include "action.h"

#include "failure.h"

#include <QCoreApplication>
#include <cstdio>
#include <exception>

namespace {
void report(const char* what) {
    std::fflush(stdout);
    std::fprintf(stderr, "vocadeck: %s\n", what);
    std::fflush(stderr);
}
} // namespace

void run_action(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProgramExit& e) {
        std::fflush(stdout);
        QCoreApplication::exit(e.status);
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unexpected failure");
    }
}
