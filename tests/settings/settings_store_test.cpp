#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "settings/listing.h"
#include "settings/state_access.h"
#include "support/syscall_trace.h"

namespace {

using namespace vormel::settings;
namespace files = vormel::files;
using testing_dir = vormel::testing::TempDir;
using vormel::settings::testing::listing;
using vormel::testing::read_file;
using vormel::testing::write_file;
using json = nlohmann::json;
using Entries = std::map<std::string, std::string>;

std::string pretty(const Settings& s) {
    return to_pretty_text(s).value();
}

std::string changed_event(const Settings& s, const std::string& origin) {
    return "emit settings-changed " + to_compact_text(SettingsChanged{s, origin});
}

// Records every side effect an update sets off, in order.
struct Recorder {
    std::vector<std::string> calls;
    SideEffects effects() {
        return SideEffects{
            .reconcile_autostart =
                [this](bool on) { calls.push_back(on ? "autostart:true" : "autostart:false"); },
            .reconcile_status_hud = [this] { calls.push_back("status-hud"); },
            .apply_appearance =
                [this](const std::string& appearance) {
                    calls.push_back("appearance:" + appearance);
                },
            .emit =
                [this](const std::string& name, const std::string& payload) {
                    calls.push_back("emit " + name + " " + payload);
                },
        };
    }
};

// ---- settings_path ---------------------------------------------------------------------------

TEST(SettingsPath, ReportsTheResolveError) {
    auto path = settings_path(std::unexpected(std::string("no home directory")));
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "resolve app_config_dir: no home directory");
}

TEST(SettingsPath, CreatesTheDirectoryWithItsParentsAndAcceptsAnExistingOne) {
    testing_dir dir;
    const auto config = dir / "config/com.quenstrallow.vormel";
    const mode_t old_mask = ::umask(022);
    auto first = settings_path(config);
    ::umask(old_mask);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, config / "settings.json");
    ASSERT_TRUE(std::filesystem::is_directory(config));
    struct stat info {};
    ASSERT_EQ(::stat(config.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_FALSE(std::filesystem::exists(*first));  // resolving writes no settings

    auto again = settings_path(config);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *first);
}

TEST(SettingsPath, ReportsTheSystemTextWhenTheDirectoryCannotBeCreated) {
    testing_dir dir;
    write_file(dir / "file", "x");
    struct Case {
        std::filesystem::path config;
        const char* error;
    };
    const Case cases[] = {
        {dir / "file/sub", "create config dir: Not a directory"},
        {dir / "file", "create config dir: Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        auto path = settings_path(c.config);
        ASSERT_FALSE(path.has_value());
        EXPECT_EQ(path.error(), c.error);
    }
}

// ---- load ------------------------------------------------------------------------------------

std::string nested(std::size_t levels) {
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(SettingsLoad, RecoversFromEveryKindOfFileWithoutWriting) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        const char* aside;  // suffix the file is moved to, or "" when it stays
        std::function<void(Settings&)> expected;
    };
    const auto defaults = [](Settings&) {};
    const Case cases[] = {
        {"no file", std::nullopt, "", defaults},
        {"empty file", "", ".corrupt", defaults},
        {"not JSON", "{\"general\": {", ".corrupt", defaults},
        {"trailing text", "{} {}", ".corrupt", defaults},
        {"invalid UTF-8", "{\"general\": {\"appearance\": \"\xc3\x28\"}}", ".corrupt", defaults},
        {"byte order mark", "\xEF\xBB\xBF{}", ".corrupt", defaults},
        {"array", "[]", ".corrupt", defaults},
        {"schemaVersion text", R"({"schemaVersion": "7"})", ".corrupt", defaults},
        {"schemaVersion fraction", R"({"schemaVersion": 1.5})", ".corrupt", defaults},
        {"schemaVersion negative", R"({"schemaVersion": -3})", ".corrupt", defaults},
        {"invalid section", R"({"text": {"customVocabulary": [1]}})", ".corrupt", defaults},
        {"too deeply nested", nested(200000), ".corrupt", defaults},
        {"NUL byte and text after the document", std::string("{}\0{\"lost\": 1}", 14), ".corrupt",
         defaults},
        {"newer layout", R"({"schemaVersion": 2})", ".bak", defaults},
        // One rule for every integer above 1, also those past the library's 64-bit integers.
        {"newer layout at 2^64 - 1", R"({"schemaVersion": 18446744073709551615})", ".bak",
         defaults},
        {"newer layout at 2^64", R"({"schemaVersion": 18446744073709551616})", ".bak", defaults},
        {"newer layout far past 2^64", R"({"schemaVersion": 123456789012345678901234567890})",
         ".bak", defaults},
        {"schemaVersion far below -2^63", R"({"schemaVersion": -123456789012345678901234567890})",
         ".corrupt", defaults},
        {"newer layout that is also invalid", R"({"schemaVersion": 4294967295, "general": null})",
         ".bak", defaults},
        {"version 0", R"({"schemaVersion": 0})", "", [](Settings& s) { s.schema_version = 0; }},
        {"surrounding whitespace", "\n  {\"text\": {\"removeFillers\": true}}  \n", "",
         [](Settings& s) { s.text.remove_fillers = true; }},
        {"presence flags forced in memory",
         R"({"general": {"showInMenuBar": false, "showInDock": true, "launchAtLogin": true}})", "",
         [](Settings& s) { s.general.launch_at_login = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_dir dir;
        const auto path = dir / "settings.json";
        if (c.file)
            write_file(path, *c.file);

        auto state = SettingsState::load(path);
        Settings expected;
        c.expected(expected);
        EXPECT_EQ(state.snapshot(), expected);
        EXPECT_EQ(state.path(), path);

        Entries want;
        if (c.file)
            want[std::string("settings.json") + c.aside] = *c.file;
        EXPECT_EQ(listing(dir.path()), want);  // moved unchanged, or left as it was
    }
}

TEST(SettingsLoad, ASecondDamagedFileReplacesTheEarlierCorruptOne) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    write_file(path, "first damage");
    SettingsState::load(path);
    write_file(path, "[\"second damage\"]");
    SettingsState::load(path);
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json.corrupt", "[\"second damage\"]"}}));
}

