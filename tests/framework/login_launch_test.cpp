// The autostart entry with real files: written, read back, removed, and read by the desktop's
// own parsers (desktop-file-validate, GLib's key file and shell-quoting rules).
#include "framework/login_launch/login_launch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/headless/headless.h"
#include "support/syscall_trace.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::read_file;
using vormel::testing::TempDir;
using namespace vormel::framework;
using login_launch::AutoLaunch;

// The names in `dir`, sorted.
std::vector<std::string> read_dir(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(dir))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Output {
    int status = -1;
    std::string text;
};

// Runs `argv` without a shell; collects standard output and standard error together.
Output run(std::vector<std::string> argv) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    Output out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        out.text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, &out.status, 0);
    return out;
}

// The argument vector of the entry's Exec line as GLib reads it: the key file's string rules,
// then the shell-quoting rules that desktop entries use.
std::vector<std::string> exec_argv_by_glib(const fs::path& entry) {
    const std::string script =
        "import sys\n"
        "from gi.repository import GLib\n"
        "k = GLib.KeyFile()\n"
        "k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n"
        "ok, argv = GLib.shell_parse_argv(k.get_string('Desktop Entry', 'Exec'))\n"
        "sys.stdout.write('\\0'.join(argv))\n";
    auto out = run({"/usr/bin/python3", "-c", script, entry.string()});
    EXPECT_EQ(out.status, 0) << out.text;
    std::vector<std::string> argv;
    std::string::size_type start = 0;
    for (;;) {
        auto end = out.text.find('\0', start);
        argv.push_back(out.text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return argv;
}

TEST(Autostart, EnableWritesAValidEntryAndDisableRemovesIt) {
    TempDir dir;
    const auto entry = dir.path() / "config" / "autostart" / "com.quenstrallow.vormel.desktop";
    AutoLaunch launch(entry, "Vormel", "/usr/local/bin/vormel");
    EXPECT_EQ(launch.is_enabled(), false);
    ASSERT_TRUE(launch.enable());
    EXPECT_EQ(read_file(entry),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Vormel\n"
              "Exec=\"/usr/local/bin/vormel\"\n"
              "Icon=com.quenstrallow.vormel\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(launch.is_enabled(), true);
    auto validated = run({"/usr/bin/desktop-file-validate", entry.string()});
    EXPECT_EQ(validated.status, 0) << validated.text;
    EXPECT_EQ(validated.text, "");
    // No temporary file is left beside the entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), {}), 1);

    ASSERT_TRUE(launch.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(launch.is_enabled(), false);
    EXPECT_TRUE(launch.disable());  // already gone: still success
}

TEST(Autostart, PathsWithSpacesQuotesAndShellCharactersRoundTrip) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    const std::string paths[] = {
        "/opt/My Apps/vormel",
        "/opt/a \"quoted\" name/vormel",
        "/opt/it's/vormel",
        "/opt/$HOME/`id`/vormel",
        "/opt/semi;colon & pipe | redirect > here/vormel --flag",
        "/opt/tab\there/vormel",
        "/opt/new\nline/vormel",
        "/opt/Übersetzung/vormel",
    };
    for (const auto& path : paths) {
        AutoLaunch launch(entry, "Vormel", path);
        ASSERT_TRUE(launch.enable()) << path;
        // One line per key: nothing in the path split the Exec line.
        const auto text = read_file(entry);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7) << path;
        EXPECT_EQ(launch.is_enabled(), true) << path;
        auto validated = run({"/usr/bin/desktop-file-validate", entry.string()});
        EXPECT_EQ(validated.status, 0) << path << "\n" << validated.text;
        EXPECT_EQ(exec_argv_by_glib(entry), std::vector<std::string>{path}) << path;
    }
}

// Runs `argv` with `extra` added to the environment.
Output run_with(std::vector<std::string> argv, const std::vector<std::string>& extra) {
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto& assignment : extra) {
        const auto name = assignment.substr(0, assignment.find('='));
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::string(old) : std::string("\x01"));
        ::setenv(name.c_str(), assignment.substr(name.size() + 1).c_str(), 1);
    }
    auto out = run(std::move(argv));
    for (const auto& [name, value] : saved) {
        if (value == "\x01")
            ::unsetenv(name.c_str());
        else
            ::setenv(name.c_str(), value.c_str(), 1);
    }
    return out;
}

constexpr const char* kGenerator =
    "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";

