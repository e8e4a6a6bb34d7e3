// libsodium and libarchive are opened when a signature is checked or a payload unpacked, not when
// the program starts. Its own executable, without the test kit (which links both itself).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "framework/update_service/update_service.h"
#include "support/mapped_library.h"
#include "support/temp_dir.h"

namespace vormel::framework::update_service {
namespace {

namespace fs = std::filesystem;

using vormel::test_support::mapped;

TEST(PayloadLibraries, EachLoadsAtItsFirstUseAndAnswersThroughIt) {
    EXPECT_FALSE(mapped("libsodium"));
    EXPECT_FALSE(mapped("libarchive"));

    // A well-formed key and a signature that is not one: refused by the library's own parsing.
    const auto verified = verify_minisign(
        "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", "not a signature", "message");
    ASSERT_FALSE(verified.has_value());
    EXPECT_NE(verified.error(), "libsodium cannot start");
    EXPECT_TRUE(mapped("libsodium"));
    EXPECT_FALSE(mapped("libarchive"));

    const vormel::testing::TempDir root("vormel-payload-libs");
    fs::create_directories(root / "installed" / "bin");
    std::ofstream(root / "installed" / "bin" / "app") << "#!/bin/sh\n";
    fs::permissions(root / "installed" / "bin" / "app", fs::perms::owner_all);
    std::ofstream(root / "installed" / "marker") << "installed";
    const auto installed = install_archive(root / "installed", "plain text, not a tar stream",
                                           {.executable = "bin/app", .marker = "marker"});
    ASSERT_FALSE(installed.has_value());
    // The reason comes from libarchive itself, so it was loaded and asked.
    EXPECT_TRUE(installed.error().starts_with("the payload is not an archive: "))
        << installed.error();
    EXPECT_EQ(installed.error().find("cannot load"), std::string::npos) << installed.error();
    EXPECT_TRUE(mapped("libarchive"));
    EXPECT_TRUE(fs::exists(root / "installed" / "marker"));
}

}  // namespace
}  // namespace vormel::framework::update_service
