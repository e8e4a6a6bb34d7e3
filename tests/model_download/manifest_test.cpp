// The strict manifest reader, as a table of documents.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "model_download/manifest.h"

namespace vormel::model_download {
namespace {

using manifest::FileEntry;
using manifest::Manifest;
using manifest::ModelEntry;

constexpr const char* kSource = R"({"provider": "hub", "repo": "org/model", "revision": "abc123"})";
constexpr const char* kFeatures =
    R"({"sampleRate": 16000, "featDim": 128, "normalizeType": "per_feature"})";
constexpr const char* kFile =
    R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 42})";

// One model entry with the given pieces spliced in.
std::string entry(std::string_view id, std::string_view features = kFeatures,
                  std::string_view source = kSource, std::string_view file = kFile,
                  std::string_view extra = "") {
    return fmt::format(
        R"({{"id": "{}", "version": "v1", "modelType": "nemo_transducer", "features": {}, )"
        R"("totalSize": 100, "source": {}, "files": [{}]{}}})",
        id, features, source, file, extra);
}

// A one-model manifest.
std::string document(std::string_view schema = "1", std::string_view features = kFeatures,
                     std::string_view source = kSource, std::string_view file = kFile,
                     std::string_view extra = "") {
    return fmt::format(R"({{"schema_version": {}, "models": [{}]}})", schema,
                       entry("m", features, source, file, extra));
}

ModelEntry expected_entry() {
    return ModelEntry{.id = "m",
                      .version = "v1",
                      .model_type = "nemo_transducer",
                      .features = {16000, 128, "per_feature"},
                      .total_size = 100,
                      .source = {"hub", "org/model", "abc123"},
                      .files = {FileEntry{"encoder", "encoder.onnx", "https://h/e", "ab12", 42}}};
}

TEST(VerifyManifest, AcceptedDocuments_ReadIntoTheRecords) {
    struct Case {
        std::string name;
        std::string text;
        Manifest expected;
    };
    ModelEntry upper = expected_entry();
    upper.files[0].sha256 = "AB12CDEF";
    ModelEntry extremes = expected_entry();
    extremes.features = {-2147483648, 2147483647, "per_feature"};
    extremes.files[0].size = 18446744073709551615u;
    ModelEntry second = expected_entry();
    second.id = "second";
    const std::string two_models = R"({"models": [)" + entry("m") + ", " + entry("second") + "]}";
    const Case cases[] = {
        {"object form", document(), Manifest{1, {expected_entry()}}},
        {"schema_version null", document("null"), Manifest{std::nullopt, {expected_entry()}}},
        {"schema_version absent",
         document().replace(0, std::string(R"({"schema_version": 1, )").size(), "{"),
         Manifest{std::nullopt, {expected_entry()}}},
        {"schema_version maximum", document("4294967295"),
         Manifest{4294967295u, {expected_entry()}}},
        {"unknown keys anywhere",
         document(
             "1",
             R"({"sampleRate": 16000, "x": [1, {"a": null}], "featDim": 128, "normalizeType": "per_feature"})",
             R"({"provider": "hub", "repo": "org/model", "revision": "abc123", "note": 1.5e3})",
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 42, "mirror": "x"})",
             R"(, "description": "a model")"),
         Manifest{1, {expected_entry()}}},
        {"records as arrays",
         document("1", R"([16000, 128, "per_feature"])", R"(["hub", "org/model", "abc123"])",
                  R"(["encoder", "encoder.onnx", "https://h/e", "ab12", 42])"),
         Manifest{1, {expected_entry()}}},
        {"model entry and manifest as arrays",
         std::string(
             R"([null, [["m", "v1", "nemo_transducer", [16000, 128, "per_feature"], 100, )") +
             R"(["hub", "org/model", "abc123"], [["encoder", "encoder.onnx", "https://h/e", "ab12", 42]]]]])",
         Manifest{std::nullopt, {expected_entry()}}},
        {"upper-case digest kept",
         document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "AB12CDEF", "size": 42})"),
         Manifest{1, {upper}}},
        {"integer extremes",
         document(
             "1",
             R"({"sampleRate": -2147483648, "featDim": 2147483647, "normalizeType": "per_feature"})",
             kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 18446744073709551615})"),
         Manifest{1, {extremes}}},
        {"empty models", R"({"models": []})", Manifest{std::nullopt, {}}},
        {"whitespace around", " \n\t" + document() + "\r\n ", Manifest{1, {expected_entry()}}},
        {"escapes in text", R"({"models": [], "x": "\u00e9\ud83d\ude00\n\"\\"})",
         Manifest{std::nullopt, {}}},
        {"two models", two_models, Manifest{std::nullopt, {expected_entry(), second}}},
    };
    for (const Case& c : cases) {
        auto parsed = verify_manifest(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.name;
    }
}

