// libarchive and libsodium, opened when an update is checked or installed rather than when the
// program starts.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>

#include "common/lazy_library.h"

namespace vormel::framework::update_service {

struct SodiumFunctions : FunctionTable {
    LibraryFunction<decltype(&::sodium_init)> sodium_init{*this, "sodium_init"};
    LibraryFunction<decltype(&::crypto_sign_verify_detached)> crypto_sign_verify_detached{
        *this, "crypto_sign_verify_detached"};
    LibraryFunction<decltype(&::crypto_generichash)> crypto_generichash{*this,
                                                                        "crypto_generichash"};
    LibraryFunction<decltype(&::sodium_base642bin)> sodium_base642bin{*this, "sodium_base642bin"};
};

struct ArchiveFunctions : FunctionTable {
    LibraryFunction<decltype(&::archive_read_new)> archive_read_new{*this, "archive_read_new"};
    LibraryFunction<decltype(&::archive_read_free)> archive_read_free{*this, "archive_read_free"};
    LibraryFunction<decltype(&::archive_read_support_filter_gzip)> archive_read_support_filter_gzip{
        *this, "archive_read_support_filter_gzip"};
    LibraryFunction<decltype(&::archive_read_support_filter_xz)> archive_read_support_filter_xz{
        *this, "archive_read_support_filter_xz"};
    LibraryFunction<decltype(&::archive_read_support_filter_zstd)> archive_read_support_filter_zstd{
        *this, "archive_read_support_filter_zstd"};
    LibraryFunction<decltype(&::archive_read_support_format_tar)> archive_read_support_format_tar{
        *this, "archive_read_support_format_tar"};
    LibraryFunction<decltype(&::archive_read_open_memory)> archive_read_open_memory{
        *this, "archive_read_open_memory"};
    LibraryFunction<decltype(&::archive_read_next_header)> archive_read_next_header{
        *this, "archive_read_next_header"};
    LibraryFunction<decltype(&::archive_read_data)> archive_read_data{*this, "archive_read_data"};
    LibraryFunction<decltype(&::archive_error_string)> archive_error_string{*this,
                                                                            "archive_error_string"};
    LibraryFunction<decltype(&::archive_entry_pathname)> archive_entry_pathname{
        *this, "archive_entry_pathname"};
    LibraryFunction<decltype(&::archive_entry_hardlink)> archive_entry_hardlink{
        *this, "archive_entry_hardlink"};
    LibraryFunction<decltype(&::archive_entry_symlink)> archive_entry_symlink{
        *this, "archive_entry_symlink"};
    LibraryFunction<decltype(&::archive_entry_filetype)> archive_entry_filetype{
        *this, "archive_entry_filetype"};
    LibraryFunction<decltype(&::archive_entry_perm)> archive_entry_perm{*this,
                                                                        "archive_entry_perm"};
};

inline const std::expected<const SodiumFunctions*, std::string>& sodium() {
    return LazyLibraryOf<"libsodium.so.23", "updater: ">::functions<SodiumFunctions>();
}

inline const std::expected<const ArchiveFunctions*, std::string>& libarchive() {
    return LazyLibraryOf<"libarchive.so.13", "updater: ">::functions<ArchiveFunctions>();
}

}  // namespace vormel::framework::update_service
