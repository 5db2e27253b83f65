#include "praxilune/ui/gstreamer_audio_player.hpp"

#include <gst/gst.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string_view>

namespace praxilune {
namespace {

// playbin's flag for the audio stream: the only one we want (no video or
// subtitle branches are built even when a file carries them).
constexpr guint kPlayAudioOnly = 1u << 1;
constexpr const char* kBytesKey = "praxilune-recording";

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
void onSourceSetup(GstElement* playbin, GstElement* source, gpointer) {
    auto* bytes = static_cast<GBytes*>(g_object_get_data(G_OBJECT(playbin), kBytesKey));
    if (bytes == nullptr || g_object_class_find_property(G_OBJECT_GET_CLASS(source), "size") ==
                                nullptr) {
        return;
    }
    const gsize size = g_bytes_get_size(bytes);
    g_object_set(source, "format", GST_FORMAT_BYTES, "size", static_cast<gint64>(size), "max-bytes",
                 static_cast<guint64>(size), nullptr);
    GstBuffer* buffer = gst_buffer_new_wrapped_bytes(bytes);
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    g_signal_emit_by_name(source, "end-of-stream", &flow);
}

}  // namespace

struct GStreamerAudioPlayer::Impl {
    GStreamerAudioPlayerOptions options;
    GstElement* pipeline = nullptr;
    bool watching = false;
    EndHandler onEnd;

    void release() {
        if (pipeline == nullptr) {
            return;
        }
        if (watching) {
            GstBus* bus = gst_element_get_bus(pipeline);
            gst_bus_remove_watch(bus);
            gst_object_unref(bus);
            watching = false;
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        pipeline = nullptr;
    }

    void finish(const std::optional<std::string>& error) {
        release();
        if (error) {
            std::cerr << "Praxilune: audio playback failed: " << *error << '\n';
        }
        if (onEnd) {
            onEnd(error);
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
    std::optional<std::string> start(const std::vector<std::uint8_t>& bytes) {
        GstElement* playbin = gst_element_factory_make("playbin", nullptr);
        if (playbin == nullptr) {
            return std::string(kAudioMissingElement) + "playbin";
        }
        pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
        GError* error = nullptr;
        GstElement* sink = gst_parse_bin_from_description(options.sink.c_str(), TRUE, &error);
        if (sink == nullptr) {
            std::string reason = std::string(kAudioBadSink) + options.sink + ": " +
                                 (error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return reason;
        }
        // A description with an unknown property still gives a bin, with
        // the error set alongside.
        g_clear_error(&error);
        g_object_set(pipeline, "uri", "appsrc://", "audio-sink", sink, "flags", kPlayAudioOnly,
                     nullptr);
        g_object_set_data_full(G_OBJECT(pipeline), kBytesKey,
                               g_bytes_new(bytes.data(), bytes.size()),
                               reinterpret_cast<GDestroyNotify>(g_bytes_unref));
        g_signal_connect(pipeline, "source-setup", G_CALLBACK(onSourceSetup), nullptr);

        GstBus* bus = gst_element_get_bus(pipeline);
        std::optional<std::string> reason = preroll(bus);
        // autoaudiosink settles for a fake output when no device opens (no
        // sound card, no sound server): that is silence, not playback.
        if (!reason && options.sink.find("fakesink") == std::string::npos &&
            containsFakeSink(GST_BIN(sink))) {
            reason = kAudioNoDevice;
        }
        if (!reason && gst_element_set_state(pipeline, GST_STATE_PLAYING) ==
                           GST_STATE_CHANGE_FAILURE) {
            reason = errorOn(bus).value_or("the pipeline refused to play");
        }
        if (!reason) {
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
};

GStreamerAudioPlayer::GStreamerAudioPlayer(GStreamerAudioPlayerOptions options)
    : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
}

GStreamerAudioPlayer::~GStreamerAudioPlayer() {
    impl_->release();
}

std::optional<std::string> GStreamerAudioPlayer::play(const std::vector<std::uint8_t>& bytes,
                                                      const std::string& mimeType) {
    stop();
    std::optional<std::string> reason;
    if (bytes.empty()) {
        reason = kAudioEmpty;
    } else if (const std::optional<std::string>& failure = initialisationFailure()) {
        reason = failure;
    } else {
        reason = impl_->start(bytes);
    }
    if (reason) {
        impl_->release();
        std::cerr << "Praxilune: cannot play the recording (" << mimeType << ", " << bytes.size()
                  << " bytes): " << *reason << '\n';
    }
    return reason;
}

void GStreamerAudioPlayer::stop() {
    impl_->release();
}

bool GStreamerAudioPlayer::playing() const {
    return impl_->pipeline != nullptr;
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