TEST(SettingsLoad, ADirectoryInPlaceOfTheFileGivesDefaultsAndIsLeftAlone) {
    testing_dir dir;
    std::filesystem::create_directory(dir / "settings.json");
    auto state = SettingsState::load(dir / "settings.json");
    EXPECT_EQ(state.snapshot(), Settings{});
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", "<not a file>"}}));
}

TEST(SettingsLoad, AFifoInPlaceOfTheFileNeverBlocksAndIsLeftAlone) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto loading = std::async(std::launch::async, [&] { return SettingsState::load(path); });
    const bool finished = loading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!finished) {
        // Unblocks the reader so the test can end.
        const int writer = ::open(path.c_str(), O_WRONLY);
        ::close(writer);
    }
    ASSERT_TRUE(finished) << "loading a FIFO blocked";
    auto state = loading.get();
    EXPECT_EQ(state.snapshot(), Settings{});
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", "<not a file>"}}));
    // The first change puts the settings file in its place.
    ASSERT_TRUE(update_settings(state, "main", json::object(), {}));
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", pretty(Settings{})}}));
}

TEST(SettingsLoad, AnUnreadableFileIsMovedAsideAndTheFirstChangeKeepsIt) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    const std::string mine = R"({"text": {"customVocabulary": ["Quenstrallow", "Vormel"]}})";
    write_file(path, mine);
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // Root reads any file: the load runs as an ordinary user who owns the directory.
    const bool as_root = ::geteuid() == 0;
    if (as_root) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::setegid(65534), 0);
        ASSERT_EQ(::seteuid(65534), 0);
    }
    auto state = SettingsState::load(path);
    auto reply =
        update_settings(state, "main", json::parse(R"({"general": {"appearance": "dark"}})"), {});
    if (as_root) {
        ASSERT_EQ(::seteuid(0), 0);
        ASSERT_EQ(::setegid(0), 0);
    }
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(state.snapshot().general.appearance, "dark");
    Settings written;
    written.general.appearance = "dark";
    EXPECT_EQ(listing(dir.path()),
              (Entries{{"settings.json", pretty(written)}, {"settings.json.corrupt", mine}}));
}

