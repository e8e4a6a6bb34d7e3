// Test support for updates: minisign keys and signatures made by the real minisign program,
// tar archives written with libarchive, and snapshots of installed trees.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vormel::testing {

// A key pair made with `minisign -G` in its own folder.
class MinisignKey {
  public:
    explicit MinisignKey(const std::filesystem::path& dir);
    // The public key line ("RW...").
    const std::string& public_line() const { return public_line_; }
    // The whole public key file, base64-encoded, as the application context carries it.
    std::string public_file_base64() const;
    // The .minisig text for `bytes`; `legacy` signs with the "Ed" algorithm instead of "ED".
    std::string sign(const std::string& bytes, const std::string& trusted_comment = "vormel update",
                     bool legacy = false) const;

  private:
    std::filesystem::path dir_;
    std::string public_line_;
};

// `signature` with its key id replaced by the one of the public key line `key_line`.
std::string with_key_id_of(const std::string& signature, const std::string& key_line);

// One entry of a tar archive.
struct Entry {
    enum class Kind { File, Folder, Link, HardLink, Fifo };
    std::string path;
    Kind kind = Kind::File;
    std::string content;  // a file's bytes, or the target of a link
    unsigned mode = 0644;
};

// A tar archive of `entries`, gzip-compressed.
std::string tar_gz(const std::vector<Entry>& entries);

// The entries of an installed tree with a program bin/vormel that prints `version`, its desktop
// entry and one larger library file.
std::vector<Entry> installed_tree(const std::string& version, std::size_t library_size = 4096);

// Writes `entries` below `root` (created).
void write_tree(const std::filesystem::path& root, const std::vector<Entry>& entries);

// Every path below `root` with its kind, mode and content (a link's target); links not followed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// Runs `program` and returns what it printed (trailing line break removed); "exit N" when it fails.
std::string run_program(const std::filesystem::path& program);

}  // namespace vormel::testing
