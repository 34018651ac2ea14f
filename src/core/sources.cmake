# What the core library compiles, by platform, relative to this folder. Read by
# CMakeLists.txt beside it and by scripts/windows-build.cmake, so that the Windows check
# compiles what the Windows build does, with its defines.
set(vocadeck_core_sources
    audio/audiocapture.cpp
    audio/inputdevice.cpp
    audio/microphone.cpp
    base/action.cpp
    base/eventpump.cpp
    base/failurereport.cpp
    base/quit.cpp
    base/resources.cpp
    base/services.cpp
    base/settings.cpp
    base/trace.cpp
    custom/customengine.cpp
    custom/customize.cpp
    custom/speechprotocol.cpp
    desktop/commandline.cpp
    desktop/keystore.cpp
    desktop/notifier.cpp
    history/history.cpp
    history/historyformat.cpp
    history/unicode_nonprintable.cpp
    history/unicode_printable.cpp
    keys/browser.cpp
    keys/keysim.cpp
    keys/slideservice.cpp
    listening/keywordfile.cpp
    listening/kwsnet.cpp
    listening/listenstatus.cpp
    listening/speechembedding.cpp
    listening/weightsfile.cpp
    listening/wake.cpp
    listening/wakeengine.cpp
    local/bpe.cpp
    local/channel.cpp
    local/checkmodel.cpp
    local/frontend.cpp
    local/learner.cpp
    local/localwords.cpp
    local/negativebank.cpp
    local/pausegate.cpp
    local/product.cpp
    local/safetensors.cpp
    local/spotter.cpp
    local/whisper.cpp
    local/wordcheck.cpp
    local/wordcache.cpp
    local/wordhead.cpp)
# The word check's matrix products: OpenBLAS where Debian has it, else Eigen alone.
set(vocadeck_blas_sources local/blas_openblas.cpp)
set(vocadeck_noblas_sources local/blas_none.cpp)
# espeak-ng speaks the words learned on the machine; the Windows build has a stand-in.
set(vocadeck_espeak_sources local/speak.cpp)
set(vocadeck_noespeak_sources local/speak_none.cpp)
# PocketSphinx's side (utterances, decoders, confirming the network), or the stand-in
# that refuses the detectors on it.
set(vocadeck_sphinx_sources listening/wakeengine_sphinx.cpp)
set(vocadeck_nosphinx_sources listening/wakeengine_nosphinx.cpp)

set(vocadeck_linux_sources
    platform/linux/keyinjector_linux.cpp
    platform/linux/keyinjector_uinput.cpp
    platform/linux/keyinjector_x11.cpp
    platform/linux/platform_linux.cpp
    platform/posix/signals_posix.cpp
    platform/posix/terminal_posix.cpp)
set(vocadeck_mac_sources
    platform/mac/keyinjector_mac.mm
    platform/mac/platform_mac.cpp
    platform/posix/signals_posix.cpp
    platform/posix/terminal_posix.cpp)
set(vocadeck_win_sources
    platform/win/keyinjector_win.cpp
    platform/win/platform_win.cpp
    platform/win/terminal_win.cpp)

# windows.h without min/max macros, without the rarely used APIs, and with the
# wide-character functions.
set(vocadeck_win_defines NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
