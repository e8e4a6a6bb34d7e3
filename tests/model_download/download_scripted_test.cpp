// download_model with a scripted HTTP client and real files: the throttle, the edges of the
// file list and the failures that need no misbehaving server.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "download_fixture.h"
#include "model_download/store.h"
#include "platform/http/fake_client.h"
#include "support/https_test_server.h"

namespace vormel::model_download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::http::FakeClient;
using platform::http::FakeReply;
using testing::error;
using testing::Event;
using testing::progress;
using testing::SharedFake;
using testing::state;
using testing::TestFile;
using vormel::testing::read_file;
using vormel::testing::TempDir;
using vormel::testing::write_file;

constexpr const char* kManifestUrl = "https://manifest.test/models.json";

struct Scripted {
    Scripted() {
        options.connection.manifest_url = kManifestUrl;
        options.connection.make_client =
            [this]() -> std::expected<std::unique_ptr<platform::http::Client>, DownloadError> {
            return std::make_unique<SharedFake>(fake);
        };
        options.pinned = {};
        options.pause = [this](std::chrono::milliseconds wait) { pauses.push_back(wait); };
        options.now = clock.fn();
    }
    void publish(std::vector<TestFile>& files, std::uint64_t total, const std::string& id = "m") {
        for (TestFile& f : files) {
            if (f.url.empty())
                f.url = "https://files.test/" + f.role;
        }
        fake.script(kManifestUrl,
                    {FakeReply{.status = 200,
                               .pieces = {testing::manifest_json(id, files, total).dump()}}});
    }
    std::expected<void, std::string> run() {
        return download_model(root(), recorder.emit(), options);
    }
    fs::path root() const { return data.path() / "models"; }
    fs::path dir() const { return root() / "m"; }

    TempDir data;
    FakeClient fake;
    testing::Recorder recorder;
    testing::StepClock clock{125ms};
    DownloadOptions options;
    std::vector<std::chrono::milliseconds> pauses;
};

TEST(DownloadThrottle, ProgressAtMostEvery250msAcrossFiles) {
    Scripted s;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "aabbccddee", ""},
                                   {"tokens", "t.txt", "xyz", ""}};
    s.publish(files, 13);
    s.fake.script("https://files.test/encoder",
                  {FakeReply{.status = 200, .pieces = {"aa", "bb", "cc", "dd", "ee"}}});
    s.fake.script("https://files.test/tokens", {FakeReply{.status = 200, .pieces = {"x", "yz"}}});
    ASSERT_EQ(s.run(), (std::expected<void, std::string>{}));
    // The clock moves 125 ms per reading: the first reading is 375 ms after the state was made
    // (250 ms in the past), later ones are due every second reading, exactly at 250 ms.
    const std::vector<Event> expected = {
        state("connecting"),
        state("downloading"),
        progress(0, 13, "encoder", 0, 2),  // head, at +125 ms
        progress(4, 13, "encoder", 0, 2),  // "bb", at +375 ms ("aa" at +250 is too soon)
        progress(8, 13, "encoder", 0, 2),  // "dd", at +625 ms
        state("verifying", "encoder"),     // "ee" completes the file
        progress(10, 13, "encoder", 0, 2),
        state("downloading"),
        // head of the second file at +750 ms is too soon after +625 ms
        progress(11, 13, "tokens", 1, 2),  // "x", at +875 ms
        state("verifying", "tokens"),
        progress(13, 13, "tokens", 1, 2),
        state("done"),
    };
    EXPECT_EQ(s.recorder.events(), expected);
}

TEST(DownloadScripted, BodyBreaksOff_NextAttemptAsksForTheRest) {
    Scripted s;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "0123456789", ""}};
    s.publish(files, 10);
    s.fake.script("https://files.test/encoder",
                  {FakeReply{.status = 200, .pieces = {"0123"}, .body_error = "connection reset"},
                   FakeReply{.send_error = "could not connect"},
                   FakeReply{.status = 206, .pieces = {"456789"}}});
    ASSERT_EQ(s.run(), (std::expected<void, std::string>{}));
    std::vector<std::optional<std::string>> ranges;
    for (const auto& r : s.fake.requests()) {
        if (r.url != kManifestUrl)
            ranges.push_back(r.range);
    }
    EXPECT_EQ(ranges,
              (std::vector<std::optional<std::string>>{std::nullopt, "bytes=4-", "bytes=4-"}));
    EXPECT_EQ(s.pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
    EXPECT_EQ(read_file(s.dir() / "e.onnx"), "0123456789");
}

