#include "praxilune/ui/gstreamer_audio_player.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>

namespace praxilune {
namespace {

// playbin's flag for the audio stream: the only one we want (no video or
// subtitle branches are built even when a file carries them).
constexpr guint kPlayAudioOnly = 1u << 1;
constexpr const char* kBytesKey = "praxilune-recording";
// Set on a pipeline whose recording plays at another speed.
constexpr const char* kSeekableKey = "praxilune-seekable";

// Every recording passes through this filter into the output: the samples
// as 32-bit floats, so the fade can scale them in place.
constexpr const char* kFadeFilter =
    "audioconvert ! capsfilter name=praxilune-fade "
    "caps=audio/x-raw,format=F32LE,layout=interleaved";
constexpr const char* kFadeElement = "praxilune-fade";

// What the sound server holds ahead of the ear (an audio sink's
// "buffer-time", "latency-time"; microseconds). A stop is heard once the
// fade has come through this, so it is kept short, above what a busy
// desktop needs to play without gaps.
constexpr gint64 kOutputBufferUs = 80'000;
constexpr gint64 kOutputPeriodUs = 10'000;

// How often a fading recording is looked at, and how long it may take
// before it is cut whatever it is doing (an output that stalled).
constexpr guint kFadeTickMs = 5;
constexpr gint64 kFadeLimitUs = 600'000;
// Silence played after the fade before the output is closed, so closing
// never cuts anything audible. The sound server's position runs ahead of
// what is heard by some milliseconds on a busy machine (it is interpolated
// between its timing reports), so the margin is generous: 10 ms of silence
// cut the fade short about one stop in five on a loaded two-core machine.
constexpr GstClockTime kSilenceBeforeClose = 50 * GST_MSECOND;

// GStreamer is started once per process; its failure is kept as the reason
// every later play gives.
const std::optional<std::string>& initialisationFailure() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            failure = std::string(kAudioGStreamerUnavailable) +
                      (error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
        }
    });
    return failure;
}

std::string messageText(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    g_free(debug);
    return text;
}

// Hands the recording to the pipeline's source once it exists: one buffer,
// then the end of the stream. Runs on whichever thread changes the state.
// A recording played at another speed is seeked (the speed is the seek's
// rate), so its source serves the bytes from any offset: the recording is
// in memory, and each request for data pushes the rest of it from where the
// last seek put it. Streaming threads only.
struct SeekableBytes {
    GBytes* bytes = nullptr;
    std::atomic<guint64> offset{0};
    ~SeekableBytes() { g_bytes_unref(bytes); }
};

gboolean onSeekData(GstElement*, guint64 offset, gpointer data) {
    auto* source = static_cast<SeekableBytes*>(data);
    if (offset > g_bytes_get_size(source->bytes)) {
        return FALSE;
    }
    source->offset = offset;
    return TRUE;
}

