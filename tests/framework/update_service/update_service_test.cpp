// The updater service against real minisign signatures, a loopback HTTPS feed and real folders.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "framework/headless/headless.h"
#include "framework/update_service/update_kit.h"
#include "framework/update_service/update_service.h"
#include "support/https_test_server.h"
#include "support/syscall_trace.h"
#include "support/temp_dir.h"

namespace vormel::framework::update_service {
namespace {

namespace fs = std::filesystem;
using testing::Entry;
using testing::HttpsServer;
using testing::installed_tree;
using testing::MinisignKey;
using testing::snapshot;
using testing::tar_gz;
using testing::TempDir;
using testing::TestPki;
using Kind = testing::Entry::Kind;

const TreeRules kRules{.executable = "bin/vormel",
                       .marker = "share/applications/com.quenstrallow.vormel.desktop"};

// ---- signatures --------------------------------------------------------------------------------

class Signatures : public ::testing::Test {
  protected:
    TempDir dir;
    MinisignKey key{dir.path() / "app"};
    MinisignKey other{dir.path() / "other"};
    const std::string payload = testing::pattern_bytes(10000, 3);
};

TEST_F(Signatures, BothKeyFormsVerifyAndGiveTheTrustedComment) {
    const std::string sig = key.sign(payload, "vormel 0.2.0 linux x86_64");
    EXPECT_EQ(verify_minisign(key.public_line(), sig, payload), "vormel 0.2.0 linux x86_64");
    EXPECT_EQ(verify_minisign(key.public_file_base64(), sig, payload), "vormel 0.2.0 linux x86_64");
}

// Its algorithm bytes are signed by nothing, and no payload of ours is signed that way.
TEST_F(Signatures, AGenuineLegacySignatureIsRefused) {
    const std::string sig = key.sign(payload, "vormel 0.2.0 linux x86_64", true);
    for (const std::string& pubkey : {key.public_line(), key.public_file_base64()}) {
        const auto verified = verify_minisign(pubkey, sig, payload);
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), "the signature uses the legacy algorithm \"Ed\"");
    }
}

TEST_F(Signatures, EveryForgeryIsRefused) {
    const std::string good = key.sign(payload);
    std::string changed = payload;
    changed[5000] ^= 0x01;
    std::string comment = good;
    comment.replace(comment.find("\ntrusted comment: ") + 18, 6, "VORMEL");
    struct Case {
        const char* name;
        std::string signature;
        std::string message;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"one byte changed", good, changed, "the signature does not match the update"},
        {"truncated", good, payload.substr(0, 9000), "the signature does not match the update"},
        {"another key", other.sign(payload), payload, "the signature's key id"},
        {"another key under our key id",
         testing::with_key_id_of(other.sign(payload), key.public_line()), payload,
         "the signature does not match the update"},
        {"legacy by another key under our key id",
         testing::with_key_id_of(other.sign(payload, "c", true), key.public_line()), payload,
         "the signature uses the legacy algorithm"},
        {"edited trusted comment", comment, payload, "the signature's trusted comment was altered"},
        {"not a signature", "untrusted comment: x\nAAAA\n", payload,
         "the signature is not a minisign signature"},
        {"empty", "", payload, "the signature is not a minisign signature"},
    };
    for (const Case& c : cases) {
        const auto verified = verify_minisign(key.public_line(), c.signature, c.message);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_NE(verified.error().find(c.error), std::string::npos)
            << c.name << ": " << verified.error();
    }
}

TEST(Versions, OnlyAStrictlyHigherVersionIsNewer) {
    struct Case {
        const char* candidate;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{{"0.1.7", true},
                                           {"0.2.0", true},
                                           {"1.0.0", true},
                                           {"0.1.10", true},
                                           {"0.1.6", false},
                                           {"0.1.5", false},
                                           {"0.0.99", false}}) {
        EXPECT_EQ(is_newer(c.candidate, "0.1.6"), c.newer) << c.candidate;
    }
    for (const char* bad : {"", "0.2", "0.2.0.1", "01.2.0", "v0.2.0", "0.2.x", "0.2.0-beta"})
        EXPECT_FALSE(is_newer(bad, "0.1.6")) << bad;
}

