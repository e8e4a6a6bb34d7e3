// libcurl, opened at the first request rather than when the program starts: it and the
// libraries below it cost start-up time that only a download or an update check needs. Each
// libcurl function the client calls is defined here and forwards to the library's own. Without
// the library, curl_global_init fails and curl_easy_strerror names why, so make_client reports
// it as its usual error.
#define CURL_DISABLE_TYPECHECK  // the plain functions, not the type-checking macros
#include <curl/curl.h>

#include <cstdarg>

#include "common/lazy_library.h"

namespace {

using Curl = vormel::LazyLibraryOf<"libcurl.so.4", "http: ">;

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    static const auto f = Curl::find<decltype(&curl_global_init)>("curl_global_init");
    return f != nullptr ? f(flags) : CURLE_FAILED_INIT;
}

const char* curl_easy_strerror(CURLcode code) {
    static const auto f = Curl::find<decltype(&curl_easy_strerror)>("curl_easy_strerror");
    return f != nullptr ? f(code) : Curl::library().error().c_str();
}

const char* curl_multi_strerror(CURLMcode code) {
    static const auto f = Curl::find<decltype(&curl_multi_strerror)>("curl_multi_strerror");
    return f != nullptr ? f(code) : Curl::library().error().c_str();
}

CURL* curl_easy_init(void) {
    static const auto f = Curl::find<decltype(&curl_easy_init)>("curl_easy_init");
    return f != nullptr ? f() : nullptr;
}

void curl_easy_cleanup(CURL* easy) {
    static const auto f = Curl::find<decltype(&curl_easy_cleanup)>("curl_easy_cleanup");
    if (f != nullptr)
        f(easy);
}

void curl_easy_reset(CURL* easy) {
    static const auto f = Curl::find<decltype(&curl_easy_reset)>("curl_easy_reset");
    if (f != nullptr)
        f(easy);
}

// libcurl's prototypes end in an enum before the "...", as libcurl's own definitions do; its
// values fit an int, so va_start sees it as passed.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif

// The option's number says the type of its one argument.
CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    static const auto f = Curl::find<decltype(&curl_easy_setopt)>("curl_easy_setopt");
    if (f == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = f(easy, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = f(easy, option, va_arg(args, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        code = f(easy, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = f(easy, option, va_arg(args, curl_off_t));
    else
        code = f(easy, option, va_arg(args, void*));
    va_end(args);
    return code;
}

// Every information item is written through one pointer.
CURLcode curl_easy_getinfo(CURL* easy, CURLINFO info, ...) {
    static const auto f = Curl::find<decltype(&curl_easy_getinfo)>("curl_easy_getinfo");
    if (f == nullptr)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    const CURLcode code = f(easy, info, va_arg(args, void*));
    va_end(args);
    return code;
}

#if defined(__clang__)
#pragma clang diagnostic pop
#endif

CURLM* curl_multi_init(void) {
    static const auto f = Curl::find<decltype(&curl_multi_init)>("curl_multi_init");
    return f != nullptr ? f() : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    static const auto f = Curl::find<decltype(&curl_multi_cleanup)>("curl_multi_cleanup");
    return f != nullptr ? f(multi) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* easy) {
    static const auto f = Curl::find<decltype(&curl_multi_add_handle)>("curl_multi_add_handle");
    return f != nullptr ? f(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* easy) {
    static const auto f =
        Curl::find<decltype(&curl_multi_remove_handle)>("curl_multi_remove_handle");
    return f != nullptr ? f(multi, easy) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    static const auto f = Curl::find<decltype(&curl_multi_perform)>("curl_multi_perform");
    return f != nullptr ? f(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count,
                          int timeout_ms, int* ret) {
    static const auto f = Curl::find<decltype(&curl_multi_poll)>("curl_multi_poll");
    return f != nullptr ? f(multi, extra, extra_count, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued) {
    static const auto f = Curl::find<decltype(&curl_multi_info_read)>("curl_multi_info_read");
    return f != nullptr ? f(multi, queued) : nullptr;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    static const auto f = Curl::find<decltype(&curl_slist_append)>("curl_slist_append");
    return f != nullptr ? f(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    static const auto f = Curl::find<decltype(&curl_slist_free_all)>("curl_slist_free_all");
    if (f != nullptr)
        f(list);
}

}  // extern "C"
