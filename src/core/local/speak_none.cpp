#include "core/base/failure.h"
#include "core/local/speak.h"

// Where espeak-ng is not built in, the words cannot be learned on the machine.
namespace speak {
namespace {
[[noreturn]] void missing() {
    throw Failure(QStringLiteral("custom words on this machine need espeak-ng, which this "
                                 "build of Vocadeck lacks; set custom/engine to service"));
}
} // namespace

std::vector<std::int16_t> say(const QString&, const Voice&) {
    missing();
}
QStringList phonemes(const QString&) {
    missing();
}
const QStringList& base_voices() {
    static const QStringList none;
    return none;
}
const QStringList& variants() {
    static const QStringList none;
    return none;
}
std::vector<std::int16_t> resample_to_16k(const std::vector<std::int16_t>& in, int) {
    return in;
}
} // namespace speak
