// The model store against real directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "model_download/store.h"
#include "support/https_test_server.h"

namespace vormel::model_download::store {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Sentinel sample_sentinel(std::string id = "m1") {
    return Sentinel{.id = std::move(id),
                    .version = "v3",
                    .revision = "rev9",
                    .files = {{"encoder", "encoder.onnx", 5, "AA11"},
                              {"decoder", "decoder.onnx", 4, "bb22"},
                              {"joiner", "joiner.onnx", 3, "cc33"},
                              {"tokens", "tokens.txt", 2, "dd44"}},
                    .completed_at = "1700000000",
                    .model_type = "nemo_transducer",
                    .features = {16000, 128, "per_feature"}};
}

std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A model directory whose files match `sentinel`'s sizes and whose record is `sentinel`.
fs::path install(const fs::path& root, const std::string& dir_name, const Sentinel& sentinel) {
    const fs::path dir = root / dir_name;
    fs::create_directories(dir);
    for (const SentinelFile& file : sentinel.files) {
        write_file(dir / file.path, std::string(file.size, 'x'));
    }
    EXPECT_TRUE(write_sentinel(dir, sentinel).has_value());
    return dir;
}

TEST(ModelsRoot, SetOnceFromTheFirstDataDirectory) {
    EXPECT_EQ(models_root(), std::nullopt);
    init(std::unexpected(std::string("no data directory")));
    EXPECT_EQ(models_root(), std::nullopt);
    init(fs::path("/data/first"));
    EXPECT_EQ(models_root(), fs::path("/data/first/models"));
    init(fs::path("/data/second"));
    EXPECT_EQ(models_root(), fs::path("/data/first/models"));
    EXPECT_FALSE(fs::exists("/data/first/models"));
}

TEST(Sentinel, FromEntry_CopiesTheRecordedFieldsInManifestOrder) {
    const manifest::ModelEntry entry{
        .id = "m1",
        .version = "v3",
        .model_type = "nemo_transducer",
        .features = {16000, 128, "per_feature"},
        .total_size = 999,
        .source = {"hub", "org/repo", "rev9"},
        .files = {{"encoder", "encoder.onnx", "https://h/e", "AA11", 5},
                  {"decoder", "decoder.onnx", "https://h/d", "bb22", 4},
                  {"joiner", "joiner.onnx", "https://h/j", "cc33", 3},
                  {"tokens", "tokens.txt", "https://h/t", "dd44", 2}}};
    EXPECT_EQ(Sentinel::from_entry(entry, "1700000000"), sample_sentinel());
}

TEST(Sentinel, PrettyForm_IsExactAndReadsBack) {
    Sentinel sentinel = sample_sentinel();
    sentinel.files.resize(1);
    sentinel.id = "m\u00e9\"1";
    const std::string expected = R"({
  "id": "m)"
                                 "\u00e9"
                                 R"(\"1",
  "version": "v3",
  "revision": "rev9",
  "files": [
    {
      "role": "encoder",
      "path": "encoder.onnx",
      "size": 5,
      "sha256": "AA11"
    }
  ],
  "completedAt": "1700000000",
  "modelType": "nemo_transducer",
  "features": {
    "sampleRate": 16000,
    "featDim": 128,
    "normalizeType": "per_feature"
  }
})";
    auto text = sentinel_json(sentinel);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, expected);
    EXPECT_EQ(read_sentinel(*text), sentinel);

    sentinel.files.clear();
    EXPECT_NE(sentinel_json(sentinel)->find("\"files\": [],"), std::string::npos);
    sentinel.id = "bad \xff";
    EXPECT_FALSE(sentinel_json(sentinel).has_value());
}

TEST(Sentinel, Reader_IsLenientAboutLayoutAndStrictAboutKeys) {
    struct Case {
        std::string text;
        bool readable;
    };
    const std::string files = R"([{"role":"tokens","path":"t","size":2,"sha256":"d"}])";
    const std::string features = R"({"sampleRate":1,"featDim":2,"normalizeType":"n"})";
    auto record = [&](std::string_view before_features, std::string_view extra = "") {
        return std::string(R"({"id":"m","version":"v","revision":"r","files":)") + files +
               std::string(before_features) + R"("modelType":"t","features":)" + features +
               std::string(extra) + "}";
    };
    const Case cases[] = {
        {record(R"(,"completedAt":"1",)"), true},
        {record(R"(,"completedAt":"1",)", R"(,"mine":{"a":[1,2]})"), true},
        {record(","), false},  // completedAt missing
        {record(R"(,"completedAt":"1","completedAt":"2",)"), false},
        {record(R"(,"completedAt":1,)"), false},
        {"\n\t " + record(R"(,"completedAt":"1",)") + "\n", true},
        {record(R"(,"completedAt":"1",)") + "x", false},
        {R"(["m","v","r",[["tokens","t",2,"d"]],"1","t",[1,2,"n"]])", true},
        {R"(["m","v","r",[["tokens","t",2]],"1","t",[1,2,"n"]])", false},
        {R"({"id":"m")", false},
    };
    for (const Case& c : cases) {
        auto read = read_sentinel(c.text);
        EXPECT_EQ(read.has_value(), c.readable)
            << c.text << " -> " << (read ? "read" : read.error());
        if (read) {
            EXPECT_EQ(read->id, "m");
            EXPECT_EQ(read->files, (std::vector<SentinelFile>{{"tokens", "t", 2, "d"}}));
            EXPECT_EQ(read->features, (Features{1, 2, "n"}));
        }
    }
}

