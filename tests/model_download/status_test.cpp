// model_status and part_bytes_present against real directories; the manifest comes from a
// scripted client, or from nowhere (a port where nothing listens).
#include <gtest/gtest.h>

#include <filesystem>

#include "download_fixture.h"
#include "model_download/store.h"
#include "platform/http/fake_client.h"
#include "support/https_test_server.h"

namespace vormel::model_download {
namespace {

namespace fs = std::filesystem;
using platform::http::FakeClient;
using platform::http::FakeReply;
using testing::SharedFake;
using testing::TestFile;
using vormel::testing::TempDir;
using vormel::testing::write_file;

constexpr const char* kManifestUrl = "https://manifest.test/models.json";

// Files of the manifest's model "m": sizes 10, 20, 30, 40; totalSize 99.
std::vector<TestFile> model_files() {
    return {{"encoder", "e.onnx", std::string(10, 'e'), "https://f/e"},
            {"decoder", "d.onnx", std::string(20, 'd'), "https://f/d"},
            {"joiner", "j.onnx", std::string(30, 'j'), "https://f/j"},
            {"tokens", "t.txt", std::string(40, 't'), "https://f/t"}};
}

struct StatusRig {
    StatusRig() {
        connection.manifest_url = kManifestUrl;
        connection.make_client =
            [this]() -> std::expected<std::unique_ptr<platform::http::Client>, DownloadError> {
            return std::make_unique<SharedFake>(fake);
        };
        fake.script(kManifestUrl,
                    {FakeReply{.status = 200,
                               .pieces = {testing::manifest_json("m", model_files(), 99).dump()}}});
    }
    fs::path root() const { return data.path() / "models"; }
    fs::path dir() const { return root() / "m"; }

    TempDir data;
    FakeClient fake;
    Connection connection;
};

void install(const fs::path& root, const std::string& id, const std::vector<TestFile>& files) {
    manifest::ModelEntry entry{.id = id,
                               .version = "1",
                               .model_type = "nemo_transducer",
                               .features = {16000, 128, "per_feature"},
                               .total_size = 0,
                               .source = {},
                               .files = {}};
    for (const TestFile& f : files) {
        write_file(root / id / f.path, f.content);
        entry.files.push_back({f.role, f.path, f.url, "00", f.content.size()});
    }
    ASSERT_TRUE(store::write_sentinel(root / id, store::Sentinel::from_entry(entry, "1")));
}

TEST(ModelStatus, InstalledModel_IsPresentFromTheDiskAlone) {
    StatusRig rig;
    auto files = model_files();
    files[3].content = std::string(45, 't');
    install(rig.root(), "another-model", files);
    auto status = model_status(rig.root(), rig.connection);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, (ModelStatus{"present", "another-model", 105, 105}));
    EXPECT_TRUE(rig.fake.requests().empty());
    EXPECT_EQ(status->to_json().dump(),
              R"({"state":"present","id":"another-model","bytesPresent":105,"totalSize":105})");
}

TEST(ModelStatus, NothingInstalled_CountsTheBytesAlreadyOnDisk) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> arrange;
        std::uint64_t bytes_present;
    };
    const Case cases[] = {
        {"nothing on disk", [](const fs::path&) {}, 0},
        {"complete file and a stale partial",
         [](const fs::path& dir) {
             write_file(dir / "e.onnx", std::string(10, 'e'));
             write_file(dir / "e.onnx.part", std::string(7, 'e'));
         },
         10},
        {"partial longer than the file counts in full",
         [](const fs::path& dir) { write_file(dir / "t.txt.part", std::string(500, 't')); }, 500},
        {"complete file of the wrong length, with its partial",
         [](const fs::path& dir) {
             write_file(dir / "d.onnx", std::string(21, 'd'));
             write_file(dir / "d.onnx.part", std::string(3, 'd'));
         },
         3},
        {"complete file of the wrong length alone",
         [](const fs::path& dir) { write_file(dir / "d.onnx", std::string(19, 'd')); }, 0},
        {"a directory where a file belongs is not counted",
         [](const fs::path& dir) { fs::create_directories(dir / "j.onnx"); }, 0},
        {"all files complete but no record",
         [](const fs::path& dir) {
             for (const TestFile& f : model_files())
                 write_file(dir / f.path, f.content);
         },
         100},
    };
    for (const Case& c : cases) {
        StatusRig rig;
        fs::create_directories(rig.dir());
        c.arrange(rig.dir());
        auto status = model_status(rig.root(), rig.connection);
        ASSERT_TRUE(status.has_value()) << c.name << ": " << status.error();
        EXPECT_EQ(*status, (ModelStatus{"absent", "m", c.bytes_present, 99})) << c.name;
    }
}

