// The autostart entry with real files: written, read back, removed, and read by the desktop's
// own parsers (desktop-file-validate, GLib's key file and shell-quoting rules).
#include "framework/autostart/autostart.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "framework/headless/headless.h"

namespace {

namespace fs = std::filesystem;
using namespace vormel::framework;
using autostart::AutoLaunch;

struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vormel-entry-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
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
    const auto entry = dir.path / "config" / "autostart" / "com.quenstrallow.vormel.desktop";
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
    const auto entry = dir.path / "com.quenstrallow.vormel.desktop";
    const std::string paths[] = {
        "/opt/My Apps/vormel",
        "/opt/a \"quoted\" name/vormel",
        "/opt/it's/vormel",
        "/opt/$HOME/`id`/vormel",
        "/opt/back\\slash/vormel",
        "/opt/100% sure/%f %u/vormel",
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
        // GLib expands no field codes, so "%%" is compared in its written form.
        std::string expected = path;
        for (std::size_t at = 0; (at = expected.find('%', at)) != std::string::npos; at += 2)
            expected.insert(at, "%");
        EXPECT_EQ(exec_argv_by_glib(entry), std::vector<std::string>{expected}) << path;
    }
}

TEST(Autostart, ExecRefusesPathsItCannotWriteSafely) {
    EXPECT_FALSE(autostart::exec_value("relative/vormel"));
    EXPECT_FALSE(autostart::exec_value(""));
    EXPECT_FALSE(autostart::exec_value("/opt/\xff\xfe/vormel"));  // not UTF-8
    EXPECT_FALSE(autostart::exec_value("/opt/bell\a/vormel"));
    TempDir dir;
    AutoLaunch launch(dir.path / "x.desktop", "Vormel", "relative/vormel");
    EXPECT_FALSE(launch.enable());
    EXPECT_FALSE(fs::exists(dir.path / "x.desktop"));
}

TEST(Autostart, DisabledOrForeignEntriesDoNotCount) {
    TempDir dir;
    const auto entry = dir.path / "com.quenstrallow.vormel.desktop";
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
        {valid + "Exec=\"/usr/bin/vormel\" --evil\n", false},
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
    ::setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    Context context;
    context.product_name = "Vormel";
    context.bundle_identifier = "com.quenstrallow.vormel";
    auto app = App::create(std::make_shared<headless::HeadlessBackend>(), context);
    autostart::AutostartPlugin plugin;
    EXPECT_EQ(plugin.name(), "autostart");
    ASSERT_TRUE(plugin.init(app));
    auto launch = app.state<AutoLaunch>();
    EXPECT_EQ(launch->entry(), dir.path / "autostart" / "com.quenstrallow.vormel.desktop");
    ASSERT_TRUE(launch->enable());
    const auto text = read_file(dir.path / "autostart" / "com.quenstrallow.vormel.desktop");
    const auto self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + self + "\"\n"), std::string::npos) << text;
    if (old_config)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