// ---- the feed and the download
// -------------------------------------------------------------------

class Feed : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::write_tree(dir.path() / "install", installed_tree("0.1.6"));
        options.pubkey = key.public_line();
        options.ca_file = TestPki::shared().ca_file.string();
        options.executable = dir.path() / "install/bin/vormel";
        options.limits = {.connect = std::chrono::milliseconds(500),
                          .low_speed_bytes = 100,
                          .low_speed_window = std::chrono::seconds(1),
                          .deadline_base = std::chrono::seconds(2),
                          .deadline_bytes_per_second = 4000};
        UpdaterPlugin(options).init(app);
    }
    Updater updater(const std::string& path = "/update/{{target}}/{{arch}}/{{current_version}}") {
        UpdaterBuilder builder(app);
        EXPECT_TRUE(builder.endpoints({server.url(path)}));
        auto built = builder.build();
        EXPECT_TRUE(built) << built.error();
        return *built;
    }
    void feed(nlohmann::json route) { server.set_routes({{"/update/linux/x86_64/0.1.6", route}}); }
    static nlohmann::json offer(const std::string& version) {
        return {{"body", nlohmann::json{{"version", version},
                                        {"notes", "Faster start"},
                                        {"url", "https://127.0.0.1/p.tar.gz"},
                                        {"signature", "sig"},
                                        {"size", 3000}}
                             .dump()}};
    }

    TempDir dir;
    MinisignKey key{dir.path() / "key"};
    HttpsServer server;
    UpdaterOptions options;
    App app = App::create(std::make_shared<headless::HeadlessBackend>(),
                          {.product_name = "Vormel",
                           .version = "0.1.6",
                           .bundle_identifier = "com.quenstrallow.vormel",
                           .window_class = {},
                           .window_icons = {},
                           .main_window = std::nullopt,
                           .access_check = {},
                           .assets = {}});
};

TEST_F(Feed, ANewerVersionIsOfferedWithItsNotesAndTheTemplateIsFilled) {
    feed(offer("0.2.0"));
    const auto update = updater().check();
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(update->has_value());
    EXPECT_EQ((*update)->version, "0.2.0");
    EXPECT_EQ((*update)->notes, "Faster start");
    EXPECT_EQ((*update)->url, "https://127.0.0.1/p.tar.gz");
    EXPECT_EQ(server.requests().at(0)["path"], "/update/linux/x86_64/0.1.6");
}

TEST_F(Feed, NoContentAnOlderOrTheSameVersionIsNoUpdate) {
    for (const nlohmann::json& route :
         {nlohmann::json{{"status", 204}}, offer("0.1.6"), offer("0.1.5"), offer("0.0.9")}) {
        feed(route);
        const auto update = updater().check();
        ASSERT_TRUE(update) << update.error();
        EXPECT_FALSE(update->has_value()) << route.dump();
    }
}