TEST(SettingsLoad, TemporaryFilesOfKilledWritersAreRemovedAndNothingElse) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    write_file(path, R"({"general": {"appearance": "dark"}})");
    write_file(dir / ".settings.json.tmp.4242", "half a docu");
    write_file(dir / ".settings.json.tmp.4243.1", "");
    write_file(dir / "elsewhere", "another file of the user");
    std::filesystem::create_symlink(dir / "elsewhere", dir / ".settings.json.tmp.4244");
    write_file(dir / ".other.json.tmp.1", "not ours");
    auto state = SettingsState::load(path);
    EXPECT_EQ(state.snapshot().general.appearance, "dark");
    EXPECT_EQ(listing(dir.path()),
              (Entries{{"settings.json", R"({"general": {"appearance": "dark"}})"},
                       {"elsewhere", "another file of the user"},
                       {".other.json.tmp.1", "not ours"}}));
}

TEST(SettingsUpdate, AnIntegerTooLargeForTheLibraryComesBackUnchanged) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    write_file(
        path, R"({"big": 123456789012345678901234567890, "general": {"neg": -98765432109876543210,)"
              R"( "list": [1, 18446744073709551616, "vormel-integer-0-0"]}})");
    auto state = SettingsState::load(path);
    ASSERT_TRUE(
        update_settings(state, "main", json::parse(R"({"text": {"removeFillers": true}})"), {}));
    const std::string text = read_file(path);
    EXPECT_NE(text.find("\"big\": 123456789012345678901234567890"), std::string::npos) << text;
    EXPECT_NE(text.find("\"neg\": -98765432109876543210"), std::string::npos) << text;
    EXPECT_NE(text.find("18446744073709551616,"), std::string::npos) << text;
    // A string that looks like the writer's placeholder stays a string.
    EXPECT_NE(text.find("\"vormel-integer-0-0\""), std::string::npos) << text;
    // And the next start reads the same document again.
    EXPECT_EQ(SettingsState::load(path).snapshot(), state.snapshot());
    EXPECT_NE(to_compact_text(state.snapshot()).find("\"big\":123456789012345678901234567890"),
              std::string::npos);
}

// ---- update_settings -------------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    std::optional<std::string> file;  // settings.json before the update
    std::string patch;
    std::function<void(Settings&)> expected;  // applied to the default document
    std::vector<std::string> effects;         // before the event, which every success emits
    const char* error = nullptr;
};