void onNeedData(GstElement* appsrc, guint, gpointer data) {
    auto* source = static_cast<SeekableBytes*>(data);
    const gsize size = g_bytes_get_size(source->bytes);
    const guint64 offset = source->offset.exchange(size);
    GstFlowReturn flow = GST_FLOW_OK;
    if (offset < size) {
        GstBuffer* buffer = gst_buffer_new_wrapped_bytes(
            g_bytes_new_from_bytes(source->bytes, offset, size - offset));
        GST_BUFFER_OFFSET(buffer) = offset;
        g_signal_emit_by_name(appsrc, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
    }
    g_signal_emit_by_name(appsrc, "end-of-stream", &flow);
}

void deleteSeekable(gpointer data, GClosure*) {
    delete static_cast<SeekableBytes*>(data);
}

// appsrc's "stream-type" for a source that can seek in push mode
// (GST_APP_STREAM_TYPE_SEEKABLE, without linking the app library).
constexpr gint kSeekableStream = 1;

void onSourceSetup(GstElement* playbin, GstElement* source, gpointer) {
    auto* bytes = static_cast<GBytes*>(g_object_get_data(G_OBJECT(playbin), kBytesKey));
    if (bytes == nullptr ||
        g_object_class_find_property(G_OBJECT_GET_CLASS(source), "size") == nullptr) {
        return;
    }
    const gsize size = g_bytes_get_size(bytes);
    g_object_set(source, "format", GST_FORMAT_BYTES, "size", static_cast<gint64>(size), "max-bytes",
                 static_cast<guint64>(size), nullptr);
    if (g_object_get_data(G_OBJECT(playbin), kSeekableKey) != nullptr) {
        auto* seekable = new SeekableBytes{g_bytes_ref(bytes)};
        g_object_set(source, "stream-type", kSeekableStream, nullptr);
        g_signal_connect_data(source, "need-data", G_CALLBACK(onNeedData), seekable, deleteSeekable,
                              static_cast<GConnectFlags>(0));
        g_signal_connect(source, "seek-data", G_CALLBACK(onSeekData), seekable);
        return;
    }
    GstBuffer* buffer = gst_buffer_new_wrapped_bytes(bytes);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    g_signal_emit_by_name(source, "end-of-stream", &flow);
}

// Shared by the loop thread, which asks for the fade, and the streaming
// thread, which applies it to the samples passing the filter.
struct FadeGate {
    std::atomic<bool> requested{false};
    // The stream time from which only silence follows (the fade is written).
    std::atomic<GstClockTime> silentFrom{GST_CLOCK_TIME_NONE};
    // The end of the recording went past the filter before the fade began.
    std::atomic<bool> ended{false};
    // Streaming thread only: frames of the fade written so far.
    std::uint64_t fadeFrames = 0;
};

// Scales the samples after a stop was asked for: linearly from full to
// nothing over kAudioFadeMs, then silence (buffers keep flowing, so the
// output plays the fade out and never runs dry).
GstPadProbeReturn fadeSamples(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    FadeGate& gate = **static_cast<std::shared_ptr<FadeGate>*>(data);
    if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) != 0) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
            gate.ended = true;
        }
        return GST_PAD_PROBE_OK;
    }
    if (!gate.requested) {
        return GST_PAD_PROBE_OK;
    }
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gint rate = 0;
    gint channels = 0;
    if (caps != nullptr) {
        const GstStructure* format = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(format, "rate", &rate);
        gst_structure_get_int(format, "channels", &channels);
        gst_caps_unref(caps);
    }
    if (rate <= 0 || channels <= 0) {
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
        return GST_PAD_PROBE_OK;
    }
    auto* samples = reinterpret_cast<float*>(map.data);
    const std::uint64_t frames = map.size / (sizeof(float) * static_cast<std::size_t>(channels));
    const std::uint64_t fadeLength =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(rate) * kAudioFadeMs / 1000);
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
        float gain = 0.0f;
        if (gate.fadeFrames < fadeLength) {
            ++gate.fadeFrames;
            gain =
                static_cast<float>(fadeLength - gate.fadeFrames) / static_cast<float>(fadeLength);
            if (gate.fadeFrames == fadeLength && GST_BUFFER_PTS_IS_VALID(buffer)) {
                gate.silentFrom =
                    GST_BUFFER_PTS(buffer) + gst_util_uint64_scale_int(frame + 1, GST_SECOND, rate);
            }
        }
        for (gint channel = 0; channel < channels; ++channel) {
            samples[frame * static_cast<std::uint64_t>(channels) +
                    static_cast<std::uint64_t>(channel)] *= gain;
        }
    }
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void deleteGate(gpointer data) {
    delete static_cast<std::shared_ptr<FadeGate>*>(data);
}

// Keeps what an audio output holds ahead short (see kOutputBufferUs); the
// automatic output makes its real sink inside itself, hence the deep watch.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    if (g_object_class_find_property(type, "buffer-time") != nullptr &&
        g_object_class_find_property(type, "latency-time") != nullptr) {
        g_object_set(element, "buffer-time", kOutputBufferUs, "latency-time", kOutputPeriodUs,
                     nullptr);
    }
}

