/*
 * Plays a wave through a GStreamer pipeline of appsrc, audioconvert, audioresample and the chosen
 * sink. The whole sentence is pushed as one buffer, followed by end-of-stream. The pipeline is
 * then set playing, and the call waits on its bus for the end of the stream or an error. Once
 * playing has been tried, the pipeline goes back to the NULL state before the result is returned;
 * ElementPtr and BusPtr drop their references when the function leaves.
 */
#include "praxilune/speak/audio_output.hpp"

#include <gst/gst.h>

#include <memory>

namespace praxilune::speak {
namespace {

// Deleter for unique_ptr that drops one GStreamer reference.
struct Unref {
    void operator()(gpointer object) const { gst_object_unref(object); }
};
using ElementPtr = std::unique_ptr<GstElement, Unref>;
using BusPtr = std::unique_ptr<GstBus, Unref>;

}  // namespace

Status playWave(const Wave& wave, const std::optional<std::string>& sinkName) {
    gst_init(nullptr, nullptr);
    const std::string sinkFactory = sinkName.value_or("autoaudiosink");
    // The elements are made by name, never from a pipeline description, so
    // the sink's name cannot add elements or properties.
    ElementPtr pipeline(gst_pipeline_new("speech"));
    GstElement* source = gst_element_factory_make("appsrc", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* sink = gst_element_factory_make(sinkFactory.c_str(), nullptr);
    if (source == nullptr || convert == nullptr || resample == nullptr || sink == nullptr) {
        // Elements not yet in a bin are floating; ref_sink followed by unref frees each one that
        // was made.
        for (GstElement* made : {source, convert, resample, sink}) {
            if (made != nullptr) {
                gst_object_unref(gst_object_ref_sink(made));
            }
        }
        return fail("no audio output \"" + sinkFactory + "\"");
    }
    // The bin takes the floating elements, so unreferencing the pipeline frees them all from here
    // on.
    gst_bin_add_many(GST_BIN(pipeline.get()), source, convert, resample, sink, nullptr);
    // A sink that exists but cannot link to raw audio fails with the same message as one that does
    // not exist.
    if (!gst_element_link_many(source, convert, resample, sink, nullptr)) {
        return fail("no audio output \"" + sinkFactory + "\"");
    }
    // The caps describe the samples as 16-bit little-endian mono at the wave's own rate;
    // audioconvert and audioresample adapt them to whatever the sink needs.
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                        G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                        wave.sampleRate, "channels", G_TYPE_INT, 1, nullptr);
    // GST_FORMAT_TIME makes appsrc read the buffer's timestamps as times.
    g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);

    // One buffer holds the whole sentence: it is made before playing starts.
    const gsize bytes = wave.samples.size() * sizeof(std::int16_t);
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    gst_buffer_fill(buffer, 0, wave.samples.data(), bytes);
    GST_BUFFER_PTS(buffer) = 0;
    // The duration in nanoseconds, scaled without overflow: 22050 samples at 22050 Hz give
    // GST_SECOND, one second.
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(wave.samples.size(), GST_SECOND,
                                                        static_cast<guint64>(wave.sampleRate));
    GstFlowReturn flow = GST_FLOW_OK;
    // The push-buffer signal does not take the caller's reference, so that reference is dropped on
    // the next line.
    g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
    gst_buffer_unref(buffer);
    // End-of-stream is queued right after the data. The sink posts EOS once the sentence has
    // played, and that ends the wait below.
    g_signal_emit_by_name(source, "end-of-stream", &flow);

    Status outcome = Status::success();
    // The buffer and end-of-stream were queued before this, and appsrc holds them until the
    // pipeline runs.
    if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        outcome = fail("the audio output \"" + sinkFactory + "\" cannot play");
    }
    BusPtr bus(gst_element_get_bus(pipeline.get()));
    // Waits with no timeout; an EOS leaves the outcome a success, and an ERROR replaces it with
    // GStreamer's text.
    while (outcome) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus.get(), GST_CLOCK_TIME_NONE,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        // With no timeout a null message is not expected; the loop simply waits again.
        if (message == nullptr) {
            continue;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gst_message_parse_error(message, &error, nullptr);
            outcome = fail(error != nullptr ? error->message : "the audio output failed");
            g_clear_error(&error);
            gst_message_unref(message);
            break;
        }
        gst_message_unref(message);
        break;
    }
    // Stopping the pipeline frees the audio device before the pipeline is unreferenced.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return outcome;
}

}  // namespace praxilune::speak