TEST(SettingsUpdate, AppliesMergePatchesWritesTheFileAndReportsTheChange) {
    const auto defaults = [](Settings&) {};
    const UpdateCase cases[] = {
        {"empty patch without a file creates the whole document", std::nullopt, "{}", defaults, {}},
        {"empty patch rewrites the file in its written form",
         R"({"zz": 1, "general": {"showInDock": true, "b": 2, "a": 1}, "aa": []})",
         "{}",
         [](Settings& s) {
             s.extra = {{"aa", json::array()}, {"zz", 1}};
             s.general.extra = {{"a", 1}, {"b", 2}};
         },
         {}},
        {"showInDock is forced off",
         std::nullopt,
         R"({"general": {"showInDock": true}})",
         defaults,
         {}},
        {"showInMenuBar is forced on",
         std::nullopt,
         R"({"general": {"showInMenuBar": false}})",
         defaults,
         {}},
        {"launch at login reconciled",
         std::nullopt,
         R"({"general": {"launchAtLogin": true}})",
         [](Settings& s) { s.general.launch_at_login = true; },
         {"autostart:true"}},
        {"overlay reconciled",
         std::nullopt,
         R"({"general": {"showStatusOverlay": false}})",
         [](Settings& s) { s.general.show_status_overlay = false; },
         {"status-hud"}},
        {"both reconciled in order",
         std::nullopt,
         R"({"general": {"showStatusOverlay": false, "launchAtLogin": true}})",
         [](Settings& s) {
             s.general.show_status_overlay = false;
             s.general.launch_at_login = true;
         },
         {"autostart:true", "status-hud"}},
        {"appearance handed to the window frames",
         std::nullopt,
         R"({"general": {"appearance": "dark"}})",
         [](Settings& s) { s.general.appearance = "dark"; },
         {"appearance:dark"}},
        {"null section resets it and drops its unrecognised keys",
         R"({"general": {"launchAtLogin": true, "appearance": "dark", "old": 1}, "top": 2})",
         R"({"general": null})",
         [](Settings& s) {
             s.extra = {{"top", 2}};
         },
         {"autostart:false", "appearance:auto"}},
        {"null leaf resets a listed key",
         R"({"general": {"interfaceLanguage": "es"}})",
         R"({"general": {"interfaceLanguage": null}})",
         defaults,
         {}},
        {"array replaced whole",
         R"({"text": {"customVocabulary": ["a", "b", "c"]}})",
         R"({"text": {"customVocabulary": ["d"]}})",
         [](Settings& s) { s.text.custom_vocabulary = {"d"}; },
         {}},
        {"unrecognised key added",
         std::nullopt,
         R"({"later": {"b": 1, "a": [null]}})",
         [](Settings& s) {
             s.extra = {{"later", json::parse(R"({"a": [null], "b": 1})")}};
         },
         {}},
        {"unrecognised key removed by null",
         R"({"later": 1, "kept": 2})",
         R"({"later": null})",
         [](Settings& s) {
             s.extra = {{"kept", 2}};
         },
         {}},
        {"newer schemaVersion accepted",
         std::nullopt,
         R"({"schemaVersion": 2})",
         [](Settings& s) { s.schema_version = 2; },
         {}},
        {"shortcut and channel",
         std::nullopt,
         R"({"dictation": {"shortcut": {"accelerator": "Ctrl+Alt+V"}},
             "general": {"updateChannel": "beta"}})",
         [](Settings& s) {
             s.dictation.shortcut.accelerator = "Ctrl+Alt+V";
             s.general.update_channel = UpdateChannel::Beta;
         },
         {}},
        {"wrong type rejected",
         std::nullopt,
         R"({"general": {"showInMenuBar": "yes"}})",
         defaults,
         {},
         R"(apply settings patch: general.showInMenuBar: invalid type: string "yes", expected a boolean)"},
        {"null patch rejected",
         R"({"general": {"launchAtLogin": true}})",
         "null",
         defaults,
         {},
         "apply settings patch: invalid type: null, expected an object"},
        {"number patch rejected",
         std::nullopt,
         "5",
         defaults,
         {},
         "apply settings patch: invalid type: integer `5`, expected an object"},
        {"string patch rejected",
         std::nullopt,
         R"("general")",
         defaults,
         {},
         R"(apply settings patch: invalid type: string "general", expected an object)"},
        {"array patch rejected",
         std::nullopt,
         R"([{"general": {}}])",
         defaults,
         {},
         "apply settings patch: invalid type: array, expected an object"},
        {"section replaced by a number rejected",
         std::nullopt,
         R"({"dictation": 5})",
         defaults,
         {},
         "apply settings patch: dictation: invalid type: integer `5`, expected an object"},
        {"vocabulary entry not a string rejected",
         std::nullopt,
         R"({"text": {"customVocabulary": ["ok", 1]}})",
         defaults,
         {},
         "apply settings patch: text.customVocabulary[1]: invalid type: integer `1`, expected a "
         "string"},
        // The null inside the object form is removed by the merge, leaving an empty object.
        {"channel object form cannot arrive through a patch",
         std::nullopt,
         R"({"general": {"updateChannel": {"beta": null}}})",
         defaults,
         {},
         R"(apply settings patch: general.updateChannel: invalid value: object with 0 members, )"
         R"(expected "stable" or "beta")"},
        {"too deep a patch rejected",
         std::nullopt,
         "{\"deep\":" + nested(200000) + "}",
         defaults,
         {},
         "apply settings patch: nesting deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_dir dir;
        const auto path = dir / "settings.json";
        if (c.file)
            write_file(path, *c.file);
        auto state = SettingsState::load(path);
        const Settings before = state.snapshot();
        const Entries files_before = listing(dir.path());
        Recorder recorder;

        auto reply = update_settings(state, "settings", json::parse(c.patch), recorder.effects());

        if (c.error != nullptr) {
            ASSERT_FALSE(reply.has_value());
            EXPECT_EQ(reply.error(), c.error);
            EXPECT_EQ(state.snapshot(), before);
            EXPECT_EQ(listing(dir.path()), files_before);
            EXPECT_TRUE(recorder.calls.empty());
            continue;
        }
        ASSERT_TRUE(reply.has_value()) << reply.error();
        Settings expected;
        c.expected(expected);
        EXPECT_EQ(*reply, expected);
        EXPECT_EQ(state.snapshot(), expected);
        EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", pretty(expected)}}));
        auto calls = c.effects;
        calls.push_back(changed_event(expected, "settings"));
        EXPECT_EQ(recorder.calls, calls);
    }
}

