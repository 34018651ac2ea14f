#pragma once

#include "core/base/services.h"
#include "core/listening/keywordlistener.h"

#include <QString>
#include <memory>

class Microphone;

// Which engine hears the custom words: the streaming speech service, or the one that
// learns them on this machine.
enum class CustomEngine { Service, Local };

// The setting custom/engine: "service" or "local"; without it the service when a key is
// configured (the keyring, else speech/api_key in the settings file), this machine
// otherwise. The key is looked up, never printed. Throws Failure naming the setting for
// any other value.
CustomEngine custom_engine();

// The keyword window's factory: traces which engine runs ("custom words: on this
// machine" or "custom words: via the speech service") and builds that engine's listener
// through the services (speech_listener or local_listener).
std::unique_ptr<KeywordListener>
make_chosen_custom_listener(const Services& services, const std::shared_ptr<Microphone>& microphone,
                            const QString& next, const QString& previous, const QString& thankyou);