TEST(DownloadScripted, EmptyFileAndOtherRole_NeedNoRequestOrOnlyTheManifestDigest) {
    Scripted s;
    std::vector<TestFile> files = {{"tokens", "empty.txt", "", ""},
                                   {"vocabulary", "bpe.vocab", "vocab", ""}};
    s.publish(files, 5);
    s.options.pinned = {.model_id = "m",
                        .encoder = {},
                        .decoder = {},
                        .joiner = {},
                        .tokens = platform::sha256::hex_digest("")};
    s.fake.script("https://files.test/vocabulary", {FakeReply{.status = 200, .pieces = {"vocab"}}});
    ASSERT_EQ(s.run(), (std::expected<void, std::string>{}));
    EXPECT_TRUE(fs::is_regular_file(s.dir() / "empty.txt"));
    EXPECT_EQ(fs::file_size(s.dir() / "empty.txt"), 0u);
    EXPECT_EQ(read_file(s.dir() / "bpe.vocab"), "vocab");
    ASSERT_EQ(s.fake.requests().size(), 2u);  // the manifest and bpe.vocab
    EXPECT_EQ(s.fake.requests()[1].url, "https://files.test/vocabulary");
    auto record = store::read_sentinel(read_file(s.dir() / ".manifest.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->files.size(), 2u);
}

TEST(DownloadScripted, FailuresBeforeTheFiles_EndWithTheirKindAndDetail) {
    struct Case {
        std::string name;
        std::function<void(Scripted&)> arrange;
        std::string kind;
        std::string detail;
    };
    const Case cases[] = {
        {"client cannot be built",
         [](Scripted& s) {
             s.options.connection.make_client = [] {
                 return std::expected<std::unique_ptr<platform::http::Client>, DownloadError>(
                     std::unexpected(DownloadError::network("no TLS backend")));
             };
         },
         "network", "no TLS backend"},
        {"manifest unreachable",
         [](Scripted& s) {
             s.fake.script(kManifestUrl, {FakeReply{.send_error = "Could not resolve host"}});
         },
         "network", "Could not resolve host"},
        {"manifest not JSON",
         [](Scripted& s) {
             s.fake.script(kManifestUrl, {FakeReply{.status = 200, .pieces = {"<html>"}}});
         },
         "manifest", "manifest parse error: expected value at line 1 column 1"},
        {"manifest without models",
         [](Scripted& s) {
             s.fake.script(kManifestUrl,
                           {FakeReply{.status = 200, .pieces = {R"({"models":[]})"}}});
         },
         "manifest", "manifest contains no models"},
        {"models root unset",
         [](Scripted& s) {
             std::vector<TestFile> files = {{"encoder", "e.onnx", "e", ""}};
             s.publish(files, 1);
         },
         "io", "models root not initialized"},
        {"model directory cannot be created",
         [](Scripted& s) {
             std::vector<TestFile> files = {{"encoder", "e.onnx", "e", ""}};
             s.publish(files, 1);
             write_file(s.root(), "a file where the root should be");
         },
         "io", "Not a directory (os error 20)"},
    };
    for (const Case& c : cases) {
        Scripted s;
        c.arrange(s);
        const bool unset = c.name == "models root unset";
        auto result = download_model(unset ? std::nullopt : std::optional(s.root()),
                                     s.recorder.emit(), s.options);
        EXPECT_EQ(result, std::unexpected(c.kind + ": " + c.detail)) << c.name;
        EXPECT_EQ(s.recorder.events(),
                  (std::vector<Event>{state("connecting"), error(c.kind, c.detail),
                                      state("error", c.detail)}))
            << c.name;
    }
}

TEST(DownloadScripted, RecordCannotBeWritten_IsIoWithAllFilesInPlace) {
    Scripted s;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "eee", ""}};
    s.publish(files, 3);
    s.fake.script("https://files.test/encoder", {FakeReply{.status = 200, .pieces = {"eee"}}});
    // A directory in the record's place: the rename onto it fails.
    fs::create_directories(s.dir() / ".manifest.json" / "inside");
    EXPECT_EQ(s.run(), std::unexpected(std::string("io: Is a directory (os error 21)")));
    EXPECT_EQ(read_file(s.dir() / "e.onnx"), "eee");
    EXPECT_TRUE(fs::is_directory(s.dir() / ".manifest.json"));
    EXPECT_FALSE(fs::exists(s.dir() / ".manifest.json.tmp"));
    EXPECT_EQ(s.recorder.events().back(), state("error", "Is a directory (os error 21)"));
}

TEST(DownloadScripted, FailingEmit_DoesNotStopTheDownload) {
    Scripted s;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "eee", ""}};
    s.publish(files, 3);
    s.fake.script("https://files.test/encoder", {FakeReply{.status = 200, .pieces = {"eee"}}});
    int calls = 0;
    const Emit throwing = [&calls](std::string_view, const nlohmann::ordered_json&) {
        ++calls;
        throw std::runtime_error("window gone");
    };
    EXPECT_EQ(download_model(s.root(), throwing, s.options), (std::expected<void, std::string>{}));
    EXPECT_GT(calls, 3);
    EXPECT_TRUE(fs::exists(s.dir() / ".manifest.json"));
}

