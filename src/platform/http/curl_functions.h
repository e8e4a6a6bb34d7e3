// libcurl, opened at the first request rather than when the program starts: it and the
// libraries below it cost start-up time that only a download or an update check needs.
#pragma once

#define CURL_DISABLE_TYPECHECK  // the plain functions, not the type-checking macros
#include <curl/curl.h>

#include "common/lazy_library.h"

namespace vormel::platform::http {

struct CurlFunctions : FunctionTable {
    LibraryFunction<decltype(&::curl_global_init)> curl_global_init{*this, "curl_global_init"};
    LibraryFunction<decltype(&::curl_easy_strerror)> curl_easy_strerror{*this,
                                                                        "curl_easy_strerror"};
    LibraryFunction<decltype(&::curl_multi_strerror)> curl_multi_strerror{*this,
                                                                          "curl_multi_strerror"};
    LibraryFunction<decltype(&::curl_easy_init)> curl_easy_init{*this, "curl_easy_init"};
    LibraryFunction<decltype(&::curl_easy_cleanup)> curl_easy_cleanup{*this, "curl_easy_cleanup"};
    LibraryFunction<decltype(&::curl_easy_reset)> curl_easy_reset{*this, "curl_easy_reset"};
    LibraryFunction<decltype(&::curl_easy_setopt)> curl_easy_setopt{*this, "curl_easy_setopt"};
    LibraryFunction<decltype(&::curl_easy_getinfo)> curl_easy_getinfo{*this, "curl_easy_getinfo"};
    LibraryFunction<decltype(&::curl_multi_init)> curl_multi_init{*this, "curl_multi_init"};
    LibraryFunction<decltype(&::curl_multi_cleanup)> curl_multi_cleanup{*this,
                                                                        "curl_multi_cleanup"};
    LibraryFunction<decltype(&::curl_multi_add_handle)> curl_multi_add_handle{
        *this, "curl_multi_add_handle"};
    LibraryFunction<decltype(&::curl_multi_remove_handle)> curl_multi_remove_handle{
        *this, "curl_multi_remove_handle"};
    LibraryFunction<decltype(&::curl_multi_perform)> curl_multi_perform{*this,
                                                                        "curl_multi_perform"};
    LibraryFunction<decltype(&::curl_multi_poll)> curl_multi_poll{*this, "curl_multi_poll"};
    LibraryFunction<decltype(&::curl_multi_info_read)> curl_multi_info_read{*this,
                                                                            "curl_multi_info_read"};
    LibraryFunction<decltype(&::curl_slist_append)> curl_slist_append{*this, "curl_slist_append"};
    LibraryFunction<decltype(&::curl_slist_free_all)> curl_slist_free_all{*this,
                                                                          "curl_slist_free_all"};
};

inline const std::expected<const CurlFunctions*, std::string>& curl() {
    return LazyLibraryOf<"libcurl.so.4", "http: ">::functions<CurlFunctions>();
}

}  // namespace vormel::platform::http
