#include "common/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/syscall_trace.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::names_in;
using vormel::testing::TempDir;
using namespace vormel;

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ReadFile, GivesTheBytesOfARegularFileAndRefusesEverythingElse) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::size_t limit;
        int error;  // 0: the bytes "0123456789"
        files::Links links = files::Links::kFollow;
    };
    const Case cases[] = {
        {"regular file", [](const fs::path& p) { write(p, "0123456789"); }, 100, 0},
        {"exactly the limit", [](const fs::path& p) { write(p, "0123456789"); }, 10, 0},
        {"one byte past the limit", [](const fs::path& p) { write(p, "0123456789"); }, 9, EFBIG},
        {"link to a regular file",
         [](const fs::path& p) {
             write(p.string() + ".real", "0123456789");
             fs::create_symlink(p.string() + ".real", p);
         },
         100, 0},
        {"missing", [](const fs::path&) {}, 100, ENOENT},
        {"dangling link", [](const fs::path& p) { fs::create_symlink("/nowhere", p); }, 100,
         ENOENT},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, 100, EISDIR},
        // Opened, a fifo with no writer would hold the reader for ever.
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 100, EINVAL},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 100, EINVAL},
        {"regular file, links refused", [](const fs::path& p) { write(p, "0123456789"); }, 100, 0,
         files::Links::kRefuse},
        {"link to a regular file, links refused",
         [](const fs::path& p) {
             write(p.string() + ".real", "0123456789");
             fs::create_symlink(p.string() + ".real", p);
         },
         100, ELOOP, files::Links::kRefuse},
        {"dangling link, links refused",
         [](const fs::path& p) { fs::create_symlink("/nowhere", p); }, 100, ELOOP,
         files::Links::kRefuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "file";
        c.make(path);
        const auto bytes = files::read_file(path, c.limit, c.links);
        if (c.error == 0) {
            ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
            EXPECT_EQ(*bytes, "0123456789");
        } else {
            ASSERT_FALSE(bytes.has_value());
            EXPECT_EQ(bytes.error().value(), c.error) << bytes.error().message();
        }
    }
}

TEST(LiesWithin, FollowsLinksAndComparesWholeNames) {
    TempDir dir;
    const fs::path root = dir.path() / "models";
    fs::create_directories(root / "inner");
    fs::create_directories(dir.path() / "models-old");
    write(root / "inner" / "file", "x");
    write(dir.path() / "outside", "y");
    fs::create_symlink(dir.path() / "outside", root / "escape");
    fs::create_symlink(root / "inner", dir.path() / "into");
    struct Case {
        fs::path path;
        bool within;
    };
    const Case cases[] = {
        {root / "inner" / "file", true},
        {root, true},
        {root / "inner" / "not-yet", true},
        {dir.path() / "into" / "file", true},  // a link from outside that leads in
        {root / "escape", false},              // a link inside that leads out
        {root / "inner" / ".." / ".." / "outside", false},
        {dir.path() / "models-old", false},  // a longer name, not a folder below
        {dir.path(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(files::lies_within(c.path, root), c.within) << c.path;
}

TEST(CreateDirectories, MakesEveryMissingFolderAndRefusesAFileInTheWay) {
    TempDir dir;
    EXPECT_TRUE(files::create_directories(dir.path() / "a" / "b" / "c" / ""));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_TRUE(files::create_directories(dir.path() / "a" / "b"));  // there already
    write(dir.path() / "plain", "x");
    for (const fs::path& blocked : {dir.path() / "plain", dir.path() / "plain" / "below"}) {
        SCOPED_TRACE(blocked.string());
        const auto made = files::create_directories(blocked);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error().value(), ENOTDIR);
    }
}

TEST(LockFile, IsHeldUntilItsHolderLetsGoOrDies) {
    TempDir dir;
    const fs::path path = dir.path() / "held.lock";
    {
        auto first = files::lock_file(path);
        ASSERT_TRUE(first.has_value()) << first.error().message();
        EXPECT_EQ((fs::status(path).permissions() & fs::perms::all),
                  fs::perms::owner_read | fs::perms::owner_write);
        // Another opening of the file, as a second start makes it.
        const auto second = files::lock_file(path);
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error().value(), EWOULDBLOCK);
    }
    EXPECT_TRUE(files::lock_file(path).has_value()) << "let go when dropped";

    // A holder killed without a word leaves the file behind, never the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto held = files::lock_file(path);
        const char told = held ? '1' : '0';
        (void)!::write(ready[1], &told, 1);
        ::pause();
        ::_exit(0);
    }
    char told = 0;
    ASSERT_EQ(::read(ready[0], &told, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(told, '1');
    const auto while_held = files::lock_file(path);
    EXPECT_FALSE(while_held.has_value());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_TRUE(files::lock_file(path).has_value()) << "a dead holder keeps it";
}

TEST(LockFile, RefusesWhatIsNotAPlainFileOfItsOwnAndChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        int error;
    };
    const Case cases[] = {
        {"link to a file",
         [](const fs::path& p) {
             write(p.string() + ".target", "keep");
             fs::create_symlink(p.string() + ".target", p);
         },
         ELOOP},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.string() + ".target", p); },
         ELOOP},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir.path() / "vormel.lock";
        c.make(path);
        const auto before = names_in(dir.path());
        const auto locked = files::lock_file(path);
        ASSERT_FALSE(locked.has_value());
        EXPECT_EQ(locked.error().value(), c.error) << locked.error().message();
        EXPECT_EQ(names_in(dir.path()), before);
        if (fs::exists(path.string() + ".target"))
            EXPECT_EQ(files::read_file(path.string() + ".target", 100).value_or(""), "keep");
    }
}

