// An installed program updates itself from a loopback feed and starts again as the new version.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "framework/update_service/update_kit.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::Entry;
using Kind = vormel::testing::Entry::Kind;

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(UpdateRestart, TheRestartedProgramIsTheNewVersion) {
    vormel::testing::TempDir dir;
    vormel::testing::MinisignKey key(dir.path() / "key");
    vormel::testing::HttpsServer server;
    const std::string desktop = "share/applications/com.quenstrallow.vormel.desktop";
    const fs::path prefix = dir.path() / "vormel";
    vormel::testing::write_tree(
        prefix, {{"bin/vormel", Kind::File, vormel::testing::read_file(OLD_PROBE), 0755},
                 {desktop, Kind::File, "[Desktop Entry]\n", 0644}});
    const std::string payload = vormel::testing::tar_gz(
        {{"bin/vormel", Kind::File, vormel::testing::read_file(NEW_PROBE), 0755},
         {desktop, Kind::File, "[Desktop Entry]\nName=new\n", 0644}});
    vormel::testing::write_file(dir.path() / "payload.tar.gz", payload);
    server.set_routes(
        {{"/payload.tar.gz", {{"file", (dir.path() / "payload.tar.gz").string()}}},
         {"/update/linux/x86_64/0.1.6",
          {{"body", nlohmann::json{{"version", "0.2.0"},
                                   {"url", server.url("/payload.tar.gz")},
                                   {"signature", key.sign(payload, "vormel 0.2.0 linux x86_64")},
                                   {"size", payload.size()}}
                        .dump()}}},
         {"/update/linux/x86_64/0.2.0", {{"status", 204}}}});

    const fs::path record = dir.path() / "record";
    const std::string program = (prefix / "bin/vormel").string();
    const std::string feed = server.url("/update/{{target}}/{{arch}}/{{current_version}}");
    const std::string ca = vormel::testing::TestPki::shared().ca_file.string();
    const std::string pubkey = key.public_line();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(program.c_str(), program.c_str(), record.c_str(), feed.c_str(), ca.c_str(),
                pubkey.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(lines_of(record),
              (std::vector<std::string>{"started 0.1.6", "started 0.2.0", "No update available"}));
    EXPECT_EQ(vormel::testing::read_file(prefix / desktop), "[Desktop Entry]\nName=new\n");
    EXPECT_EQ(vormel::testing::names_in(dir.path()),
              (std::vector<std::string>{"key", "payload.tar.gz", "record", "vormel"}));
}

}  // namespace
