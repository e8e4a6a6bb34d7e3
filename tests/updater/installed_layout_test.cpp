// `cmake --install` gives the installed tree an update replaces, and scripts/package packs exactly
// that tree into a payload the updater accepts.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/update_service/update_kit.h"
#include "framework/update_service/update_service.h"
#include "support/https_test_server.h"

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* value = std::getenv(name);
    if (!value)
        throw std::runtime_error(std::string(name) + " is not set");
    return value;
}

// What `command` printed on standard output; the test fails when it does not exit with 0.
std::string output_of(const std::string& command) {
    const vormel::testing::TempDir scratch("vormel-layout");
    const fs::path out = scratch / "out";
    const int status = std::system((command + " > '" + out.string() + "'").c_str());
    std::string text = vormel::testing::read_file(out);
    EXPECT_EQ(status, 0) << command << "\n" << text;
    return text;
}

class InstalledLayout : public ::testing::Test {
  protected:
    void SetUp() override {
        output_of("cmake --install '" + build + "' --prefix '" + prefix.string() + "'");
    }
    vormel::testing::TempDir dir;
    const std::string build = env("VORMEL_BINARY_DIR");
    const fs::path prefix = dir.path() / "vormel";
};

TEST_F(InstalledLayout, TheTreeHoldsTheProgramsTheLibrariesTheEntryAndTheIcons) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (!entry.is_directory())
            files.push_back(fs::relative(entry.path(), prefix).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{
                         "bin/vormel",
                         "bin/vormel-asr-probe",
                         "lib/libonnxruntime.so",
                         "lib/libsherpa-onnx-c-api.so",
                         "share/applications/com.quenstrallow.vormel.desktop",
                         "share/icons/hicolor/128x128/apps/com.quenstrallow.vormel.png",
                         "share/icons/hicolor/256x256/apps/com.quenstrallow.vormel.png",
                         "share/icons/hicolor/32x32/apps/com.quenstrallow.vormel.png",
                     }));
    for (const char* program : {"bin/vormel", "bin/vormel-asr-probe"}) {
        EXPECT_NE(output_of("readelf -d '" + (prefix / program).string() + "'")
                      .find("Library runpath: [$ORIGIN/../lib]"),
                  std::string::npos)
            << program;
    }
    const fs::path entry = prefix / "share/applications/com.quenstrallow.vormel.desktop";
    output_of("desktop-file-validate '" + entry.string() + "'");
    EXPECT_NE(
        vormel::testing::read_file(entry).find("\nExec=" + (prefix / "bin/vormel").string() + "\n"),
        std::string::npos);
    for (const char* size : {"32", "128", "256"}) {
        const fs::path icon = prefix / "share/icons/hicolor" / (std::string(size) + "x" + size) /
                              "apps/com.quenstrallow.vormel.png";
        // The mark: opaque in the middle, its rounded corner transparent.
        const std::string seen = output_of(
            "identify -format '%w %h %[fx:p{w/2,h/2}.a] %[fx:p{0,0}.a]' '" + icon.string() + "'");
        EXPECT_EQ(seen, std::string(size) + " " + size + " 1 0") << icon;
    }
}

TEST_F(InstalledLayout, TheInstalledProbeLoadsTheModelWithTheLibrariesOfTheTree) {
    const std::string probe = (prefix / "bin/vormel-asr-probe").string();
    const fs::path model = fs::path(build) / "fixtures/tiny-nemo";
    // sherpa-onnx is opened at the first recognizer, so the loader's own trace says from where.
    const std::string loaded = output_of(
        "(env -i LD_DEBUG=libs '" + probe + "' greedy '" + (model / "encoder.onnx").string() +
        "' '" + (model / "decoder.onnx").string() + "' '" + (model / "joiner.onnx").string() +
        "' '" + (model / "tokens.txt").string() + "' 2>&1)");
    for (const char* library : {"libsherpa-onnx-c-api.so", "libonnxruntime.so"}) {
        EXPECT_NE(loaded.find("calling init: " + prefix.string() + "/bin/../lib/" + library),
                  std::string::npos)
            << loaded;
    }
}

TEST_F(InstalledLayout, ThePackagedPayloadIsTheSameTreeAndTheUpdaterTakesIt) {
    const fs::path payload = dir.path() / "payload.tar.gz";
    // The key made here has no password, so the script signs without asking.
    const vormel::testing::MinisignKey key(dir.path() / "key");
    output_of("'" + env("VORMEL_SOURCE_DIR") + "/scripts/package' --build '" + build +
              "' --prefix '" + prefix.string() + "' --out '" + payload.string() + "' --sign '" +
              (dir.path() / "key/key.sec").string() + "'");
    const std::string bytes = vormel::testing::read_file(payload);
    // The signed comment names the build's version the way the updater requires.
    const std::string cache = vormel::testing::read_file(fs::path(build) / "CMakeCache.txt");
    const std::string field = "CMAKE_PROJECT_VERSION:STATIC=";
    const auto at = cache.find(field);
    ASSERT_NE(at, std::string::npos);
    const std::string version =
        cache.substr(at + field.size(), cache.find('\n', at) - at - field.size());
    EXPECT_EQ(
        vormel::framework::update_service::verify_minisign(
            key.public_line(), vormel::testing::read_file(payload.string() + ".minisig"), bytes),
        vormel::framework::update_service::release_comment(version));

    const auto installed = vormel::testing::snapshot(prefix);
    fs::remove_all(prefix / "lib");  // the payload must bring everything back
    const auto swapped = vormel::framework::update_service::install_archive(
        prefix, bytes,
        {.executable = "bin/vormel",
         .marker = "share/applications/com.quenstrallow.vormel.desktop"});
    ASSERT_TRUE(swapped) << swapped.error();
    EXPECT_EQ(vormel::testing::snapshot(prefix), installed);
}

}  // namespace