TEST(WriteSentinel, ReplacesTheRecordAndLeavesNoTemporaryFile) {
    TempDir dir;
    ASSERT_TRUE(write_sentinel(dir.path(), sample_sentinel("first")).has_value());
    ASSERT_TRUE(write_sentinel(dir.path(), sample_sentinel("second")).has_value());
    EXPECT_EQ(read_sentinel(read_file(dir.path() / ".manifest.json"))->id, "second");
    EXPECT_EQ(read_file(dir.path() / ".manifest.json").back(), '}');
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{".manifest.json"});
}

TEST(WriteSentinel, FailedWrite_ReturnsTheSystemErrorAndLeavesNoTemporaryFile) {
    TempDir dir;
    // The record's own name taken by a directory: the rename fails.
    fs::create_directories(dir.path() / ".manifest.json" / "inside");
    auto written = write_sentinel(dir.path(), sample_sentinel("new"));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().display(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{".manifest.json"});

    auto missing = write_sentinel(dir.path() / "absent", sample_sentinel());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

TEST(WriteSentinel, WhatOccupiesTheTemporaryNameIsNeitherFollowedNorTouched) {
    // A link planted there had another file of the user overwritten and the record replaced by
    // the link.
    struct Case {
        const char* name;
        std::function<void(const fs::path& temporary, const fs::path& victim)> plant;
    };
    const Case cases[] = {
        {"link to a file", [](const fs::path& t, const fs::path& v) { fs::create_symlink(v, t); }},
        {"dangling link",
         [](const fs::path& t, const fs::path& v) { fs::create_symlink(v.string() + "-new", t); }},
        {"directory", [](const fs::path& t, const fs::path&) { fs::create_directory(t); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir elsewhere;
        const fs::path victim = elsewhere.path() / "notes.txt";
        write_file(victim, "the user's own file");
        const fs::path temporary =
            dir.path() / (".manifest.json.tmp." + std::to_string(::getpid()));
        c.plant(temporary, victim);

        ASSERT_TRUE(write_sentinel(dir.path(), sample_sentinel("new")).has_value());
        EXPECT_FALSE(fs::is_symlink(dir.path() / ".manifest.json"));
        EXPECT_EQ(read_sentinel(read_file(dir.path() / ".manifest.json"))->id, "new");
        EXPECT_EQ(read_file(victim), "the user's own file");
        EXPECT_FALSE(fs::exists(victim.string() + "-new"));
        EXPECT_TRUE(fs::exists(fs::symlink_status(temporary)));
    }
}

TEST(ResolvedModelIn, InstalledModel_GivesAbsolutePathsTypeAndFeatures) {
    TempDir root;
    const fs::path dir = install(root.path(), "m1", sample_sentinel());
    auto model = resolved_model_in(root.path(), "m1");
    ASSERT_TRUE(model.has_value());
    const ResolvedModel expected{.id = "m1",
                                 .encoder = dir / "encoder.onnx",
                                 .decoder = dir / "decoder.onnx",
                                 .joiner = dir / "joiner.onnx",
                                 .tokens = dir / "tokens.txt",
                                 .model_type = "nemo_transducer",
                                 .features = Features{16000, 128, "per_feature"},
                                 .installed_at = "1700000000"};
    EXPECT_EQ(*model, expected);
    EXPECT_TRUE(model->encoder.is_absolute());
    EXPECT_EQ(resolved_total_size(*model), 14u);
    fs::remove(dir / "joiner.onnx");
    EXPECT_EQ(resolved_total_size(*model), 11u);
}

TEST(ResolvedModelIn, DamagedDirectories_AreNotInstalled) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& dir)> damage;
        bool resolves;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, true},
        {"record names another id",
         [](const fs::path& dir) { ASSERT_TRUE(write_sentinel(dir, sample_sentinel("m2"))); },
         false},
        {"no record", [](const fs::path& dir) { fs::remove(dir / ".manifest.json"); }, false},
        {"record not JSON",
         [](const fs::path& dir) { write_file(dir / ".manifest.json", "{\"id\": \"m1\""); }, false},
        {"record without completedAt",
         [](const fs::path& dir) {
             std::string text = read_file(dir / ".manifest.json");
             const auto at = text.find("  \"completedAt\"");
             text.erase(at, text.find('\n', at) + 1 - at);
             write_file(dir / ".manifest.json", text);
         },
         false},
        {"record with an extra key",
         [](const fs::path& dir) {
             std::string text = read_file(dir / ".manifest.json");
             text.insert(1, "\n  \"installedBy\": {\"tool\": 1},");
             write_file(dir / ".manifest.json", text);
         },
         true},
        {"role missing",
         [](const fs::path& dir) {
             Sentinel s = sample_sentinel();
             s.files.erase(s.files.begin() + 2);
             ASSERT_TRUE(write_sentinel(dir, s));
         },
         false},
        {"role file missing", [](const fs::path& dir) { fs::remove(dir / "decoder.onnx"); }, false},
        {"role file one byte short",
         [](const fs::path& dir) { write_file(dir / "tokens.txt", "x"); }, false},
        {"role file one byte long",
         [](const fs::path& dir) { write_file(dir / "tokens.txt", "xyz"); }, false},
        {"role file replaced by a directory",
         [](const fs::path& dir) {
             fs::remove(dir / "joiner.onnx");
             fs::create_directory(dir / "joiner.onnx");
         },
         false},
        {"role file altered, same size",
         [](const fs::path& dir) { write_file(dir / "encoder.onnx", "12345"); }, true},
        {"role file a link to a file of the right size",
         [](const fs::path& dir) {
             fs::rename(dir / "encoder.onnx", dir / "real-encoder");
             fs::create_symlink(dir / "real-encoder", dir / "encoder.onnx");
         },
         true},
        {"role file a link to a file of another size",
         [](const fs::path& dir) {
             write_file(dir / "other", "123456");
             fs::remove(dir / "encoder.onnx");
             fs::create_symlink(dir / "other", dir / "encoder.onnx");
         },
         false},
        {"role file a link to a file of the right size outside the folder",
         [](const fs::path& dir) {
             write_file(dir.parent_path() / "outside", "12345");
             fs::remove(dir / "encoder.onnx");
             fs::create_symlink(dir.parent_path() / "outside", dir / "encoder.onnx");
         },
         false},
        {"role file a relative link out of the folder",
         [](const fs::path& dir) {
             write_file(dir.parent_path() / "outside", "12345");
             fs::remove(dir / "encoder.onnx");
             fs::create_symlink("../outside", dir / "encoder.onnx");
         },
         false},
        {"role file a link to the folder's own link back in",
         [](const fs::path& dir) {
             fs::rename(dir / "encoder.onnx", dir / "real-encoder");
             fs::create_symlink("../m1/real-encoder", dir / "encoder.onnx");
         },
         true},
        {"role file a dangling link",
         [](const fs::path& dir) {
             fs::remove(dir / "encoder.onnx");
             fs::create_symlink(dir / "nowhere", dir / "encoder.onnx");
         },
         false},
    };
    for (const Case& c : cases) {
        TempDir root;
        const fs::path dir = install(root.path(), "m1", sample_sentinel());
        c.damage(dir);
        EXPECT_EQ(resolved_model_in(root.path(), "m1").has_value(), c.resolves) << c.name;
        EXPECT_EQ(first_resolved_in(root.path()).has_value(), c.resolves) << c.name;
    }
}

