#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

namespace {

namespace fs = std::filesystem;
using vormel::testing::TempDir;

// A copy would remove the one directory twice: once under the other owner's feet.
static_assert(!std::is_copy_constructible_v<TempDir>);
static_assert(!std::is_copy_assignable_v<TempDir>);
static_assert(std::is_nothrow_move_constructible_v<TempDir>);

TEST(TempDir, GoesAwayWithEverythingInItButNotWhatItsLinksPointAt) {
    TempDir outside("vormel-outside");
    vormel::testing::write_file(outside / "kept/file", "kept");
    fs::path inside;
    {
        TempDir dir;
        inside = dir.path();
        EXPECT_TRUE(fs::is_directory(inside));
        EXPECT_EQ(fs::status(inside).permissions() & fs::perms::all, fs::perms::owner_all);
        vormel::testing::write_file(dir / "a/b/file", "bytes");
        EXPECT_EQ(vormel::testing::read_file(dir / "a/b/file"), "bytes");
        fs::create_directory_symlink(outside / "kept", dir / "to-folder");
        fs::create_symlink(outside / "kept/file", dir / "a/to-file");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(inside)));
    EXPECT_EQ(vormel::testing::read_file(outside / "kept/file"), "kept");
}

TEST(TempDir, AMovedFromDirectoryLeavesTheFolderToItsNewOwner) {
    fs::path folder;
    std::optional<TempDir> moved_to;
    {
        TempDir first("vormel-moved");
        folder = first.path();
        vormel::testing::write_file(first / "file", "bytes");
        moved_to.emplace(std::move(first));
        EXPECT_TRUE(first.path().empty());
    }
    EXPECT_EQ(vormel::testing::read_file(folder / "file"), "bytes")
        << "the moved-from one removed it";
    EXPECT_EQ(moved_to->path(), folder);

    // An assignment removes the folder it held and takes the other one.
    TempDir other;
    const fs::path replaced = other.path();
    other = std::move(*moved_to);
    EXPECT_FALSE(fs::exists(replaced));
    EXPECT_EQ(other.path(), folder);
    moved_to.reset();
    EXPECT_TRUE(fs::exists(folder / "file"));
}

TEST(TempDir, TwoAreNeverTheSameFolder) {
    TempDir a("vormel-same"), b("vormel-same");
    EXPECT_NE(a.path(), b.path());
    EXPECT_EQ(a.path().parent_path(), fs::temp_directory_path());
    EXPECT_TRUE(a.path().filename().string().starts_with("vormel-same-"));
}

}  // namespace
