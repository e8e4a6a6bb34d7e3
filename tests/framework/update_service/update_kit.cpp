#include "framework/update_service/update_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "support/https_test_server.h"

namespace vormel::testing {

namespace fs = std::filesystem;

namespace {

std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

void run_or_throw(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

}  // namespace

MinisignKey::MinisignKey(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    run_or_throw("minisign -G -W -f -p " + shell_quote((dir_ / "key.pub").string()) + " -s " +
                 shell_quote((dir_ / "key.sec").string()) + " >/dev/null");
    std::istringstream lines(read_file(dir_ / "key.pub"));
    std::string comment;
    std::getline(lines, comment);
    std::getline(lines, public_line_);
}

std::string MinisignKey::public_file_base64() const {
    const std::string file = read_file(dir_ / "key.pub");
    std::string out(sodium_base64_ENCODED_LEN(file.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(file.data()),
                      file.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

std::string MinisignKey::sign(const std::string& bytes, const std::string& trusted_comment,
                              bool legacy) const {
    const fs::path message = dir_ / "message";
    const fs::path signature = dir_ / "message.minisig";
    write_file(message, bytes);
    run_or_throw("minisign -S " + std::string(legacy ? "-l " : "") + "-s " +
                 shell_quote((dir_ / "key.sec").string()) + " -m " + shell_quote(message.string()) +
                 " -x " + shell_quote(signature.string()) + " -t " + shell_quote(trusted_comment) +
                 " >/dev/null");
    return read_file(signature);
}

std::string with_key_id_of(const std::string& signature, const std::string& key_line) {
    const auto decode = [](std::string_view text) {
        std::string out(text.size(), '\0');
        std::size_t length = 0;
        sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
        out.resize(length);
        return out;
    };
    const auto encode = [](const std::string& bytes) {
        std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
        sodium_bin2base64(out.data(), out.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          sodium_base64_VARIANT_ORIGINAL);
        out.resize(out.size() - 1);
        return out;
    };
    const auto first = signature.find('\n') + 1;
    const auto end = signature.find('\n', first);
    std::string sig = decode(std::string_view(signature).substr(first, end - first));
    const std::string id = decode(key_line).substr(2, 8);
    sig.replace(2, 8, id);
    return signature.substr(0, first) + encode(sig) + signature.substr(end);
}

std::string tar_gz(const std::vector<Entry>& entries) {
    std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                                &archive_write_free);
    archive_write_set_format_pax_restricted(out.get());
    archive_write_add_filter_gzip(out.get());
    std::vector<char> buffer(64 << 20);
    std::size_t used = 0;
    if (archive_write_open_memory(out.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive_write_open_memory");
    for (const Entry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                            &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case Entry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case Entry::Kind::Folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                break;
            case Entry::Kind::Link:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
            case Entry::Kind::HardLink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), e.content.c_str());
                break;
            case Entry::Kind::Fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(out.get()));
        if (e.kind == Entry::Kind::File && !e.content.empty())
            archive_write_data(out.get(), e.content.data(), e.content.size());
    }
    archive_write_close(out.get());
    return std::string(buffer.data(), used);
}

std::vector<Entry> installed_tree(const std::string& version, std::size_t library_size) {
    return {
        {"bin", Entry::Kind::Folder, "", 0755},
        {"bin/vormel", Entry::Kind::File, "#!/bin/sh\necho " + version + "\n", 0755},
        {"lib/libsherpa-onnx-c-api.so", Entry::Kind::File,
         pattern_bytes(library_size, static_cast<unsigned>(version.size() + version.back())), 0644},
        {"share/applications/com.quenstrallow.vormel.desktop", Entry::Kind::File,
         "[Desktop Entry]\nName=Vormel " + version + "\n", 0644},
    };
}

void write_tree(const fs::path& root, const std::vector<Entry>& entries) {
    fs::create_directories(root);
    for (const Entry& e : entries) {
        const fs::path at = root / e.path;
        fs::create_directories(at.parent_path());
        if (e.kind == Entry::Kind::Folder) {
            fs::create_directories(at);
        } else if (e.kind == Entry::Kind::Link) {
            fs::create_symlink(e.content, at);
        } else if (e.kind == Entry::Kind::File) {
            write_file(at, e.content);
            fs::permissions(at, static_cast<fs::perms>(e.mode));
        }
    }
}

std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const fs::path& p = it->path();
        const std::string key = fs::relative(p, root).string();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        const std::string mode = std::to_string(st.st_mode & 07777);
        if (it->is_symlink())
            out[key] = "link " + fs::read_symlink(p).string();
        else if (it->is_directory())
            out[key] = "folder " + mode;
        else
            out[key] = "file " + mode + " " + read_file(p);
    }
    return out;
}

std::string run_program(const fs::path& program) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(
        popen((shell_quote(program.string()) + " 2>/dev/null").c_str(), "r"), &pclose);
    if (!pipe)
        return "exit -1";
    std::string out;
    std::array<char, 256> buffer;
    while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe.get()))
        out.append(buffer.data(), got);
    const int status = pclose(pipe.release());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

}  // namespace vormel::testing