TEST(SettingsUpdate, SameValueAgainRewritesTheFileButReconcilesNothing) {
    testing_dir dir;
    auto state = SettingsState::load(dir / "settings.json");
    const json patch = json::parse(R"({"general": {"launchAtLogin": true}})");
    Recorder first;
    ASSERT_TRUE(update_settings(state, "main", patch, first.effects()).has_value());
    EXPECT_EQ(first.calls.front(), "autostart:true");

    write_file(dir / "settings.json", "edited by hand");
    Recorder second;
    auto reply = update_settings(state, "main", patch, second.effects());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(second.calls, std::vector<std::string>{changed_event(*reply, "main")});
    EXPECT_EQ(read_file(dir / "settings.json"), pretty(*reply));
}

TEST(SettingsUpdate, ANewerVersionWrittenByAPatchIsSetAsideAtTheNextStart) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    auto state = SettingsState::load(path);
    ASSERT_TRUE(update_settings(state, "main", json::parse(R"({"schemaVersion": 2})"), {}));
    const std::string written = read_file(path);
    auto next_start = SettingsState::load(path);
    EXPECT_EQ(next_start.snapshot(), Settings{});
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json.bak", written}}));
}

TEST(SettingsUpdate, SideEffectsRunAfterTheLockIsReleasedAndSeeTheNewDocument) {
    testing_dir dir;
    auto state = SettingsState::load(dir / "settings.json");
    std::vector<bool> seen_overlay;
    auto look = [&] { seen_overlay.push_back(state.snapshot().general.show_status_overlay); };
    SideEffects effects{
        .reconcile_autostart = [&](bool) { look(); },
        .reconcile_status_hud = look,
        .apply_appearance = [&](const std::string&) { look(); },
        .emit = [&](const std::string&, const std::string&) { look(); },
    };
    // A snapshot inside a side effect would never return if the lock were still held.
    auto reply = update_settings(
        state, "settings",
        json::parse(R"({"general": {"launchAtLogin": true, "showStatusOverlay": false,)"
                    R"( "appearance": "dark"}})"),
        effects);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(seen_overlay, (std::vector<bool>{false, false, false, false}));
}

TEST(SettingsUpdate, AFailingEmitterDoesNotFailTheUpdate) {
    testing_dir dir;
    auto state = SettingsState::load(dir / "settings.json");
    SideEffects effects{.reconcile_autostart = {},
                        .reconcile_status_hud = {},
                        .apply_appearance = {},
                        .emit = [](const std::string&, const std::string&) {
                            throw std::runtime_error("no windows");
                        }};
    auto reply = update_settings(state, "main", json::parse(R"({"text": {"removeFillers": true}})"),
                                 effects);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_TRUE(state.snapshot().text.remove_fillers);
}

TEST(SettingsUpdate, AFailedRenameLeavesNoTemporaryFileAndNothingChanged) {
    testing_dir dir;
    // A non-empty directory where the file should be: the rename onto it fails.
    std::filesystem::create_directories(dir / "settings.json/inside");
    auto state = SettingsState::load(dir / "settings.json");
    const Entries before = listing(dir.path());
    Recorder recorder;
    auto reply = update_settings(
        state, "main", json::parse(R"({"general": {"launchAtLogin": true}})"), recorder.effects());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "write settings: Is a directory");
    EXPECT_EQ(listing(dir.path()), before);
    EXPECT_EQ(state.snapshot(), Settings{});
    EXPECT_TRUE(recorder.calls.empty());
}

TEST(SettingsAtomicWrite, WritesThroughTheDottedTemporaryNameBesideTheFile) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    write_file(path, "old");
    ASSERT_TRUE(files::atomic_write(path, "new", files::Durability::kDurable).has_value());
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", "new"}}));
}