TEST(DownloadHelpers, MapIoNowAndDigestComparison) {
    EXPECT_EQ(download::map_io(IoError::from_errno(ENOSPC)),
              DownloadError::disk_full("No space left on device (os error 28)"));
    EXPECT_EQ(download::map_io(IoError::from_errno(EACCES)),
              DownloadError::io("Permission denied (os error 13)"));
    EXPECT_EQ(now_unix_string(std::chrono::system_clock::time_point(1'700'000'000s)), "1700000000");
    EXPECT_EQ(now_unix_string(std::chrono::system_clock::time_point(-1s)), "");
    EXPECT_EQ(now_unix_string(std::chrono::system_clock::time_point(0s)), "0");
    EXPECT_TRUE(download::same_digest("ABCdef09", "abcDEF09"));
    EXPECT_FALSE(download::same_digest("abc", "abcd"));
    EXPECT_FALSE(download::same_digest("abg", "abh"));
    // Only ASCII letters fold: '@' and '`' sit next to 'A' and 'a'.
    EXPECT_FALSE(download::same_digest("@", "`"));
    const download::PinnedDigests table{.model_id = "m", .encoder = "e1", .tokens = "t1"};
    EXPECT_EQ(download::pinned_sha256(table, "m", "encoder"), "e1");
    EXPECT_EQ(download::pinned_sha256(table, "m", "tokens"), "t1");
    EXPECT_EQ(download::pinned_sha256(table, "m", "decoder"), std::nullopt);  // empty: none
    EXPECT_EQ(download::pinned_sha256(table, "m", "Encoder"), std::nullopt);
    EXPECT_EQ(download::pinned_sha256(table, "M", "encoder"), std::nullopt);
    EXPECT_EQ(builtin_pinned_digests().model_id, kDefaultModelId);
    // The build's setting reaches the table; empty means no built-in digest.
    const std::string built = VORMEL_TEST_PINNED_SHA256_ENCODER;
    EXPECT_EQ(download::pinned_sha256(builtin_pinned_digests(), kDefaultModelId, "encoder"),
              built.empty() ? std::nullopt : std::optional(built));
}

TEST(DownloadHelpers, Sha256File_MatchesAcrossBlockBoundariesAndReportsErrors) {
    TempDir dir;
    for (std::size_t size : {std::size_t{0}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{65537}, std::size_t{200'000}}) {
        const std::string content = vormel::testing::pattern_bytes(size, 5);
        write_file(dir.path() / "f", content);
        EXPECT_EQ(download::sha256_file(dir.path() / "f"), platform::sha256::hex_digest(content))
            << size;
    }
    EXPECT_EQ(download::sha256_file(dir.path() / "missing").error().display(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(download::sha256_file(dir.path()).error().display(), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace vormel::model_download

namespace vormel::model_download {
namespace {

TEST(DownloadScripted, TwoModels_OnlyTheFirstIsInstalled) {
    Scripted s;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "eee", ""}};
    s.publish(files, 3);
    nlohmann::json manifest = testing::manifest_json("m", files, 3);
    std::vector<TestFile> other = {{"encoder", "x.onnx", "xxx", "https://files.test/other"}};
    manifest["models"].push_back(testing::manifest_json("second", other, 3)["models"][0]);
    s.fake.script(kManifestUrl, {FakeReply{.status = 200, .pieces = {manifest.dump()}}});
    s.fake.script("https://files.test/encoder", {FakeReply{.status = 200, .pieces = {"eee"}}});
    ASSERT_EQ(s.run(), (std::expected<void, std::string>{}));
    EXPECT_TRUE(fs::exists(s.dir() / ".manifest.json"));
    EXPECT_FALSE(fs::exists(s.root() / "second"));
    EXPECT_EQ(s.fake.requests().size(), 2u);
}

// Fills the file system holding `dir` until it refuses another byte or inode.
void fill(const fs::path& dir) {
    for (int i = 0;; ++i) {
        const fs::path filler = dir / ("filler-" + std::to_string(i));
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0)
            return;
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }
}

TEST(DownloadScripted, DiskFullForTheDirectoryOrTheRecord_IsIo) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    for (bool full_before_start : {true, false}) {
        Scripted s;
        std::vector<TestFile> files = {{"encoder", "e.onnx", "eee", ""}};
        s.publish(files, 3);
        s.fake.script("https://files.test/encoder", {FakeReply{.status = 200, .pieces = {"eee"}}});
        fs::create_directories(s.root());
        ASSERT_EQ(mount("tmpfs", s.root().c_str(), "tmpfs", 0, "size=64k,nr_inodes=16"), 0)
            << std::strerror(errno);
        if (full_before_start)
            fill(s.root());
        const Emit emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
            s.recorder.emit()(event, payload);
            // The last file is in place: leave no room for the record.
            if (event == kProgressEvent && payload["bytesDownloaded"] == 3)
                fill(s.root());
        };
        auto result = download_model(s.root(), emit, s.options);
        const bool file_in_place = fs::exists(s.dir() / "e.onnx");
        umount(s.root().c_str());
        EXPECT_EQ(result, std::unexpected(std::string("io: No space left on device (os error 28)")))
            << full_before_start;
        EXPECT_EQ(file_in_place, !full_before_start);
    }
}

}  // namespace
}  // namespace vormel::model_download