// A hand-edited record may name any path; only plain names of the model folder resolve.
TEST(ResolvedModelIn, RecordPathsOutsideTheModelFolder_AreNotInstalled) {
    struct Case {
        std::string name;
        std::function<std::string(const fs::path& root)> path;  // the encoder's recorded path
        bool resolves;
    };
    const Case cases[] = {
        {"plain name", [](const fs::path&) { return std::string("encoder.onnx"); }, true},
        {"absolute path to a file of the right size",
         [](const fs::path& root) { return (root / "elsewhere" / "encoder.onnx").string(); },
         false},
        {"parent folder", [](const fs::path&) { return std::string("../elsewhere/encoder.onnx"); },
         false},
        {"inside and back out",
         [](const fs::path&) { return std::string("sub/../../elsewhere/encoder.onnx"); }, false},
        {"a sub folder of its own", [](const fs::path&) { return std::string("sub/encoder.onnx"); },
         false},
        {"the folder itself", [](const fs::path&) { return std::string("."); }, false},
        {"empty", [](const fs::path&) { return std::string(); }, false},
        {"system file", [](const fs::path&) { return std::string("/etc/passwd"); }, false},
    };
    for (const Case& c : cases) {
        TempDir root;
        const fs::path dir = install(root.path(), "m1", sample_sentinel());
        for (const fs::path& at : {root.path() / "elsewhere", dir / "sub"}) {
            fs::create_directories(at);
            write_file(at / "encoder.onnx", "12345");
        }
        Sentinel edited = sample_sentinel();
        edited.files[0].path = c.path(root.path());
        std::error_code ignored;
        if (c.name == "system file")
            edited.files[0].size = fs::file_size("/etc/passwd", ignored);
        ASSERT_TRUE(write_sentinel(dir, edited));
        EXPECT_EQ(resolved_model_in(root.path(), "m1").has_value(), c.resolves) << c.name;
        EXPECT_EQ(first_resolved_in(root.path()).has_value(), c.resolves) << c.name;
    }
}