// A recording being stopped: it plays its fade out, then it is closed.
struct Fading {
    GstElement* pipeline = nullptr;
    std::shared_ptr<FadeGate> gate;
    gint64 startedUs = 0;
};

}  // namespace

struct GStreamerAudioPlayer::Impl {
    GStreamerAudioPlayerOptions options;
    GstElement* pipeline = nullptr;
    std::shared_ptr<FadeGate> gate;  // the fade of `pipeline`
    bool watching = false;
    // `pipeline` is prerolled and starts once the one fading has gone quiet.
    bool startPending = false;
    std::optional<Fading> fading;
    guint fadeTick = 0;
    EndHandler onEnd;
    std::function<void()> onFinished;  // AudioPlayer's listener

    ~Impl() {
        release();
        closeFading();
    }

    void unwatch() {
        if (watching) {
            GstBus* bus = gst_element_get_bus(pipeline);
            gst_bus_remove_watch(bus);
            gst_object_unref(bus);
            watching = false;
        }
    }

    // Closes the recording at once (no fade).
    void release() {
        if (pipeline == nullptr) {
            return;
        }
        unwatch();
        startPending = false;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
        gate.reset();
    }

    // Stops the recording with a fade: a recording that is being heard
    // fades out over kAudioFadeMs and is closed once the fade has been
    // played; one not yet heard is closed at once.
    void fadeOut() {
        if (pipeline == nullptr) {
            return;
        }
        if (startPending || gate == nullptr) {
            release();
            return;
        }
        closeFading();  // at most one fades: an older one is silent by now
        unwatch();
        gate->requested = true;
        fading = Fading{pipeline, gate, g_get_monotonic_time()};
        pipeline = nullptr;
        gate.reset();
        fadeTick = g_timeout_add(kFadeTickMs, onFadeTick, this);
    }

    void closeFading() {
        if (fadeTick != 0) {
            g_source_remove(fadeTick);
            fadeTick = 0;
        }
        if (fading) {
            gst_element_set_state(fading->pipeline, GST_STATE_NULL);
            gst_object_unref(fading->pipeline);
            fading.reset();
        }
    }

    // Whether the fading recording has played its fade (or can play nothing
    // more): then it may be closed without a click.
    bool fadeHeard() {
        const FadeGate& fade = *fading->gate;
        if (g_get_monotonic_time() - fading->startedUs > kFadeLimitUs) {
            return true;
        }
        GstBus* bus = gst_element_get_bus(fading->pipeline);
        GstMessage* last = gst_bus_pop_filtered(
            bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        if (last != nullptr) {
            gst_message_unref(last);
            return true;  // played to its end, or failed: nothing more to hear
        }
        const GstClockTime silentFrom = fade.silentFrom;
        if (silentFrom == GST_CLOCK_TIME_NONE) {
            // The fade is not written yet; when the recording's end went by
            // first, its last moments play out to the end of the stream.
            return false;
        }
        gint64 position = 0;
        if (!gst_element_query_position(fading->pipeline, GST_FORMAT_TIME, &position)) {
            return false;
        }
        return static_cast<GstClockTime>(position) >= silentFrom + kSilenceBeforeClose;
    }

    static gboolean onFadeTick(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->fading || !self->fadeHeard()) {
            return self->fading ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        }
        self->fadeTick = 0;
        self->closeFading();
        self->startWaiting();
        return G_SOURCE_REMOVE;
    }