TEST_F(Feed, ABadReplyIsAnError) {
    struct Case {
        nlohmann::json route;
        std::string error;
    };
    std::vector<Case> cases = {
        {{{"status", 500}}, "the update feed answered with status: 500 Internal Server Error"},
        {{{"body", "{not json"}}, "the update feed is not JSON"},
        {{{"body", "[]"}}, "the update feed is not a JSON object"},
        {{{"body", R"({"version":"0.2.0","url":"https://h/p"})"}},
         "the update feed has no text \"signature\""},
        {{{"body", R"({"version":"0.2","url":"https://h/p","signature":"s","size":3})"}},
         "the update feed's version is not a version: 0.2"},
        {{{"body", R"({"version":"0.2.0","url":"http://h/p","signature":"s"})"}},
         "the update payload is not on https: http://h/p"},
        {{{"body", R"({"version":"0.2.0","url":"https://u:secret@h/p","signature":"s","size":3})"}},
         "the update payload's URL carries user info: https://h/p"},
        {{{"body", std::string(70000, ' ')}}, "the update feed is larger than 65536 bytes"},
        {{{"body", std::string(R"({"version":"0.2.0","url":"https://h/p","signature":"s"})") +
                       '\0' + "{]garbage"}},
         "the update feed is not JSON: NUL byte at offset 55"},
        {{{"body",
           std::string(1, '\0') + R"({"version":"0.2.0","url":"https://h/p","signature":"s"})"}},
         "the update feed is not JSON: NUL byte at offset 0"},
    };
    // The payload's size bounds the wait for it: without one there is no offer.
    const std::string no_size = "the update feed has no payload \"size\" from 1 to 536870912 bytes";
    for (const char* size : {"", R"(,"size":0)", R"(,"size":-1)", R"(,"size":3000.5)",
                             R"(,"size":"3000")", R"(,"size":null)", R"(,"size":536870913)"}) {
        cases.push_back(
            {{{"body", std::string(R"({"version":"0.2.0","url":"https://h/p","signature":"s")") +
                           size + "}"}},
             no_size});
    }
    for (const Case& c : cases) {
        feed(c.route);
        const auto update = updater().check();
        ASSERT_FALSE(update) << c.route.dump().substr(0, 80);
        EXPECT_EQ(update.error(), c.error);
    }
}

TEST_F(Feed, ADownloadAnsweredWith404GivesTheStatusText) {
    server.set_routes({{"/payload", {{"body", "data"}}}});
    Update update{
        .version = "0.2.0", .notes = {}, .url = server.url("/missing"), .signature = {}, .size = 4};
    const auto missing = updater().download(update);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Download request failed with status: 404 Not Found");
    update.url = server.url("/payload");
    EXPECT_EQ(updater().download(update), "data");
}

// Without the limits the stalled host would hold the request until the host itself gives up.
TEST_F(Feed, AStalledHostEndsTheRequestWithAClearError) {
    server.set_routes({{"/update/linux/x86_64/0.1.6", {{"hang", true}}},
                       {"/payload", {{"body", std::string(5000, 'p')}, {"stall_after", 100}}}});
    const auto check = updater().check();
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(),
              "the update feed cannot be reached: the server sent fewer than 100 "
              "bytes a second for 1 s");
    const Update update{.version = "0.2.0",
                        .notes = {},
                        .url = server.url("/payload"),
                        .signature = {},
                        .size = 5000};
    const auto download = updater().download(update);
    ASSERT_FALSE(download);
    EXPECT_EQ(download.error(),
              "download the update: the server sent fewer than 100 bytes a second for 1 s");
}

// A payload host that drips just above the low-speed limit passes it; only the deadline, which
// grows with the announced length, ends it.
TEST_F(Feed, APayloadThatDripsAboveTheLowSpeedLimitIsCutAtItsDeadline) {
    // 500 bytes a second: 3000 bytes take 6 s; 2 s plus 3000 bytes at 4000 a second are allowed.
    server.set_routes({{"/drip", {{"body", std::string(3000, 'p')}, {"drip", {50, 100}}}},
                       {"/fast", {{"body", std::string(3000, 'p')}}}});
    Update update{
        .version = "0.2.0", .notes = {}, .url = server.url("/drip"), .signature = {}, .size = 3000};
    const auto dripped = updater().download(update);
    ASSERT_FALSE(dripped);
    EXPECT_EQ(dripped.error(),
              "download the update: the server did not send the whole reply within 3 s");
    update.url = server.url("/fast");
    EXPECT_EQ(updater().download(update), std::string(3000, 'p'));
}

// The feed's size, not what the host announces, sets the payload's deadline and length: a host
// that sends no Content-Length cannot stretch the wait to that of the largest payload taken.
TEST_F(Feed, ThePayloadIsBoundByTheFeedsSizeWithOrWithoutAContentLength) {
    const std::string body(3000, 'p');
    server.set_routes({{"/chunked-drip", {{"body", body}, {"drip", {50, 100}}, {"chunked", true}}},
                       {"/chunked", {{"body", body}, {"chunked", true}}},
                       {"/fast", {{"body", body}}}});
    struct Case {
        std::string path;
        std::uint64_t size;
        std::optional<std::string> error;  // none: the body arrives
    };
    const Case cases[] = {
        // 500 bytes a second: 6 s; 2 s plus 3000 bytes at 4000 a second are allowed.
        {"/chunked-drip", 3000,
         "download the update: the server did not send the whole reply within 3 s"},
        {"/chunked", 3000, std::nullopt},
        {"/chunked", 2999, "the update is larger than the 2999 bytes the feed gives"},
        {"/fast", 2000, "the update is larger than the 2000 bytes the feed gives"},
        {"/fast", 4000, "the update has 3000 bytes, not the 4000 the feed gives"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.size));
        const Update update{.version = "0.2.0",
                            .notes = {},
                            .url = server.url(c.path),
                            .signature = {},
                            .size = c.size};
        const auto got = updater().download(update);
        if (c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.error);
        } else {
            EXPECT_EQ(got, body);
        }
    }
}

// The feed is not signed: only the signature's trusted comment says which release a payload is.
TEST_F(Feed, TheSignedReleaseMustBeTheOfferedOneAndNewer) {
    const std::string payload = tar_gz(installed_tree("0.2.0"));
    const fs::path prefix = dir.path() / "install";
    struct Case {
        const char* offered;
        const char* comment;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"9.9.9", "vormel 0.1.5 linux x86_64",
         R"(signature check: the signed release "vormel 0.1.5 linux x86_64" is not the offered "vormel 9.9.9 linux x86_64")"},
        {"0.1.5", "vormel 0.1.5 linux x86_64",
         "the offered version 0.1.5 is not above the running 0.1.6"},
        {"0.1.6", "vormel 0.1.6 linux x86_64",
         "the offered version 0.1.6 is not above the running 0.1.6"},
        {"0.2.0", "vormel 0.2.0 linux aarch64",
         R"(signature check: the signed release "vormel 0.2.0 linux aarch64" is not the offered "vormel 0.2.0 linux x86_64")"},
        {"0.2.0", "vormel 0.2.0",
         R"(signature check: the signed release "vormel 0.2.0" is not the offered "vormel 0.2.0 linux x86_64")"},
        {"0.2.0", "timestamp:1765800000\tfile:vormel.tar.gz\thashed",
         "signature check: the signed release \"timestamp:1765800000\tfile:vormel.tar.gz\thashed\" "
         "is not the offered \"vormel 0.2.0 linux x86_64\""},
    };
    const auto before = snapshot(prefix);
    for (const Case& c : cases) {
        const Update update{.version = c.offered,
                            .notes = {},
                            .url = server.url("/p"),
                            .signature = key.sign(payload, c.comment),
                            .size = payload.size()};
        const auto installed = updater().install(update, payload);
        ASSERT_FALSE(installed) << c.offered << " " << c.comment;
        EXPECT_EQ(installed.error(), c.error);
        EXPECT_EQ(snapshot(prefix), before) << c.comment;
    }
    const Update good{.version = "0.2.0",
                      .notes = {},
                      .url = server.url("/p"),
                      .signature = key.sign(payload, "vormel 0.2.0 linux x86_64"),
                      .size = payload.size()};
    const auto installed = updater().install(good, payload);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(testing::run_program(prefix / "bin/vormel"), "0.2.0");
}

TEST_F(Feed, TheBuilderRefusesWhatCannotWork) {
    UpdaterBuilder builder(app);
    EXPECT_FALSE(builder.endpoints({"http://127.0.0.1/feed"}));
    EXPECT_FALSE(builder.endpoints({}));
    EXPECT_FALSE(builder.build());  // no endpoint

    options.pubkey = "RWQ-not-a-key";
    UpdaterPlugin(options).init(app);  // the first registration stays
    App other =
        App::create(std::make_shared<headless::HeadlessBackend>(), {.product_name = "Vormel",
                                                                    .version = "0.1.6",
                                                                    .bundle_identifier = "x",
                                                                    .window_class = {},
                                                                    .window_icons = {},
                                                                    .main_window = std::nullopt,
                                                                    .access_check = {},
                                                                    .assets = {}});
    UpdaterBuilder unregistered(other);
    ASSERT_TRUE(unregistered.endpoints({server.url("/f")}));
    EXPECT_EQ(unregistered.build().error(), "the updater plugin is not registered");
    UpdaterPlugin(options).init(other);
    UpdaterBuilder bad_key(other);
    ASSERT_TRUE(bad_key.endpoints({server.url("/f")}));
    EXPECT_EQ(bad_key.build().error(), "the public key is not a minisign key");
}

// ---- unpacking and swapping
// -----------------------------------------------------------------------

class Install : public ::testing::Test {
  protected:
    void SetUp() override { testing::write_tree(prefix, installed_tree("0.1.6")); }
    TempDir dir;
    const fs::path prefix = dir.path() / "vormel";
};

TEST_F(Install, TheNewTreeReplacesTheOldOneAndNothingIsLeftBeside) {
    auto entries = installed_tree("0.2.0");
    entries.push_back({"lib/libonnx.so", Kind::Link, "libsherpa-onnx-c-api.so"});
    entries.push_back({"share/lib", Kind::Link, "../lib"});
    const fs::path expected = dir.path() / "expected";
    testing::write_tree(expected, entries);

    const auto installed = install_archive(prefix, tar_gz(entries), kRules);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(prefix), snapshot(expected));
    EXPECT_EQ(testing::run_program(prefix / "bin/vormel"), "0.2.0");
    EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"expected", "vormel"}));
}

// The new tree is on disk before it takes the installed tree's name, and the exchange is flushed
// into the parent folder after: a power cut leaves one whole tree under the name.
TEST_F(Install, TheNewTreeIsFlushedBeforeTheSwapAndTheSwapAfter) {
    if (vormel::testing::traced_run()) {
        const auto installed = install_archive(prefix, tar_gz(installed_tree("0.2.0")), kRules);
        ASSERT_TRUE(installed) << installed.error();
        return;
    }
    const auto calls = vormel::testing::trace_this_test(dir.path() / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    using vormel::testing::TracedCall;
    const auto swap = std::find_if(calls->begin(), calls->end(), [](const TracedCall& call) {
        return call.name == "renameat2" && call.paths.size() == 2 &&
               call.paths.front().starts_with(".vormel.update-") && call.paths.back() == "vormel";
    });
    ASSERT_NE(swap, calls->end()) << "no exchange onto the installed name";
    const std::string staging = swap->paths.front();
    const auto flushed = std::find_if(calls->begin(), swap, [&](const TracedCall& call) {
        return (call.name == "syncfs" || call.name == "fsync") && !call.paths.empty() &&
               call.paths.back().ends_with("/" + staging);
    });
    ASSERT_NE(flushed, swap) << staging << " swapped in without a flush before";
    const std::string parent = fs::path(flushed->paths.back()).parent_path().string();
    EXPECT_TRUE(std::any_of(
        swap, calls->end(),
        [&](const TracedCall& call) { return vormel::testing::is_flush_of(call, parent); }))
        << parent << " not flushed after the swap";
}

// A folder flush that fails after the exchange is an error, and the old tree is back in place.
TEST_F(Install, AFailedFlushOfTheSwapIsAnErrorAndTheOldTreeStays) {
    if (vormel::testing::traced_run()) {
        const fs::path before = dir.path() / "before";
        testing::write_tree(before, installed_tree("0.1.6"));
        const auto installed = install_archive(prefix, tar_gz(installed_tree("0.2.0")), kRules);
        ASSERT_FALSE(installed.has_value()) << "a failed flush was reported as success";
        EXPECT_EQ(installed.error(), "flush " + dir.path().string() + ": Input/output error");
        EXPECT_EQ(snapshot(prefix), snapshot(before));
        EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"before", "vormel"}));
        return;
    }
    TempDir logs;
    const auto run = vormel::testing::rerun_with_failing("fsync", "EIO", logs.path() / "out");
    EXPECT_EQ(run.status, 0) << run.output;
}

TEST_F(Install, AHostileOrIncompleteArchiveLeavesTheInstalledTreeUntouched) {
    const auto with = [](std::vector<Entry> extra) {
        auto entries = installed_tree("0.2.0");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return tar_gz(entries);
    };
    auto without_program = installed_tree("0.2.0");
    without_program.erase(without_program.begin() + 1);
    struct Case {
        const char* name;
        std::string archive;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"dot-dot", with({{"../escaped", Kind::File, "x"}}),
         "an entry leaves the tree: ../escaped"},
        {"dot-dot inside", with({{"lib/../../escaped", Kind::File, "x"}}),
         "an entry leaves the tree"},
        {"absolute", with({{"/tmp/vormel-escaped", Kind::File, "x"}}),
         "an entry has an absolute path: /tmp/vormel-escaped"},
        {"absolute link", with({{"lib/etc", Kind::Link, "/etc"}}), "a link leaves the tree"},
        {"link up", with({{"lib/up", Kind::Link, "../../.."}}), "a link leaves the tree: lib/up"},
        {"link through a link", with({{"lib/s", Kind::Link, ".."}, {"t", Kind::Link, "lib/s/.."}}),
         "a link leaves the tree: t"},
        {"dangling link", with({{"lib/gone", Kind::Link, "missing.so"}}),
         "a link points at nothing: lib/gone"},
        {"file through a link", with({{"out", Kind::Link, "lib"}, {"out/x", Kind::File, "x"}}),
         "an entry passes through a link or file: out/x"},
        {"file over a link",
         with({{"lib/l", Kind::Link, "libsherpa-onnx-c-api.so"}, {"lib/l", Kind::File, "x"}}),
         "create lib/l"},
        {"hard link", with({{"lib/hard", Kind::HardLink, "bin/vormel"}}),
         "an entry is a hard link: lib/hard"},
        {"fifo", with({{"lib/pipe", Kind::Fifo, ""}}), "an entry is not a file, folder or link"},
        {"no program", tar_gz(without_program), "the update has no program bin/vormel"},
        {"not an archive", testing::pattern_bytes(5000, 9), "the payload is not an archive"},
        {"cut short", with({}).substr(0, 300), "the payload"},
        // Found by the unpack fuzz target: libarchive fails here without a text.
        {"a failure without a reason",
         testing::read_file(
             fs::path(std::getenv("VORMEL_SOURCE_DIR")) /
             "tests/framework/update_service/fuzz/unpack/fuzz_seeds/no-reason.tar.gz"),
         "the payload is not an archive: no reason given"},
    };
    const auto before = snapshot(prefix);
    for (const Case& c : cases) {
        const auto installed = install_archive(prefix, c.archive, kRules);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().find(c.error), std::string::npos)
            << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot(prefix), before) << c.name;
        EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"vormel"}) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/vormel-escaped"));
}

