// libarchive and libsodium, opened when an update is checked or installed rather than when the
// program starts. Each function the updater calls is defined here and forwards to the library's
// own. Without a library the calls fail as the libraries' own failures do: sodium_init is
// negative ("libsodium cannot start"), a signature never verifies, no archive opens and the
// archive's error text names why.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include "common/lazy_library.h"

namespace {

using Archive = vormel::LazyLibraryOf<"libarchive.so.13", "updater: ">;
using Sodium = vormel::LazyLibraryOf<"libsodium.so.23", "updater: ">;

}  // namespace

extern "C" {

// ---- libsodium --------------------------------------------------------------------------------

int sodium_init(void) {
    static const auto f = Sodium::find<decltype(&sodium_init)>("sodium_init");
    return f != nullptr ? f() : -1;
}

int crypto_sign_verify_detached(const unsigned char* sig, const unsigned char* m,
                                unsigned long long mlen, const unsigned char* pk) {
    static const auto f =
        Sodium::find<decltype(&crypto_sign_verify_detached)>("crypto_sign_verify_detached");
    return f != nullptr ? f(sig, m, mlen, pk) : -1;
}

int crypto_generichash(unsigned char* out, size_t outlen, const unsigned char* in,
                       unsigned long long inlen, const unsigned char* key, size_t keylen) {
    static const auto f = Sodium::find<decltype(&crypto_generichash)>("crypto_generichash");
    return f != nullptr ? f(out, outlen, in, inlen, key, keylen) : -1;
}

int sodium_base642bin(unsigned char* const bin, const size_t bin_maxlen, const char* const b64,
                      const size_t b64_len, const char* const ignore, size_t* const bin_len,
                      const char** const b64_end, const int variant) {
    static const auto f = Sodium::find<decltype(&sodium_base642bin)>("sodium_base642bin");
    return f != nullptr ? f(bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant) : -1;
}

// ---- libarchive -------------------------------------------------------------------------------

struct archive* archive_read_new(void) {
    static const auto f = Archive::find<decltype(&archive_read_new)>("archive_read_new");
    return f != nullptr ? f() : nullptr;
}

int archive_read_free(struct archive* a) {
    static const auto f = Archive::find<decltype(&archive_read_free)>("archive_read_free");
    return f != nullptr ? f(a) : ARCHIVE_OK;
}

int archive_read_support_filter_gzip(struct archive* a) {
    static const auto f = Archive::find<decltype(&archive_read_support_filter_gzip)>(
        "archive_read_support_filter_gzip");
    return f != nullptr ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_xz(struct archive* a) {
    static const auto f =
        Archive::find<decltype(&archive_read_support_filter_xz)>("archive_read_support_filter_xz");
    return f != nullptr ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_filter_zstd(struct archive* a) {
    static const auto f = Archive::find<decltype(&archive_read_support_filter_zstd)>(
        "archive_read_support_filter_zstd");
    return f != nullptr ? f(a) : ARCHIVE_FATAL;
}

int archive_read_support_format_tar(struct archive* a) {
    static const auto f = Archive::find<decltype(&archive_read_support_format_tar)>(
        "archive_read_support_format_tar");
    return f != nullptr ? f(a) : ARCHIVE_FATAL;
}

int archive_read_open_memory(struct archive* a, const void* buff, size_t size) {
    static const auto f =
        Archive::find<decltype(&archive_read_open_memory)>("archive_read_open_memory");
    return f != nullptr ? f(a, buff, size) : ARCHIVE_FATAL;
}

int archive_read_next_header(struct archive* a, struct archive_entry** entry) {
    static const auto f =
        Archive::find<decltype(&archive_read_next_header)>("archive_read_next_header");
    return f != nullptr ? f(a, entry) : ARCHIVE_FATAL;
}

la_ssize_t archive_read_data(struct archive* a, void* buffer, size_t size) {
    static const auto f = Archive::find<decltype(&archive_read_data)>("archive_read_data");
    return f != nullptr ? f(a, buffer, size) : ARCHIVE_FATAL;
}

const char* archive_error_string(struct archive* a) {
    static const auto f = Archive::find<decltype(&archive_error_string)>("archive_error_string");
    return f != nullptr ? f(a) : Archive::library().error().c_str();
}

const char* archive_entry_pathname(struct archive_entry* entry) {
    static const auto f =
        Archive::find<decltype(&archive_entry_pathname)>("archive_entry_pathname");
    return f != nullptr ? f(entry) : nullptr;
}

const char* archive_entry_hardlink(struct archive_entry* entry) {
    static const auto f =
        Archive::find<decltype(&archive_entry_hardlink)>("archive_entry_hardlink");
    return f != nullptr ? f(entry) : nullptr;
}

const char* archive_entry_symlink(struct archive_entry* entry) {
    static const auto f = Archive::find<decltype(&archive_entry_symlink)>("archive_entry_symlink");
    return f != nullptr ? f(entry) : nullptr;
}

__LA_MODE_T archive_entry_filetype(struct archive_entry* entry) {
    static const auto f =
        Archive::find<decltype(&archive_entry_filetype)>("archive_entry_filetype");
    return f != nullptr ? f(entry) : 0;
}

__LA_MODE_T archive_entry_perm(struct archive_entry* entry) {
    static const auto f = Archive::find<decltype(&archive_entry_perm)>("archive_entry_perm");
    return f != nullptr ? f(entry) : 0;
}

}  // extern "C"