TEST(SettingsAtomicWrite, WhatOccupiesTheTemporaryNameIsNeverFollowedNorTouched) {
    // A link planted at the temporary name would have had another file of the user overwritten
    // and settings.json replaced by the link.
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path& temporary,
                           const std::filesystem::path& victim)>
            plant;
        const char* occupant;
    };
    const Case cases[] = {
        {"link to another file",
         [](const auto& temporary, const auto& victim) {
             std::filesystem::create_symlink(victim, temporary);
         },
         "<victim>"},
        {"dangling link",
         [](const auto& temporary, const auto& victim) {
             std::filesystem::create_symlink(victim.string() + ".absent", temporary);
         },
         "<not a file>"},
        {"directory",
         [](const auto& temporary, const auto&) { std::filesystem::create_directory(temporary); },
         "<not a file>"},
        {"file", [](const auto& temporary, const auto&) { write_file(temporary, "left"); }, "left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_dir dir;
        const auto path = dir / "settings.json";
        write_file(path, "old");
        write_file(dir / "victim", "the user's own file");
        const std::string temporary = fmt::format(".settings.json.tmp.{}", ::getpid());
        c.plant(dir / temporary, dir / "victim");

        ASSERT_TRUE(files::atomic_write(path, "new", files::Durability::kDurable).has_value());
        EXPECT_EQ(listing(dir.path()),
                  (Entries{{"settings.json", "new"},
                           {"victim", "the user's own file"},
                           {temporary, c.occupant == std::string("<victim>") ? "the user's own file"
                                                                             : c.occupant}}));
        EXPECT_FALSE(std::filesystem::is_symlink(path));
    }
}

TEST(SettingsAtomicWrite, APathWithoutADirectoryIsWrittenInTheWorkingDirectory) {
    testing_dir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    auto written = files::atomic_write("settings.json", "bytes", files::Durability::kDurable);
    std::filesystem::current_path(previous);
    ASSERT_TRUE(written.has_value()) << written.error().message();
    EXPECT_EQ(listing(dir.path()), (Entries{{"settings.json", "bytes"}}));
}

TEST(SettingsDurability, FoldersMadeAtFirstStartAndEachUpdateAreFlushedInOrder) {
    // Unflushed, a returned update can read as zeros or vanish with its folder after a power cut.
    testing_dir dir;
    if (vormel::testing::traced_run()) {
        auto path = settings_path(dir / "home" / "config");
        ASSERT_TRUE(path.has_value());
        auto state = SettingsState::load(*path);
        ASSERT_TRUE(update_settings(
            state, "main", json::parse(R"({"general": {"interfaceLanguage": "de"}})"), {}));
        return;
    }
    const auto calls = vormel::testing::trace_this_test(dir / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    EXPECT_EQ(vormel::testing::check_created_folders_flushed(*calls, "/home"), "");
    EXPECT_EQ(vormel::testing::check_flush_order(*calls, "/home/config/settings.json"), "");
}

TEST(SettingsUpdate, ConcurrentUpdatesAndSnapshotsNeverLoseOrTearAChange) {
    testing_dir dir;
    const auto path = dir / "settings.json";
    auto state = SettingsState::load(path);
    constexpr int kPerThread = 20;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // Every snapshot must be a document some update produced: the two counters only grow.
    std::thread reader([&] {
        std::size_t last = 0;
        while (!done.load()) {
            const std::size_t size = state.snapshot().extra.size();
            if (size < last)
                torn.fetch_add(1);
            last = size;
        }
    });
    auto writer = [&](char prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            json patch = {{fmt::format("{}{:02}", prefix, i), i}};
            if (!update_settings(state, "main", patch, {}))
                torn.fetch_add(1);
        }
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    done.store(true);
    reader.join();

    EXPECT_EQ(torn.load(), 0);
    const Settings final_doc = state.snapshot();
    EXPECT_EQ(final_doc.extra.size(), 2u * kPerThread);
    EXPECT_EQ(read_file(path), pretty(final_doc));
}

// ---- the poisoned lock -----------------------------------------------------------------------

void poison(SettingsState& state) {
    try {
        auto held = SettingsStateAccess::guarded(state).lock();
        throw std::runtime_error("left half-way");
    } catch (const std::runtime_error&) {
    }
}

TEST(SettingsPoisonedLockDeathTest, SnapshotAndUpdateStopTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testing_dir dir;
    auto state = SettingsState::load(dir / "settings.json");
    poison(state);
    EXPECT_DEATH(state.snapshot(), "^settings mutex poisoned\n");
    EXPECT_DEATH(update_settings(state, "main", json::object(), {}), "^settings mutex poisoned\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));
}

}  // namespace