TEST(ResolvedModelIn, RoleListedTwice_UsesTheFirstEntryOnly) {
    TempDir root;
    Sentinel sentinel = sample_sentinel();
    sentinel.files.push_back({"tokens", "tokens-second.txt", 7, "ee55"});
    const fs::path dir = install(root.path(), "m1", sentinel);
    EXPECT_EQ(resolved_model_in(root.path(), "m1")->tokens, dir / "tokens.txt");
    fs::remove(dir / "tokens.txt");
    EXPECT_TRUE(fs::exists(dir / "tokens-second.txt"));
    EXPECT_FALSE(resolved_model_in(root.path(), "m1").has_value());
}

// Resolution runs for every segment and only reads; what a cut record write left goes when the
// store is opened.
TEST(RemoveCutRecords, ClearsTheRecordTemporariesOfEachModelFolderAndNothingElse) {
    TempDir root;
    TempDir outside;
    const fs::path dir = install(root.path(), "m1", sample_sentinel());
    write_file(dir / ".manifest.json.tmp.4242", "cut");
    write_file(dir / ".manifest.json.tmp.4242.1", "cut");
    write_file(dir / "encoder.onnx.part", "a download in progress");
    write_file(outside.path() / "notes.txt", "the user's own file");
    fs::create_symlink(outside.path() / "notes.txt", dir / ".manifest.json.tmp.4243");
    // A linked model folder lies outside the root: nothing there is removed.
    const fs::path linked = install(outside.path(), "linked", sample_sentinel("linked"));
    write_file(linked / ".manifest.json.tmp.7", "cut elsewhere");
    fs::create_directory_symlink(linked, root.path() / "linked");

    ASSERT_TRUE(resolved_model_in(root.path(), "m1").has_value());
    EXPECT_TRUE(fs::exists(dir / ".manifest.json.tmp.4242"));

    remove_cut_records(root.path());
    EXPECT_EQ(names_in(dir),
              (std::set<std::string>{".manifest.json", "decoder.onnx", "encoder.onnx",
                                     "encoder.onnx.part", "joiner.onnx", "tokens.txt"}));
    EXPECT_EQ(read_file(outside.path() / "notes.txt"), "the user's own file");
    EXPECT_TRUE(fs::exists(linked / ".manifest.json.tmp.7"));
    EXPECT_TRUE(resolved_model_in(root.path(), "m1").has_value());
    remove_cut_records(root.path() / "absent");  // no root yet: nothing to do, no failure
}

TEST(FirstResolvedIn, SkipsLinksFilesAndBrokenModels) {
    TempDir outside;
    TempDir root;
    install(outside.path(), "linked", sample_sentinel("linked"));
    fs::create_directory_symlink(outside.path() / "linked", root.path() / "linked");
    write_file(root.path() / "a-file", "x");
    install(root.path(), "broken", sample_sentinel("not-broken"));
    EXPECT_FALSE(first_resolved_in(root.path()).has_value());
    // A linked model directory is still found when asked for by id.
    EXPECT_TRUE(resolved_model_in(root.path(), "linked").has_value());

    install(root.path(), "good", sample_sentinel("good"));
    auto found = first_resolved_in(root.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, "good");

    EXPECT_FALSE(first_resolved_in(root.path() / "absent").has_value());
    EXPECT_FALSE(first_resolved_in(root.path() / "a-file").has_value());
}

TEST(FirstResolvedIn, TwoInstalledModels_GivesTheOneListedFirst) {
    TempDir root;
    install(root.path(), "alpha", sample_sentinel("alpha"));
    install(root.path(), "beta", sample_sentinel("beta"));
    const std::string listed_first = fs::directory_iterator(root.path())->path().filename();
    EXPECT_EQ(first_resolved_in(root.path())->id, listed_first);
}

}  // namespace
}  // namespace vormel::model_download::store
