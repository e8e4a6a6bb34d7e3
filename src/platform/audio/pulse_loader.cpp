// libpulse, opened when a dictation first looks for the microphone rather than when the program
// starts: it and the codec libraries below it cost start-up time that only capture needs. Each
// libpulse function the audio input calls is defined here and forwards to the library's own.
// Without the library no main loop can be made, so no server is reached and no input device is
// found, as when no sound server runs.
#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include "common/lazy_library.h"

namespace {

using Pulse = vormel::LazyLibraryOf<"libpulse.so.0", "audio: ">;

}  // namespace

extern "C" {

pa_threaded_mainloop* pa_threaded_mainloop_new(void) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_new)>("pa_threaded_mainloop_new");
    return f != nullptr ? f() : nullptr;
}

void pa_threaded_mainloop_free(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_free)>("pa_threaded_mainloop_free");
    if (f != nullptr)
        f(m);
}

int pa_threaded_mainloop_start(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_start)>("pa_threaded_mainloop_start");
    return f != nullptr ? f(m) : -1;
}

void pa_threaded_mainloop_stop(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_stop)>("pa_threaded_mainloop_stop");
    if (f != nullptr)
        f(m);
}

void pa_threaded_mainloop_lock(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_lock)>("pa_threaded_mainloop_lock");
    if (f != nullptr)
        f(m);
}

void pa_threaded_mainloop_unlock(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_unlock)>("pa_threaded_mainloop_unlock");
    if (f != nullptr)
        f(m);
}

void pa_threaded_mainloop_wait(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_wait)>("pa_threaded_mainloop_wait");
    if (f != nullptr)
        f(m);
}

void pa_threaded_mainloop_signal(pa_threaded_mainloop* m, int wait_for_accept) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_signal)>("pa_threaded_mainloop_signal");
    if (f != nullptr)
        f(m, wait_for_accept);
}

pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* m) {
    static const auto f =
        Pulse::find<decltype(&pa_threaded_mainloop_get_api)>("pa_threaded_mainloop_get_api");
    return f != nullptr ? f(m) : nullptr;
}

pa_context* pa_context_new(pa_mainloop_api* mainloop, const char* name) {
    static const auto f = Pulse::find<decltype(&pa_context_new)>("pa_context_new");
    return f != nullptr ? f(mainloop, name) : nullptr;
}

void pa_context_unref(pa_context* c) {
    static const auto f = Pulse::find<decltype(&pa_context_unref)>("pa_context_unref");
    if (f != nullptr)
        f(c);
}

int pa_context_connect(pa_context* c, const char* server, pa_context_flags_t flags,
                       const pa_spawn_api* api) {
    static const auto f = Pulse::find<decltype(&pa_context_connect)>("pa_context_connect");
    return f != nullptr ? f(c, server, flags, api) : -1;
}

void pa_context_disconnect(pa_context* c) {
    static const auto f = Pulse::find<decltype(&pa_context_disconnect)>("pa_context_disconnect");
    if (f != nullptr)
        f(c);
}

int pa_context_errno(const pa_context* c) {
    static const auto f = Pulse::find<decltype(&pa_context_errno)>("pa_context_errno");
    return f != nullptr ? f(c) : PA_ERR_NOTSUPPORTED;
}

pa_context_state_t pa_context_get_state(const pa_context* c) {
    static const auto f = Pulse::find<decltype(&pa_context_get_state)>("pa_context_get_state");
    return f != nullptr ? f(c) : PA_CONTEXT_FAILED;
}

void pa_context_set_state_callback(pa_context* c, pa_context_notify_cb_t cb, void* userdata) {
    static const auto f =
        Pulse::find<decltype(&pa_context_set_state_callback)>("pa_context_set_state_callback");
    if (f != nullptr)
        f(c, cb, userdata);
}

pa_operation* pa_context_get_server_info(pa_context* c, pa_server_info_cb_t cb, void* userdata) {
    static const auto f =
        Pulse::find<decltype(&pa_context_get_server_info)>("pa_context_get_server_info");
    return f != nullptr ? f(c, cb, userdata) : nullptr;
}

pa_operation* pa_context_get_source_info_by_name(pa_context* c, const char* name,
                                                 pa_source_info_cb_t cb, void* userdata) {
    static const auto f = Pulse::find<decltype(&pa_context_get_source_info_by_name)>(
        "pa_context_get_source_info_by_name");
    return f != nullptr ? f(c, name, cb, userdata) : nullptr;
}