// A program at `path` that writes the path it was started by into $VORMEL_STARTED.
void write_probe(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "#!/bin/sh\nprintf '%s' \"$0\" > \"$VORMEL_STARTED\"\n";
    fs::permissions(path, fs::perms::owner_all);
}

TEST(Autostart, EveryPathIsStartedByGioLaunchAndTheSystemdGenerator) {
    // "%" and "\" cannot be written so that both launchers start them: those paths go through
    // a link with a plain path.
    const std::string names[] = {
        "plain",      "My Apps",           "a \"quoted\" name", "it's",
        "$HOME/`id`", "semi;colon & pipe", "Übersetzung",       "tab\there",
        "new\nline",  "100% sure/%f %u",   "back\\slash",       "both % and \\",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path executable = dir.path() / "opt" / name / "vormel";
        write_probe(executable);
        const fs::path config = dir.path() / "config";
        const fs::path entry = config / "autostart" / "com.quenstrallow.vormel.desktop";
        AutoLaunch launch(entry, "Vormel", executable, dir.path() / "data" / "launch-at-login");
        ASSERT_TRUE(launch.enable());
        EXPECT_EQ(launch.is_enabled(), true);

        const fs::path started = dir.path() / "started";
        auto launched = run_with({"/usr/bin/gio", "launch", entry.string()},
                                 {"VORMEL_STARTED=" + started.string()});
        EXPECT_EQ(launched.status, 0) << launched.text;
        for (int i = 0; i < 600 && !fs::exists(started); ++i)
            ::usleep(50'000);
        ASSERT_TRUE(fs::exists(started)) << "gio launch did not start it";
        EXPECT_EQ(fs::canonical(read_file(started)), fs::canonical(executable));

        // The generator writes a unit only when the program it read from Exec exists.
        const fs::path units = dir.path() / "units";
        fs::create_directories(units);
        auto generated = run_with({kGenerator, units.string(), units.string(), units.string()},
                                  {"XDG_CONFIG_HOME=" + config.string(),
                                   "XDG_CONFIG_DIRS=" + (dir.path() / "none").string()});
        EXPECT_EQ(generated.status, 0) << generated.text;
        EXPECT_TRUE(fs::exists(units / "app-com.quenstrallow.vormel@autostart.service"))
            << generated.text;
    }
}

TEST(Autostart, APathTheLaunchersCannotTakeIsRefusedWithoutALink) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    for (const char* path : {"/opt/100% sure/vormel", "/opt/back\\slash/vormel"}) {
        for (const auto& link : {std::optional<fs::path>(), std::optional<fs::path>("/x/50%/l")}) {
            auto refused = AutoLaunch(entry, "Vormel", path, link).enable();
            ASSERT_FALSE(refused.has_value()) << path;
            EXPECT_EQ(refused.error(),
                      fmt::format("executable path `{}` cannot be started at login: autostart "
                                  "launchers do not take \"%\" or \"\\\" in it",
                                  path));
        }
    }
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Autostart, AnEntryTheUserEditedKeepsItsEditsThroughDisableAndEnable) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    AutoLaunch launch(entry, "Vormel", "/usr/bin/vormel");
    const std::string head = "[Desktop Entry]\nType=Application\nName=Vormel\n";
    const std::string edited[] = {
        head + "Exec=\"/usr/bin/vormel\" --minimized\n",
        head + "Exec=env GDK_SCALE=2 /usr/bin/vormel\nIcon=com.quenstrallow.vormel\n",
        head + "Exec=sh -c \"sleep 5; exec /usr/bin/vormel\"\n",
        "# my tweaks\n" + head + "Exec=/usr/bin/vormel\nX-GNOME-Autostart-Delay=10\n" +
            "X-My-Key=mine\n\n[Desktop Action extra]\nName=Extra\nExec=/usr/bin/other\n",
    };
    for (const auto& text : edited) {
        SCOPED_TRACE(text);
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(launch.is_enabled(), true);
        ASSERT_TRUE(launch.disable());
        EXPECT_EQ(launch.is_enabled(), false);
        const std::string hidden = read_file(entry);
        EXPECT_NE(hidden.find("[Desktop Entry]\nHidden=true\n"), std::string::npos) << hidden;
        auto without = hidden;
        without.erase(without.find("Hidden=true\n"), 12);
        EXPECT_EQ(without, text);
        ASSERT_TRUE(launch.enable());
        EXPECT_EQ(read_file(entry), text);
        EXPECT_EQ(launch.is_enabled(), true);
    }
    // Turned off by the desktop's own switch: enabling changes just that key.
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        << head << "Exec=/usr/bin/vormel -v\nX-GNOME-Autostart-enabled=false\nX-Mine=1\n";
    ASSERT_TRUE(launch.enable());
    EXPECT_EQ(read_file(entry),
              head + "Exec=/usr/bin/vormel -v\nX-GNOME-Autostart-enabled=true\nX-Mine=1\n");
}