    // Starts the recording that waited for the one before to go quiet.
    void startWaiting() {
        if (pipeline == nullptr || !startPending) {
            return;
        }
        startPending = false;
        if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            GstBus* bus = gst_element_get_bus(pipeline);
            std::string reason = errorOn(bus).value_or("the pipeline refused to play");
            gst_object_unref(bus);
            finish(reason);
            return;
        }
        watch();
    }

    void watch() {
        GstBus* bus = gst_element_get_bus(pipeline);
        gst_bus_add_watch(bus, onBusMessage, this);
        gst_object_unref(bus);
        watching = true;
    }

    void finish(const std::optional<std::string>& error) {
        release();
        if (error) {
            std::cerr << "Praxilune: audio playback failed: " << *error << '\n';
        }
        if (onEnd) {
            onEnd(error);
        }
        if (onFinished) {
            onFinished();
        }
    }

    static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        try {
            switch (GST_MESSAGE_TYPE(message)) {
                case GST_MESSAGE_EOS:
                    self->watching = false;
                    self->finish(std::nullopt);
                    return G_SOURCE_REMOVE;
                case GST_MESSAGE_ERROR:
                    self->watching = false;
                    self->finish(messageText(message));
                    return G_SOURCE_REMOVE;
                default:
                    return G_SOURCE_CONTINUE;
            }
        } catch (const std::exception& e) {
            std::cerr << "Praxilune: audio playback: " << e.what() << '\n';
        } catch (...) {
            std::cerr << "Praxilune: audio playback failed\n";
        }
        self->watching = false;
        return G_SOURCE_REMOVE;
    }

    // Builds the pipeline and prerolls it; gives the reason it cannot play.
    std::optional<std::string> start(const std::vector<std::uint8_t>& bytes, double rate) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        if (playbin == nullptr) {
            return std::string(kAudioMissingElement) + "playbin";
        }
        pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
        GError* error = nullptr;
        // The fade sits right before the output, behind every queue of the
        // pipeline: only what the output itself holds plays unfaded.
        const std::string description = std::string(kFadeFilter) + " ! " + options.sink;
        GstElement* sink = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
        if (sink == nullptr) {
            std::string reason = std::string(kAudioBadSink) + options.sink + ": " +
                                 (error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return reason;
        }
        // A description with an unknown property still gives a bin, with
        // the error set alongside.
        g_clear_error(&error);
        GstElement* fade = gst_bin_get_by_name(GST_BIN(sink), kFadeElement);
        GstPad* fadeOutput = gst_element_get_static_pad(fade, "src");
        gate = std::make_shared<FadeGate>();
        gst_pad_add_probe(fadeOutput,
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                       GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          fadeSamples, new std::shared_ptr<FadeGate>(gate), deleteGate);
        gst_object_unref(fadeOutput);
        gst_object_unref(fade);
        g_signal_connect(pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
        g_object_set(pipeline, "uri", "appsrc://", "audio-sink", sink, "flags", kPlayAudioOnly,
                     nullptr);
        g_object_set_data_full(G_OBJECT(pipeline), kBytesKey,
                               g_bytes_new(bytes.data(), bytes.size()),
                               reinterpret_cast<GDestroyNotify>(g_bytes_unref));
        g_signal_connect(pipeline, "source-setup", G_CALLBACK(onSourceSetup), nullptr);
        const bool slowed = rate != 1.0;
        if (slowed) {
            // Another speed with the pitch kept: scaletempo stretches the
            // samples by the rate of the segment the seek below sets.
            GstElement* tempo = gst_element_factory_make("scaletempo", nullptr);
            if (tempo == nullptr) {
                return std::string(kAudioRefused) + kAudioMissingElement + "scaletempo";
            }
            g_object_set(pipeline, "audio-filter", tempo, nullptr);
            g_object_set_data(G_OBJECT(pipeline), kSeekableKey, GINT_TO_POINTER(1));
        }

        GstBus* bus = gst_element_get_bus(pipeline);
        std::optional<std::string> reason = preroll(bus);
        if (!reason && slowed) {
            reason = setRate(bus, rate);
        }
        // autoaudiosink settles for a fake output when no device opens (no
        // sound card, no sound server): that is silence, not playback.
        if (!reason && options.sink.find("fakesink") == std::string::npos &&
            containsFakeSink(GST_BIN(sink))) {
            reason = kAudioNoDevice;
        }
        // One voice at a time: while the recording before is still fading,
        // this one waits, prerolled, and starts when that one is quiet.
        if (!reason && fading) {
            startPending = true;
        } else if (!reason &&
                   gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            reason = errorOn(bus).value_or("the pipeline refused to play");
        }
        if (!reason && !startPending) {
            gst_bus_add_watch(bus, onBusMessage, this);
            watching = true;
        }
        gst_object_unref(bus);
        if (reason) {
            return std::string(kAudioRefused) + *reason;
        }
        return std::nullopt;
    }

    static bool containsFakeSink(GstBin* bin) {
        bool found = false;
        GstIterator* elements = gst_bin_iterate_recurse(bin);
        GValue item = G_VALUE_INIT;
        while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            auto* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            found = factory != nullptr &&
                    std::string_view(gst_plugin_feature_get_name(factory)) == "fakesink";
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
        return found;
    }

    // Plays the prerolled recording at `rate` from its start: a flushing
    // seek, then the preroll again.
    std::optional<std::string> setRate(GstBus* bus, double rate) {
        if (!gst_element_seek(
                pipeline, rate, GST_FORMAT_TIME,
                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE)) {
            return errorOn(bus).value_or("the recording cannot be played at another speed");
        }
        return settled(bus);
    }

    // Waits, up to the start timeout, until the pipeline has settled in its
    // new state (the first audio reached the output again) or an error says
    // why it will not.
    std::optional<std::string> settled(GstBus* bus) {
        const GstClockTime limit =
            static_cast<GstClockTime>(options.startTimeout.count()) * GST_MSECOND;
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, limit, static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
        if (message == nullptr) {
            return std::string(kAudioPrerollTimeout);
        }
        std::optional<std::string> reason;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            reason = messageText(message);
        }
        gst_message_unref(message);
        return reason;
    }

    // The first error waiting on the bus, if any.
    static std::optional<std::string> errorOn(GstBus* bus) {
        GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        if (message == nullptr) {
            return std::nullopt;
        }
        std::string text = messageText(message);
        gst_message_unref(message);
        return text;
    }

    // Waits until the first audio reached the output, or an error said why
    // it will not.
    std::optional<std::string> preroll(GstBus* bus) {
        const GstStateChangeReturn change = gst_element_set_state(pipeline, GST_STATE_PAUSED);
        if (change == GST_STATE_CHANGE_FAILURE) {
            return errorOn(bus).value_or("the pipeline could not start");
        }
        if (change != GST_STATE_CHANGE_ASYNC) {
            return std::nullopt;
        }
        return settled(bus);
    }
};

