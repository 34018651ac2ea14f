#pragma once

#include <QString>
#include <atomic>
#include <functional>

// Where the word check's recogniser (Whisper tiny, MIT licence, OpenAI) comes from. The
// setting custom/check_model names a folder of its files (a model hub's layout), or "off";
// without it the files are fetched once from the model hub (HF_ENDPOINT, else
// huggingface.co) into $XDG_CACHE_HOME/vocadeck/models/whisper-tiny/, each checked
// against its SHA-256 before it is kept.
namespace check_model {

// "" when the setting turns the check off. Throws Failure when the files cannot be had;
// the fetch runs on the calling thread with an event loop of its own.
QString folder(const std::function<void(int percent)>& progress, const std::atomic<bool>& cancel);

// The cache folder the files are fetched into.
QString cache_folder();

} // namespace check_model