TEST(Autostart, AnEntryForAnotherProgramIsNeverDeleted) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    AutoLaunch launch(entry, "Vormel", "/usr/bin/vormel");
    const std::string foreign[] = {
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/usr/bin/vormel-helper\n",
        "[Desktop Entry]\nType=Application\nName=Other\nExec=/opt/other/vormel\n",
        "not a desktop entry at all\n",
    };
    for (const auto& text : foreign) {
        SCOPED_TRACE(text);
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(launch.is_enabled(), false);
        ASSERT_TRUE(launch.disable());
        EXPECT_EQ(read_file(entry), text);
    }
    // Asked to start at login, the entry under this name is made to start us; its other keys
    // stay.
    std::ofstream(entry, std::ios::binary | std::ios::trunc)
        << "[Desktop Entry]\nType=Application\nName=Other\nExec=/opt/old/vormel\nX-Mine=1\n";
    ASSERT_TRUE(launch.enable());
    EXPECT_EQ(
        read_file(entry),
        "[Desktop Entry]\nType=Application\nName=Other\nExec=\"/usr/bin/vormel\"\nX-Mine=1\n");
}

TEST(Autostart, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    std::ofstream(dir.path() / "victim") << "the user's own file";
    const auto temporary =
        dir.path() / fmt::format(".com.quenstrallow.vormel.desktop.tmp.{}", ::getpid());
    fs::create_symlink(dir.path() / "victim", temporary);
    AutoLaunch launch(entry, "Vormel", "/usr/bin/vormel");
    ASSERT_TRUE(launch.enable());
    EXPECT_EQ(read_file(dir.path() / "victim"), "the user's own file");
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_EQ(launch.is_enabled(), true);
}