GStreamerAudioPlayer::GStreamerAudioPlayer(GStreamerAudioPlayerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    impl_->onFinished = [this] { finished(); };
}

GStreamerAudioPlayer::~GStreamerAudioPlayer() = default;

std::optional<std::string> GStreamerAudioPlayer::play(const std::vector<std::uint8_t>& bytes,
                                                      const std::string& mimeType, double rate) {
    stop();
    std::optional<std::string> reason;
    if (bytes.empty()) {
        reason = kAudioEmpty;
    } else if (const std::optional<std::string>& failure = initialisationFailure()) {
        reason = failure;
    } else {
        reason = impl_->start(bytes, rate);
    }
    if (reason) {
        impl_->release();
        std::cerr << "Praxilune: cannot play the recording (" << mimeType << ", " << bytes.size()
                  << " bytes): " << *reason << '\n';
    }
    return reason;
}

void GStreamerAudioPlayer::stop() {
    impl_->fadeOut();
}

bool GStreamerAudioPlayer::playing() const {
    return impl_->pipeline != nullptr;
}

bool GStreamerAudioPlayer::sounding() const {
    return impl_->pipeline != nullptr || impl_->fading.has_value();
}

void GStreamerAudioPlayer::setEndHandler(EndHandler handler) {
    impl_->onEnd = std::move(handler);
}

GStreamerAudioPlayerOptions audioPlayerOptionsFromEnvironment() {
    GStreamerAudioPlayerOptions options;
    if (const char* sink = std::getenv(kAudioSinkVariable); sink != nullptr && *sink != '\0') {
        options.sink = sink;
    }
    return options;
}

}  // namespace praxilune
