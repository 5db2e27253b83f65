/*
 * Keeps a fixed table of flite voices and loads each voice's shared library lazily with dlopen, at
 * most once per FliteVoices object. Each table entry has a Loaded slot at the same index in
 * loaded_, so load finds a voice's slot by pointer arithmetic. Any VoiceInfo passed in must
 * therefore come from this table, through knownVoices or findVoice. The first load records either
 * a registered cst_voice or a failure text, and later calls reuse that outcome. available and
 * synthesise both go through load; the destructor unregisters the voices and closes the libraries.
 */
#include "praxilune/speak/flite_voices.hpp"

#include <dlfcn.h>
#include <flite/flite.h>

#include <array>

namespace praxilune::speak {
namespace {

// The US English voices of Debian's libflite1. slt, rms and awb are
// statistical parametric voices; kal and kal16 are older diphone voices.
constexpr std::array<VoiceInfo, 5> kVoices{{
    {"rms", "US English, male (statistical parametric)"},
    {"slt", "US English, female (statistical parametric)"},
    {"awb", "Scottish English, male (statistical parametric)"},
    {"kal16", "US English, male (diphone, 16 kHz)"},
    {"kal", "US English, male (diphone, 8 kHz)"},
}};

// Checked at compile time: reordering the table or changing kDefaultVoice without the other breaks
// the build.
static_assert(kVoices[0].name == kDefaultVoice, "the default voice is listed first");

using RegisterVoice = cst_voice* (*)(const char*);
using UnregisterVoice = void (*)(cst_voice*);

}  // namespace

// One slot per voice: `tried` keeps a failed dlopen from being repeated, and `failure` keeps its
// text for every later call.
struct FliteVoices::Loaded {
    bool tried = false;
    std::string failure;
    void* library = nullptr;
    cst_voice* voice = nullptr;
    UnregisterVoice unregister = nullptr;
};

std::span<const VoiceInfo> knownVoices() {
    return kVoices;
}

const VoiceInfo* findVoice(std::string_view name) {
    for (const VoiceInfo& voice : kVoices) {
        if (voice.name == name) {
            return &voice;
        }
    }
    return nullptr;
}

FliteVoices::FliteVoices(std::optional<std::string> voiceDir)
    : voiceDir_(std::move(voiceDir)), loaded_(std::make_unique<Loaded[]>(kVoices.size())) {
    flite_init();
}

FliteVoices::~FliteVoices() {
    for (std::size_t i = 0; i < kVoices.size(); ++i) {
        Loaded& entry = loaded_[i];
        // The voice is unregistered before its library is closed, because the unregister function
        // lives in that library.
        if (entry.voice != nullptr && entry.unregister != nullptr) {
            entry.unregister(entry.voice);
        }
        if (entry.library != nullptr) {
            ::dlclose(entry.library);
        }
    }
}

FliteVoices::Loaded* FliteVoices::load(const VoiceInfo& voice, std::string* reason) {
    // The index is the entry's position in kVoices: &kVoices[3] gives 3, the kal16 slot.
    const auto index = static_cast<std::size_t>(&voice - kVoices.data());
    Loaded& entry = loaded_[index];
    if (!entry.tried) {
        entry.tried = true;
        // For "slt" the file is "libflite_cmu_us_slt.so.1" and the symbols are register_cmu_us_slt
        // and unregister_cmu_us_slt. With a voice folder "/opt/v" the file becomes
        // "/opt/v/libflite_cmu_us_slt.so.1". Without one, the name has no slash and dlopen
        // searches the usual library path.
        const std::string stem = "cmu_us_" + std::string(voice.name);
        std::string file = "libflite_" + stem + ".so.1";
        if (voiceDir_) {
            file = *voiceDir_ + "/" + file;
        }
        entry.library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (entry.library == nullptr) {
            const char* text = ::dlerror();
            entry.failure = text != nullptr ? text : file + ": cannot be loaded";
        } else {
            auto registerVoice = reinterpret_cast<RegisterVoice>(
                ::dlsym(entry.library, ("register_" + stem).c_str()));
            entry.unregister = reinterpret_cast<UnregisterVoice>(
                ::dlsym(entry.library, ("unregister_" + stem).c_str()));
            // A library without the register symbol leaves the voice null and is reported as not a
            // flite voice. The library stays open until the destructor.
            entry.voice = registerVoice != nullptr ? registerVoice(nullptr) : nullptr;
            if (entry.voice == nullptr) {
                entry.failure = file + ": not a flite voice";
            }
        }
    }
    // Reached on every call, so a voice that failed once keeps failing with the same reason.
    if (entry.voice == nullptr) {
        if (reason != nullptr) {
            *reason = entry.failure;
        }
        return nullptr;
    }
    return &entry;
}

bool FliteVoices::available(const VoiceInfo& voice) {
    return load(voice, nullptr) != nullptr;
}

Result<Wave> FliteVoices::synthesise(const VoiceInfo& voice, std::string_view text, double rate,
                                     Missing* missing) {
    std::string reason;
    Loaded* entry = load(voice, &reason);
    if (entry == nullptr) {
        if (missing != nullptr) {
            // Filled only when the voice cannot be loaded, so a caller can tell an absent voice
            // from a failure to speak; other failures leave it untouched.
            missing->reason = reason;
        }
        return fail("voice \"" + std::string(voice.name) + "\" is not installed: " + reason);
    }
    // The voices' duration model scales each phone's length; the pitch
    // contour is predicted per frame, so it is kept (docs/voice.md
    // measures it).
    feat_set_float(entry->voice->features, "duration_stretch", static_cast<float>(1.0 / rate));
    // A string_view need not be null-terminated, so the text is copied before it goes to the C
    // API.
    const std::string terminated(text);
    cst_wave* raw = flite_text_to_wave(terminated.c_str(), entry->voice);
    if (raw == nullptr) {
        return fail("the voice \"" + std::string(voice.name) + "\" could not speak the text");
    }
    Wave wave;
    wave.sampleRate = raw->sample_rate;
    // Sample i*channels is the first channel of each interleaved frame; a channel count of zero or
    // less is treated as one.
    const int channels = raw->num_channels > 0 ? raw->num_channels : 1;
    wave.samples.reserve(static_cast<std::size_t>(raw->num_samples));
    for (int i = 0; i < raw->num_samples; ++i) {
        // The voices are mono; should one not be, its first channel is used.
        wave.samples.push_back(raw->samples[static_cast<std::size_t>(i) * channels]);
    }
    // flite's wave is freed only after its samples have been copied out.
    delete_wave(raw);
    return wave;
}

}  // namespace praxilune::speak
