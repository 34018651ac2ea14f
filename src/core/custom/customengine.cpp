/*
 * Decides which engine hears the custom words and builds its listener. The choice is made anew for
 * each listener, from the setting custom/engine or, without it, from whether a key is configured.
 * The chosen factory in Services then does the building.
 */
#include "core/custom/customengine.h"

#include "core/base/failure.h"
#include "core/base/settings.h"
#include "core/base/trace.h"
#include "core/desktop/keystore.h"

namespace {
// Whether a key is configured at all, whatever its form: a malformed one still means the
// presenter chose the service, and its run says what is wrong with it.
bool key_configured() {
    // The settings file is consulted only when the keyring yields no key; a value of nothing but
    // blanks there counts as none.
    if (read_speech_key().state == StoredKey::State::Found)
        return true;
    const std::optional<QString> key = setting_value(QStringLiteral("speech/api_key"));
    return key && !key->trimmed().isEmpty();
}
} // namespace

CustomEngine custom_engine() {
    const std::optional<QString> value = setting_value(QStringLiteral("custom/engine"));
    // The key is looked up only when the setting is absent, so an explicit choice does not touch
    // the keyring. A setting that is present but empty throws below.
    if (!value)
        return key_configured() ? CustomEngine::Service : CustomEngine::Local;
    const QString text = value->trimmed().toLower();
    if (text == QLatin1String("service"))
        return CustomEngine::Service;
    if (text == QLatin1String("local"))
        return CustomEngine::Local;
    throw Failure(QStringLiteral("the setting custom/engine in %1 must be service or local")
                      .arg(settings_file_path()));
}

std::unique_ptr<KeywordListener>
make_chosen_custom_listener(const Services& services, const std::shared_ptr<Microphone>& microphone,
                            const QString& next, const QString& previous, const QString& thankyou) {
    if (custom_engine() == CustomEngine::Local) {
        trace(QStringLiteral("custom words: on this machine"));
        // Calling an empty std::function would throw std::bad_function_call, so it is turned into
        // a Failure with a readable text. The trace line has gone out by then.
        if (!services.local_listener)
            throw Failure(QStringLiteral("custom words on this machine are not available here"));
        return services.local_listener(services, microphone, next, previous, thankyou);
    }
    trace(QStringLiteral("custom words: via the speech service"));
    if (!services.speech_listener)
        throw Failure(QStringLiteral("the speech service is not available here"));
    return services.speech_listener(services, microphone, next, previous, thankyou);
}