TEST(Autostart, TurningOffRemovesTheLinkMadeForTheLaunchers) {
    // A path with "%" is started through a link; once off, nothing may still point at it.
    struct Case {
        const char* name;
        // Changes what enable() left; the entry is `entry`, `aside` a folder of the user.
        std::function<void(const fs::path& entry, const fs::path& aside)> change;
        bool entry_stays;
    };
    const Case cases[] = {
        {"entry as written", [](const fs::path&, const fs::path&) {}, false},
        {"entry the user edited",
         [](const fs::path& entry, const fs::path&) {
             std::ofstream(entry, std::ios::app) << "Comment=mine\n";
         },
         true},
        {"entry removed by hand", [](const fs::path& entry, const fs::path&) { fs::remove(entry); },
         false},
        {"entry a link to the entry as written",
         [](const fs::path& entry, const fs::path& aside) {
             fs::rename(entry, aside / "kept.desktop");
             fs::create_symlink(aside / "kept.desktop", entry);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path executable = dir.path() / "opt" / "100% sure" / "vormel";
        const fs::path entry = dir.path() / "autostart" / "com.quenstrallow.vormel.desktop";
        const fs::path link = dir.path() / "data" / "launch-at-login";
        const fs::path aside = dir.path() / "aside";
        fs::create_directories(aside);
        AutoLaunch launch(entry, "Vormel", executable, link);
        ASSERT_TRUE(launch.enable());
        ASSERT_EQ(fs::read_symlink(link), executable);
        c.change(entry, aside);

        ASSERT_TRUE(launch.disable());
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
        EXPECT_EQ(fs::exists(fs::symlink_status(entry)), c.entry_stays);
        EXPECT_EQ(launch.is_enabled(), false);
    }
}

TEST(Autostart, TemporaryFilesLeftByCutWritersAreRemoved) {
    TempDir dir;
    const fs::path entry = dir.path() / "autostart" / "com.quenstrallow.vormel.desktop";
    const fs::path link = dir.path() / "data" / "launch-at-login";
    fs::create_directories(entry.parent_path());
    fs::create_directories(link.parent_path());
    std::ofstream(entry.parent_path() / ".com.quenstrallow.vormel.desktop.tmp.4242") << "[Desk";
    std::ofstream(entry.parent_path() / "other.desktop") << "[Desktop Entry]\n";
    fs::create_symlink("/nowhere", link.parent_path() / ".launch-at-login.tmp.4242");
    AutoLaunch launch(entry, "Vormel", dir.path() / "opt" / "100% sure" / "vormel", link);

    EXPECT_EQ(launch.is_enabled(), false);
    EXPECT_EQ(read_dir(entry.parent_path()), (std::vector<std::string>{"other.desktop"}));
    ASSERT_TRUE(launch.enable());
    EXPECT_EQ(read_dir(link.parent_path()), (std::vector<std::string>{"launch-at-login"}));
}

TEST(Autostart, EnableAndDisableAreFlushedBeforeTheyReturn) {
    // Unflushed, an enable or disable that returned can revert after a power cut.
    TempDir dir;
    const fs::path entry = dir.path() / "autostart" / "com.quenstrallow.vormel.desktop";
    const fs::path link = dir.path() / "data" / "launch-at-login";
    if (vormel::testing::traced_run()) {
        AutoLaunch launch(entry, "Vormel", dir.path() / "opt" / "100% sure" / "vormel", link);
        ASSERT_TRUE(launch.enable());
        ASSERT_TRUE(launch.disable());
        return;
    }
    const auto calls = vormel::testing::trace_this_test(dir.path() / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    using namespace vormel::testing;
    EXPECT_EQ(check_created_folders_flushed(*calls, "/autostart"), "");
    EXPECT_EQ(check_flush_order(*calls, "/autostart/com.quenstrallow.vormel.desktop"), "");
    EXPECT_EQ(check_removal_flushed(*calls, "/autostart/com.quenstrallow.vormel.desktop"), "");
    EXPECT_EQ(check_removal_flushed(*calls, "/data/launch-at-login"), "");
}

TEST(Autostart, ExecRefusesPathsItCannotWriteSafely) {
    EXPECT_FALSE(login_launch::exec_value("relative/vormel"));
    EXPECT_FALSE(login_launch::exec_value(""));
    EXPECT_FALSE(login_launch::exec_value("/opt/\xff\xfe/vormel"));  // not UTF-8
    EXPECT_FALSE(login_launch::exec_value("/opt/bell\a/vormel"));
    TempDir dir;
    AutoLaunch launch(dir.path() / "x.desktop", "Vormel", "relative/vormel");
    EXPECT_FALSE(launch.enable());
    EXPECT_FALSE(fs::exists(dir.path() / "x.desktop"));
}

TEST(Autostart, DisabledOrForeignEntriesDoNotCount) {
    TempDir dir;
    const auto entry = dir.path() / "com.quenstrallow.vormel.desktop";
    AutoLaunch launch(entry, "Vormel", "/usr/bin/vormel");
    const std::string valid = "[Desktop Entry]\nType=Application\nName=Vormel\n";
    struct Case {
        std::string text;
        bool enabled;
    };
    const Case cases[] = {
        {valid + "Exec=\"/usr/bin/vormel\"\n", true},
        {valid + "Exec=\"/usr/bin/vormel\"\nHidden=true\n", false},
        {valid + "Exec=\"/usr/bin/vormel\"\nX-GNOME-Autostart-enabled=false\n", false},
        {valid + "Exec=\"/usr/bin/other\"\n", false},
        {valid + "Exec=\"/usr/bin/vormel\" --evil\n", true},  // the user's own arguments
        {"[Other Group]\nExec=\"/usr/bin/vormel\"\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        std::ofstream(entry, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(launch.is_enabled(), c.enabled) << c.text;
    }
    fs::remove(entry);
    fs::create_directory(entry);  // unreadable as a file: an error, not "not registered"
    EXPECT_FALSE(launch.is_enabled().has_value());
}

TEST(Autostart, PluginRegistersTheServiceForTheRunningExecutable) {
    TempDir dir;
    const auto old_config = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old_config ? old_config : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    Context context;
    context.product_name = "Vormel";
    context.bundle_identifier = "com.quenstrallow.vormel";
    auto app = App::create(std::make_shared<headless::HeadlessBackend>(), context);
    login_launch::AutostartPlugin plugin;
    EXPECT_EQ(plugin.name(), "autostart");
    ASSERT_TRUE(plugin.init(app));
    auto launch = app.state<AutoLaunch>();
    EXPECT_EQ(launch->entry(), dir.path() / "autostart" / "com.quenstrallow.vormel.desktop");
    ASSERT_TRUE(launch->enable());
    const auto text = read_file(dir.path() / "autostart" / "com.quenstrallow.vormel.desktop");
    const auto self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
    if (old_config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
