// libpulse, opened when a dictation first looks for the microphone rather than when the program
// starts: it and the codec libraries below it cost start-up time that only capture needs.
// Without the library no main loop can be made, so no server is reached and no input device is
// found, as when no sound server runs.
#pragma once

#include <pulse/pulseaudio.h>
#include <pulse/thread-mainloop.h>

#include "common/lazy_library.h"

namespace vormel::platform::audio {

struct PulseFunctions : FunctionTable {
    LibraryFunction<decltype(&::pa_threaded_mainloop_new)> pa_threaded_mainloop_new{
        *this, "pa_threaded_mainloop_new"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_free)> pa_threaded_mainloop_free{
        *this, "pa_threaded_mainloop_free"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_start)> pa_threaded_mainloop_start{
        *this, "pa_threaded_mainloop_start"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_stop)> pa_threaded_mainloop_stop{
        *this, "pa_threaded_mainloop_stop"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_lock)> pa_threaded_mainloop_lock{
        *this, "pa_threaded_mainloop_lock"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_unlock)> pa_threaded_mainloop_unlock{
        *this, "pa_threaded_mainloop_unlock"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_wait)> pa_threaded_mainloop_wait{
        *this, "pa_threaded_mainloop_wait"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_signal)> pa_threaded_mainloop_signal{
        *this, "pa_threaded_mainloop_signal"};
    LibraryFunction<decltype(&::pa_threaded_mainloop_get_api)> pa_threaded_mainloop_get_api{
        *this, "pa_threaded_mainloop_get_api"};
    LibraryFunction<decltype(&::pa_context_new)> pa_context_new{*this, "pa_context_new"};
    LibraryFunction<decltype(&::pa_context_unref)> pa_context_unref{*this, "pa_context_unref"};
    LibraryFunction<decltype(&::pa_context_connect)> pa_context_connect{*this,
                                                                        "pa_context_connect"};
    LibraryFunction<decltype(&::pa_context_disconnect)> pa_context_disconnect{
        *this, "pa_context_disconnect"};
    LibraryFunction<decltype(&::pa_context_errno)> pa_context_errno{*this, "pa_context_errno"};
    LibraryFunction<decltype(&::pa_context_get_state)> pa_context_get_state{*this,
                                                                            "pa_context_get_state"};
    LibraryFunction<decltype(&::pa_context_set_state_callback)> pa_context_set_state_callback{
        *this, "pa_context_set_state_callback"};
    LibraryFunction<decltype(&::pa_context_get_server_info)> pa_context_get_server_info{
        *this, "pa_context_get_server_info"};
    LibraryFunction<decltype(&::pa_context_get_source_info_by_name)>
        pa_context_get_source_info_by_name{*this, "pa_context_get_source_info_by_name"};
    LibraryFunction<decltype(&::pa_operation_get_state)> pa_operation_get_state{
        *this, "pa_operation_get_state"};
    LibraryFunction<decltype(&::pa_operation_cancel)> pa_operation_cancel{*this,
                                                                          "pa_operation_cancel"};
    LibraryFunction<decltype(&::pa_operation_unref)> pa_operation_unref{*this,
                                                                        "pa_operation_unref"};
    LibraryFunction<decltype(&::pa_stream_new)> pa_stream_new{*this, "pa_stream_new"};
    LibraryFunction<decltype(&::pa_stream_unref)> pa_stream_unref{*this, "pa_stream_unref"};
    LibraryFunction<decltype(&::pa_stream_connect_record)> pa_stream_connect_record{
        *this, "pa_stream_connect_record"};
    LibraryFunction<decltype(&::pa_stream_disconnect)> pa_stream_disconnect{*this,
                                                                            "pa_stream_disconnect"};
    LibraryFunction<decltype(&::pa_stream_get_state)> pa_stream_get_state{*this,
                                                                          "pa_stream_get_state"};
    LibraryFunction<decltype(&::pa_stream_set_state_callback)> pa_stream_set_state_callback{
        *this, "pa_stream_set_state_callback"};
    LibraryFunction<decltype(&::pa_stream_set_read_callback)> pa_stream_set_read_callback{
        *this, "pa_stream_set_read_callback"};
    LibraryFunction<decltype(&::pa_stream_cork)> pa_stream_cork{*this, "pa_stream_cork"};
    LibraryFunction<decltype(&::pa_stream_peek)> pa_stream_peek{*this, "pa_stream_peek"};
    LibraryFunction<decltype(&::pa_stream_drop)> pa_stream_drop{*this, "pa_stream_drop"};
    LibraryFunction<decltype(&::pa_frame_size)> pa_frame_size{*this, "pa_frame_size"};
    LibraryFunction<decltype(&::pa_usec_to_bytes)> pa_usec_to_bytes{*this, "pa_usec_to_bytes"};
    LibraryFunction<decltype(&::pa_sample_spec_valid)> pa_sample_spec_valid{*this,
                                                                            "pa_sample_spec_valid"};
    LibraryFunction<decltype(&::pa_sample_format_to_string)> pa_sample_format_to_string{
        *this, "pa_sample_format_to_string"};
    LibraryFunction<decltype(&::pa_strerror)> pa_strerror{*this, "pa_strerror"};
};

inline const std::expected<const PulseFunctions*, std::string>& pulse() {
    return LazyLibraryOf<"libpulse.so.0", "audio: ">::functions<PulseFunctions>();
}

}  // namespace vormel::platform::audio
