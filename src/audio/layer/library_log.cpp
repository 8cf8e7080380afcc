/*
 * Gathers the messages of libasound, libjack and the layer itself into one sink, held in an atomic
 * pointer so that no lock is needed on whichever thread speaks. The library callbacks build a
 * prefixed line and pass it to emit, which trims it and calls the sink if one is set.
 * routeLibraryMessages switches the sink and the callbacks together.
 */
#include "audio/layer/library_log.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace oa {

namespace {

std::atomic<LibraryLogSink> librarySink{nullptr};

void emit(std::string_view text) {
    // Some messages end in their own line break (PulseAudio's): one line each in the log.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    // Loaded once into a local: a second load could find the sink cleared by another thread after
    // the test.
    if (LibraryLogSink sink = librarySink.load(std::memory_order_acquire)) {
        sink(text);
    }
}

void alsaMessage(const char* file, int line, const char* function, int err, const char* fmt, ...) {
    char body[512];
    va_list args;
    va_start(args, fmt);
    // A body longer than 511 characters is cut and still ends in a null.
    std::vsnprintf(body, sizeof body, fmt, args);
    va_end(args);
    std::string text = "ALSA lib " + std::string(file ? file : "") + ":" + std::to_string(line) + ":(" +
                       (function ? function : "") + ") " + body;
    if (err != 0) {
        text += ": ";
        text += snd_strerror(err);
    }
    emit(text);
}

void jackMessage(const char* text) {
    emit(std::string("JACK: ") + (text ? text : ""));
}

void jackSilentDefault(const char* text) {
    std::fprintf(stderr, "%s\n", text ? text : "");
}

} // namespace

void logLibraryText(std::string_view text) {
    emit(text);
}

void routeLibraryMessages(LibraryLogSink sink) {
    // Stored before the handlers go in, so the first message they catch already finds the sink.
    librarySink.store(sink, std::memory_order_release);
    if (sink) {
        snd_lib_error_set_handler(&alsaMessage);
        jack_set_error_function(&jackMessage);
        jack_set_info_function(&jackMessage);
    } else {
        snd_lib_error_set_handler(nullptr);
        jack_set_error_function(&jackSilentDefault);
        jack_set_info_function(&jackSilentDefault);
    }
}

} // namespace oa
