// praxilune-library-lint [FOLDER]: lints the built-in library (default: the
// repository's data/library) and prints every failure as
// FILE:LINE: RULE: DETAIL, then its counts. Exits 1 when anything fails.
// Recordings are decoded with GStreamer, the app's own player.
//
// praxilune-library-lint --list [FOLDER]: prints "BOOK<TAB>ID<TAB>TEXT" for
// every sentence, as the app reads them (the recordings script's input).
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "library_lint.hpp"

namespace {

// Decodes the whole file as fast as it can (no clock): "" when it reaches
// its end, else GStreamer's complaint.
std::string decodeWithGStreamer(const std::filesystem::path& file) {
    GError* error = nullptr;
    // The filesrc is named so its location can be set afterwards, and sync=false on fakesink lets
    // buffers flow without waiting for a clock.
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=source ! decodebin ! audioconvert ! fakesink sync=false", &error);
    if (pipeline == nullptr) {
        // When parsing fails the message is copied into the string before the GError is freed.
        std::string text = error ? error->message : "no pipeline";
        g_clear_error(&error);
        return text;
    }
    // Also frees a non-fatal error that may have been set while the pipeline was still built.
    g_clear_error(&error);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    g_object_set(source, "location", file.c_str(), nullptr);
    // gst_bin_get_by_name returns a new reference, released here once the location is set.
    gst_object_unref(source);
    std::string complaint;
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        complaint = "the pipeline does not start";
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits up to 30 seconds for each message, taking only end of stream or error: an error sets
    // the complaint and ends the loop, and end of stream breaks out with the complaint still
    // empty.
    while (complaint.empty()) {
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        if (message == nullptr) {
            complaint = "no end after 30 s";
            break;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* failure = nullptr;
            gst_message_parse_error(message, &failure, nullptr);
            complaint = failure ? failure->message : "error";
            g_clear_error(&failure);
        }
        const bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        gst_message_unref(message);
        if (ended) {
            break;
        }
    }
    gst_object_unref(bus);
    // The pipeline is brought to the NULL state before its last reference is dropped, so its
    // resources are released.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return complaint;
}

}  // namespace

int main(int argc, char** argv) {
    bool list = false;
    int next = 1;
    // --list is recognised only as the first argument; the optional folder follows it, otherwise
    // the built-in PRAXILUNE_LIBRARY_SOURCE is used.
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        list = true;
        ++next;
    }
    const std::filesystem::path folder = argc > next ? argv[next] : PRAXILUNE_LIBRARY_SOURCE;
    if (list) {
        const praxilune::LibraryReading reading = praxilune::readLibrary(folder);
        // List mode checks no content rules: it prints the reader's faults to stderr and exits 1
        // only when the reading is unusable.
        if (!reading.usable()) {
            for (const praxilune::LibraryFault& fault : reading.faults) {
                std::fprintf(stderr, "%s\n", praxilune::describe(fault).c_str());
            }
            return 1;
        }
        for (const praxilune::LibraryBook& book : reading.library.books) {
            for (const praxilune::LibraryLesson& lesson : book.lessons) {
                for (const praxilune::LibrarySentence& s : lesson.sentences) {
                    std::printf("%s\t%s\t%s\n", book.id.c_str(), s.id.c_str(), s.text.c_str());
                }
            }
        }
        return 0;
    }
    // GStreamer is initialised only for linting, because listing never decodes.
    gst_init(&argc, &argv);
    try {
        praxilune::LintOptions options;
        options.decode = decodeWithGStreamer;
        const praxilune::LintReport report = praxilune::lintLibrary(folder, options);
        for (const praxilune::LibraryFault& fault : report.failures) {
            std::printf("%s\n", praxilune::describe(fault).c_str());
        }
        std::printf("library: %zu books, %zu lessons, %zu sentences, %zu words; %zu failures\n",
                    report.counts.books, report.counts.lessons, report.counts.sentences,
                    report.counts.words, report.failures.size());
        // Exit code 0 means no failures and 1 means some; 2, below, means the lint could not run,
        // for example without a dictionary.
        return report.failures.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "praxilune-library-lint: %s\n", e.what());
        return 2;
    }
}