pa_operation_state_t pa_operation_get_state(const pa_operation* o) {
    static const auto f = Pulse::find<decltype(&pa_operation_get_state)>("pa_operation_get_state");
    return f != nullptr ? f(o) : PA_OPERATION_CANCELLED;
}

void pa_operation_cancel(pa_operation* o) {
    static const auto f = Pulse::find<decltype(&pa_operation_cancel)>("pa_operation_cancel");
    if (f != nullptr)
        f(o);
}

void pa_operation_unref(pa_operation* o) {
    static const auto f = Pulse::find<decltype(&pa_operation_unref)>("pa_operation_unref");
    if (f != nullptr)
        f(o);
}

pa_stream* pa_stream_new(pa_context* c, const char* name, const pa_sample_spec* ss,
                         const pa_channel_map* map) {
    static const auto f = Pulse::find<decltype(&pa_stream_new)>("pa_stream_new");
    return f != nullptr ? f(c, name, ss, map) : nullptr;
}

void pa_stream_unref(pa_stream* s) {
    static const auto f = Pulse::find<decltype(&pa_stream_unref)>("pa_stream_unref");
    if (f != nullptr)
        f(s);
}

int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                             pa_stream_flags_t flags) {
    static const auto f =
        Pulse::find<decltype(&pa_stream_connect_record)>("pa_stream_connect_record");
    return f != nullptr ? f(s, dev, attr, flags) : -1;
}

int pa_stream_disconnect(pa_stream* s) {
    static const auto f = Pulse::find<decltype(&pa_stream_disconnect)>("pa_stream_disconnect");
    return f != nullptr ? f(s) : -1;
}

pa_stream_state_t pa_stream_get_state(const pa_stream* p) {
    static const auto f = Pulse::find<decltype(&pa_stream_get_state)>("pa_stream_get_state");
    return f != nullptr ? f(p) : PA_STREAM_FAILED;
}

void pa_stream_set_state_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    static const auto f =
        Pulse::find<decltype(&pa_stream_set_state_callback)>("pa_stream_set_state_callback");
    if (f != nullptr)
        f(s, cb, userdata);
}

void pa_stream_set_read_callback(pa_stream* p, pa_stream_request_cb_t cb, void* userdata) {
    static const auto f =
        Pulse::find<decltype(&pa_stream_set_read_callback)>("pa_stream_set_read_callback");
    if (f != nullptr)
        f(p, cb, userdata);
}

pa_operation* pa_stream_cork(pa_stream* s, int b, pa_stream_success_cb_t cb, void* userdata) {
    static const auto f = Pulse::find<decltype(&pa_stream_cork)>("pa_stream_cork");
    return f != nullptr ? f(s, b, cb, userdata) : nullptr;
}

int pa_stream_peek(pa_stream* p, const void** data, size_t* nbytes) {
    static const auto f = Pulse::find<decltype(&pa_stream_peek)>("pa_stream_peek");
    return f != nullptr ? f(p, data, nbytes) : -1;
}

int pa_stream_drop(pa_stream* p) {
    static const auto f = Pulse::find<decltype(&pa_stream_drop)>("pa_stream_drop");
    return f != nullptr ? f(p) : -1;
}

size_t pa_frame_size(const pa_sample_spec* spec) {
    static const auto f = Pulse::find<decltype(&pa_frame_size)>("pa_frame_size");
    return f != nullptr ? f(spec) : 0;
}

size_t pa_usec_to_bytes(pa_usec_t t, const pa_sample_spec* spec) {
    static const auto f = Pulse::find<decltype(&pa_usec_to_bytes)>("pa_usec_to_bytes");
    return f != nullptr ? f(t, spec) : 0;
}

int pa_sample_spec_valid(const pa_sample_spec* spec) {
    static const auto f = Pulse::find<decltype(&pa_sample_spec_valid)>("pa_sample_spec_valid");
    return f != nullptr ? f(spec) : 0;
}

const char* pa_sample_format_to_string(pa_sample_format_t format) {
    static const auto f =
        Pulse::find<decltype(&pa_sample_format_to_string)>("pa_sample_format_to_string");
    return f != nullptr ? f(format) : nullptr;
}

const char* pa_strerror(int error) {
    static const auto f = Pulse::find<decltype(&pa_strerror)>("pa_strerror");
    return f != nullptr ? f(error) : Pulse::library().error().c_str();
}

}  // extern "C"