TEST_F(Install, AFolderThatIsNoInstalledCopyIsNeverReplaced) {
    fs::remove(prefix / "share/applications/com.quenstrallow.vormel.desktop");
    const auto before = snapshot(prefix);
    const auto installed = install_archive(prefix, tar_gz(installed_tree("0.2.0")), kRules);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "the installed folder has no share/applications/com.quenstrallow.vormel.desktop");
    EXPECT_EQ(snapshot(prefix), before);
}

// A process killed at any moment of an install leaves the old or the new tree, whole and
// runnable; the next install clears what the killed one left beside it.
TEST_F(Install, AFolderLeftByAnUpdateCutBeforeARebootIsRemovedWhateverPidItNames) {
    // After a reboot the pid in a leftover's name can be this process's own, or another live
    // one's: the leftover is still no live install.
    const std::string pids[] = {std::to_string(::getpid()), "1"};
    for (const auto& pid : pids) {
        SCOPED_TRACE(pid);
        for (int counter = 0; counter < 4; ++counter)
            testing::write_tree(dir.path() / fmt::format(".vormel.update-{}-{}", pid, counter),
                                installed_tree("0.1.5"));
        const auto installed = install_archive(prefix, tar_gz(installed_tree("0.2.0")), kRules);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(testing::run_program(prefix / "bin/vormel"), "0.2.0");
        EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"vormel"}));
    }
}