TEST(AtomicWrite, AFailedRenameLeavesTheOldStateAndNoTemporaryFile) {
    TempDir dir;
    fs::create_directories(dir.path() / "target" / "inside");
    using Replace = std::function<std::expected<void, std::error_code>(files::Durability)>;
    const std::pair<const char*, Replace> replaces[] = {
        {"file",
         [&](files::Durability d) {
             return files::atomic_write(dir.path() / "target", "bytes", d);
         }},
        {"link",
         [&](files::Durability d) {
             return files::atomic_link(dir.path() / "target", "/usr/bin/true", d);
         }},
    };
    for (const auto& [what, replace] : replaces) {
        for (auto durability : {files::Durability::kConsistent, files::Durability::kDurable}) {
            const auto written = replace(durability);
            ASSERT_FALSE(written.has_value()) << what;
            EXPECT_EQ(written.error().value(), EISDIR) << what;
            EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"}) << what;
        }
    }
}

TEST(AtomicLink, ReplacesTheEntryAndNeverWritesThroughALinkAtTheTemporaryName) {
    TempDir dir;
    const fs::path link = dir.path() / "vormel";
    write(link, "an old file");
    write(dir.path() / "victim", "the user's own file");
    // A link planted at the first temporary name, towards a file of the user's.
    fs::create_symlink(dir.path() / "victim",
                       dir.path() / (files::temporary_prefix(link) + std::to_string(::getpid())));
    ASSERT_TRUE(files::atomic_link(link, "/usr/bin/true", files::Durability::kDurable));
    EXPECT_EQ(fs::read_symlink(link), "/usr/bin/true");
    EXPECT_EQ(files::read_file(dir.path() / "victim", 100).value_or(""), "the user's own file");
    EXPECT_EQ(names_in(dir.path()).size(), 3u);  // the link, the victim, the planted link
}

// A consistent write flushes its data before the rename, so the name never shows a file whose
// bytes are not on disk; a durable one also flushes the folder, so the rename itself survives.
TEST(AtomicWrite, FlushesTheDataBeforeTheRenameAndTheFolderAfterOnlyWhenDurable) {
    TempDir dir;
    if (vormel::testing::traced_run()) {
        ASSERT_TRUE(
            files::atomic_write(dir.path() / "consistent", "a", files::Durability::kConsistent));
        ASSERT_TRUE(files::atomic_write(dir.path() / "durable", "b", files::Durability::kDurable));
        ASSERT_TRUE(
            files::atomic_link(dir.path() / "link", "/usr/bin/true", files::Durability::kDurable));
        return;
    }
    const auto calls = vormel::testing::trace_this_test(dir.path() / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    using namespace vormel::testing;
    EXPECT_EQ(check_flush_order(*calls, "/durable"), "");
    // The consistent write: its temporary file flushed before the rename, no folder flush.
    const auto rename = std::find_if(calls->begin(), calls->end(), [](const TracedCall& call) {
        return call.name.starts_with("rename") && call.paths.size() == 2 &&
               call.paths.back().ends_with("/consistent");
    });
    ASSERT_NE(rename, calls->end()) << "no rename onto the consistent file";
    const std::string temporary = rename->paths.front();
    EXPECT_TRUE(std::any_of(calls->begin(), rename,
                            [&](const TracedCall& call) { return is_flush_of(call, temporary); }))
        << temporary << " renamed without a flush before";
    const std::string folder = fs::path(rename->paths.back()).parent_path().string();
    const auto durable_rename = std::find_if(rename, calls->end(), [](const TracedCall& call) {
        return call.name.starts_with("rename") && call.paths.size() == 2 &&
               call.paths.back().ends_with("/durable");
    });
    EXPECT_FALSE(std::any_of(rename, durable_rename, [&](const TracedCall& call) {
        return is_flush_of(call, folder);
    })) << "a consistent write flushed its folder";
    // A durable link: the folder is flushed after its rename.
    const auto link_rename = std::find_if(calls->begin(), calls->end(), [](const TracedCall& call) {
        return call.name.starts_with("rename") && call.paths.size() == 2 &&
               call.paths.back().ends_with("/link");
    });
    ASSERT_NE(link_rename, calls->end()) << "no rename onto the link";
    EXPECT_TRUE(std::any_of(link_rename, calls->end(), [&](const TracedCall& call) {
        return is_flush_of(call, folder);
    })) << "a durable link did not flush its folder";
}

TEST(AtomicWrite, TheNewFileHasTheModeAskedForLessTheUmask) {
    TempDir dir;
    const mode_t before = ::umask(022);
    const auto written =
        files::atomic_write(dir.path() / "entry", "x", files::Durability::kDurable, 0644);
    ::umask(before);
    ASSERT_TRUE(written.has_value());
    struct stat info {};
    ASSERT_EQ(::stat((dir.path() / "entry").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

TEST(RemoveStaleTemporaries, RemovesOnlyTheTemporariesOfThatFileAndNeverFollowsALink) {
    TempDir dir;
    TempDir elsewhere;
    write(elsewhere.path() / "victim", "kept");
    write(dir.path() / "file", "current");
    write(dir.path() / ".file.tmp.123", "cut");
    fs::create_symlink(elsewhere.path() / "victim", dir.path() / ".file.tmp.456");
    write(dir.path() / ".other.tmp.123", "another file's");
    write(dir.path() / "file.tmp.123", "not ours");
    files::remove_stale_temporaries(dir.path() / "file");
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{".other.tmp.123", "file", "file.tmp.123"}));
    EXPECT_EQ(names_in(elsewhere.path()), std::vector<std::string>{"victim"});
}

}  // namespace