TEST(ModelStatus, RootUnset_ReportsTheManifestWithNothingPresent) {
    StatusRig rig;
    auto status = model_status(std::nullopt, rig.connection);
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(status->to_json().dump(),
              R"({"state":"absent","id":"m","bytesPresent":0,"totalSize":99})");
}

TEST(ModelStatus, ManifestProblems_AreTheErrorTexts) {
    struct Case {
        std::string name;
        FakeReply reply;
        std::string error;
    };
    const Case cases[] = {
        {"no network", FakeReply{.send_error = "Could not resolve host: h"},
         "network: Could not resolve host: h"},
        {"not found", FakeReply{.status = 404, .pieces = {"gone"}},
         "network: manifest fetch returned 404 Not Found"},
        {"not JSON", FakeReply{.status = 200, .pieces = {"{"}},
         "manifest: manifest parse error: EOF while parsing an object at line 1 column 1"},
        {"no models", FakeReply{.status = 200, .pieces = {R"({"models": []})"}},
         "manifest contains no models"},
    };
    for (const Case& c : cases) {
        StatusRig rig;
        rig.fake.script(kManifestUrl, {c.reply});
        EXPECT_EQ(model_status(rig.root(), rig.connection), std::unexpected(c.error)) << c.name;
    }
}

TEST(ModelStatus, NoServer_IsTheDisplayFormOfANetworkFailure) {
    TempDir data;
    Connection connection;
    connection.manifest_url =
        "https://127.0.0.1:" + std::to_string(vormel::testing::unused_port()) + "/models.json";
    auto status = model_status(data.path() / "models", connection);
    ASSERT_FALSE(status.has_value());
    EXPECT_TRUE(status.error().starts_with("network: ")) << status.error();
    EXPECT_GT(status.error().size(), std::string("network: ").size());
}

TEST(ModelStatus, UnsafeManifestPaths_AreNotLookedAt) {
    StatusRig rig;
    auto files = model_files();
    files[0].path = "../outside.bin";
    rig.fake.script(
        kManifestUrl,
        {FakeReply{.status = 200, .pieces = {testing::manifest_json("m", files, 99).dump()}}});
    write_file(rig.root() / "outside.bin", std::string(10, 'e'));
    fs::create_directories(rig.dir());
    EXPECT_EQ(model_status(rig.root(), rig.connection), (ModelStatus{"absent", "m", 0, 99}));
}

}  // namespace
}  // namespace vormel::model_download

namespace vormel::model_download {
namespace {

TEST(ModelStatus, TwoModelsInTheManifest_ReportsTheFirst) {
    StatusRig rig;
    nlohmann::json manifest = testing::manifest_json("first", model_files(), 99);
    manifest["models"].push_back(testing::manifest_json("second", model_files(), 7)["models"][0]);
    rig.fake.script(kManifestUrl, {FakeReply{.status = 200, .pieces = {manifest.dump()}}});
    write_file(rig.root() / "second" / "e.onnx", std::string(10, 'e'));
    EXPECT_EQ(model_status(rig.root(), rig.connection), (ModelStatus{"absent", "first", 0, 99}));
}

}  // namespace
}  // namespace vormel::model_download