// Column of the byte just after the first `token` in the one-line `text`.
std::size_t after(const std::string& text, std::string_view token) {
    return text.find(token) + token.size();
}

TEST(VerifyManifest, RefusedDocuments_NameTheProblemAndWhereItEnds) {
    struct Case {
        std::string text;
        std::string problem;  // the reader's text without its position
        std::string token;    // the error is reported just after this
    };
    const Case cases[] = {
        {document("-1"), "invalid value: integer `-1`, expected u32", ": -1"},
        {document("4294967296"), "invalid value: integer `4294967296`, expected u32", "4294967296"},
        {document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 12.0})"),
         "invalid type: floating point `12.0`, expected u64", "12.0"},
        {document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": -1})"),
         "invalid value: integer `-1`, expected u64", "\"size\": -1"},
        {document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 18446744073709551616})"),
         "invalid value: integer `18446744073709551616`, expected u64", "551616"},
        {document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "encoder.onnx", "url": "https://h/e", "sha256": "ab12", "size": 1e2})"),
         "invalid type: floating point `1e2`, expected u64", "1e2"},
        {document("1",
                  R"({"sampleRate": 2147483648, "featDim": 128, "normalizeType": "per_feature"})"),
         "invalid value: integer `2147483648`, expected i32", "2147483648"},
        {document("1", kFeatures, kSource,
                  R"({"role": "encoder", "path": "encoder.onnx", "sha256": "ab12", "size": 42})"),
         "missing field `url`", "42}"},
        {document(
             "1", kFeatures, kSource,
             R"({"role": "encoder", "path": "a", "path": "b", "url": "u", "sha256": "ab12", "size": 42})"),
         "duplicate field `path`", R"("a", "path")"},
        {document("1", kFeatures, kSource,
                  R"({"role": null, "path": "a", "url": "u", "sha256": "ab12", "size": 42})"),
         "invalid type: null, expected a string", "null"},
        {document("1", kFeatures, R"("hub")"),
         "invalid type: string \"hub\", expected struct Source", R"("hub")"},
        {document("1", "5"), "invalid type: integer `5`, expected struct Features", ": 5"},
        {document("1", kFeatures, kSource, "true"),
         "invalid type: boolean `true`, expected struct FileEntry", "true"},
        {R"({"models": ["m"]})", "invalid type: string \"m\", expected struct ModelEntry",
         R"("m")"},
        {R"({"models": {}})", "invalid type: map, expected a sequence", "{}"},
        {"[1]", "invalid length 1, expected struct Manifest with 2 elements", "[1]"},
        {"[null, [], 3]", "invalid length 3, expected fewer elements in array", "3]"},
        {"\"manifest\"", "invalid type: string \"manifest\", expected struct Manifest",
         "\"manifest\""},
        {document("1", R"([16000, 128])"),
         "invalid length 2, expected struct Features with 3 elements", "[16000, 128]"},
        {"{}", "missing field `models`", "{}"},
        {R"({"models": [], "models": []})", "duplicate field `models`", R"(, "models")"},
        {"{", "EOF while parsing an object", "{"},
        {R"({"models": []} x)", "trailing characters", "x"},
        {R"({"models": [],})", "trailing comma", "}"},
        {R"({"models": [01]})", "invalid number", "01"},
        {R"({"models": "\x"})", "invalid escape", "\\x"},
        {"{\"models\": \"\xff\"}", "invalid unicode code point", "\"\xff"},
        {R"({models: []})", "key must be a string", "{m"},
    };
    for (const Case& c : cases) {
        auto parsed = verify_manifest(c.text);
        ASSERT_FALSE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed.error(), fmt::format("manifest parse error: {} at line 1 column {}",
                                              c.problem, after(c.text, c.token)))
            << c.text;
    }
}

TEST(VerifyManifest, ErrorPosition_CountsLinesAndColumns) {
    const std::string text = "{\n  \"models\": [\n    7\n  ]\n}";
    auto parsed = verify_manifest(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(
        parsed.error(),
        "manifest parse error: invalid type: integer `7`, expected struct ModelEntry at line 3 "
        "column 5");
    EXPECT_EQ(verify_manifest("").error(),
              "manifest parse error: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(verify_manifest("\n\n").error(),
              "manifest parse error: EOF while parsing a value at line 3 column 0");
}

TEST(VerifyManifest, DeepNesting_IsRefusedNotFollowed) {
    const std::string text = R"({"models": [], "x": )" + std::string(100000, '[');
    auto parsed = verify_manifest(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find("recursion limit exceeded"), std::string::npos);
}

TEST(DefaultManifestUrl, IsHttpsOnTheBuildHostWithThePublishedPath) {
    EXPECT_EQ(default_manifest_url(), std::string("https://") + VORMEL_TEST_MANIFEST_HOST +
                                          "/quenstrallow-org/vormel-manifests/main/manifests/"
                                          "models.json");
}

}  // namespace
}  // namespace vormel::model_download