TEST_F(Install, AFolderOfALiveInstallIsLeftAlone) {
    // A live install holds a lock on its folder.
    const fs::path live = dir.path() / ".vormel.update-1-live";
    testing::write_tree(live, installed_tree("0.1.5"));
    const int held = ::open(live.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A lock is held per open file, so this process's own install sees it like another's.
    const auto installed = install_archive(prefix, tar_gz(installed_tree("0.2.0")), kRules);
    ::close(held);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(testing::names_in(dir.path()),
              (std::vector<std::string>{".vormel.update-1-live", "vormel"}));
}

TEST_F(Install, AKillAtAnyMomentLeavesOneWholeVersion) {
    const std::size_t big = 24u << 20;
    const fs::path old_tree = dir.path() / "old";
    const fs::path new_tree = dir.path() / "new";
    testing::write_tree(old_tree, installed_tree("0.1.6"));
    testing::write_tree(new_tree, installed_tree("0.2.0", big));
    fs::remove_all(prefix);
    testing::write_tree(prefix, installed_tree("0.1.6"));
    const auto old_snapshot = snapshot(old_tree);
    const auto new_snapshot = snapshot(new_tree);
    const std::string to_new = tar_gz(installed_tree("0.2.0", big));
    const std::string to_old = tar_gz(installed_tree("0.1.6"));

    // How long one install takes here, to spread the kills over it.
    auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(install_archive(prefix, to_new, kRules));
    const auto span = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(install_archive(prefix, to_old, kRules));

    std::mt19937 random(20261215);
    int saw_old = 0, saw_new = 0;
    for (int round = 0; round < 16; ++round) {
        const bool on_old = snapshot(prefix) == old_snapshot;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
            ::_exit(install_archive(prefix, on_old ? to_new : to_old, kRules) ? 0 : 1);
        const auto delay = std::chrono::duration_cast<std::chrono::microseconds>(span) *
                           std::uniform_real_distribution<double>(0.0, 1.2)(random);
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const auto now = snapshot(prefix);
        const bool is_old = now == old_snapshot, is_new = now == new_snapshot;
        ASSERT_TRUE(is_old || is_new) << "round " << round;
        EXPECT_EQ(testing::run_program(prefix / "bin/vormel"), is_old ? "0.1.6" : "0.2.0");
        (is_old ? saw_old : saw_new)++;
    }
    EXPECT_GT(saw_old + saw_new, 0);
    // The next install starts clean.
    ASSERT_TRUE(
        install_archive(prefix, snapshot(prefix) == old_snapshot ? to_new : to_old, kRules));
    EXPECT_EQ(testing::names_in(dir.path()), (std::vector<std::string>{"new", "old", "vormel"}));
}

}  // namespace
}  // namespace vormel::framework::update_service
