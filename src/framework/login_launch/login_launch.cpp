#include "framework/login_launch/login_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/files.h"
#include "common/utf8.h"
#include "framework/paths.h"

namespace vormel::framework::login_launch {

namespace {

// A value of a desktop entry's string key: backslash, line breaks and tabs escaped. Other
// control characters cannot be written at all.
std::expected<std::string, std::string> string_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    return std::unexpected(
                        fmt::format("control character {:#04x} cannot be written into a desktop "
                                    "entry",
                                    static_cast<unsigned>(static_cast<unsigned char>(c))));
                }
                out += c;
        }
    }
    return out;
}

std::string errno_text() {
    return std::strerror(errno);
}

// Writes `bytes` to `path` through a temporary file beside it; the rename is the commit point,
// and the folder is flushed so that a returned enable or disable stays after a power cut.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    if (auto written = files::atomic_write(path, bytes, files::Durability::kDurable, 0644);
        !written) {
        return std::unexpected(written.error().message());
    }
    return {};
}

// The keys of the [Desktop Entry] group, raw values as written.
struct EntryKeys {
    std::string exec;
    bool hidden = false;
    bool disabled = false;
};

EntryKeys read_keys(const std::string& text) {
    EntryKeys keys;
    std::istringstream lines(text);
    bool in_group = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        auto trim = [](std::string_view s) {
            while (!s.empty() && s.back() == ' ')
                s.remove_suffix(1);
            while (!s.empty() && s.front() == ' ')
                s.remove_prefix(1);
            return s;
        };
        const auto key = trim(std::string_view(line).substr(0, equals));
        const auto value = trim(std::string_view(line).substr(equals + 1));
        if (key == "Exec")
            keys.exec = value;
        else if (key == "Hidden")
            keys.hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            keys.disabled = value == "false";
    }
    return keys;
}

// A desktop-entry string value as written: its escapes undone.
std::string unescape(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (const char c = value[++i]) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The arguments of an Exec value (escapes already undone): words split at blanks, double
// quotes group, and inside them a backslash takes the next character; "%%" is one "%".
std::vector<std::string> exec_words(std::string_view exec) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else
                word += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word)
                words.push_back(std::exchange(word, {}));
            in_word = false;
            continue;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
            word += exec[++i];
        } else {
            word += c;
        }
        in_word = true;
    }
    if (in_word)
        words.push_back(word);
    return words;
}

// True when `word` is `path` or holds it as one command of a shell line ("sleep 5; exec PATH").
bool mentions(std::string_view word, std::string_view path) {
    constexpr std::string_view kBefore = " \t;&|'\"(";
    constexpr std::string_view kAfter = " \t;&|'\")";
    for (auto at = word.find(path); at != std::string_view::npos; at = word.find(path, at + 1)) {
        const auto end = at + path.size();
        if ((at == 0 || kBefore.find(word[at - 1]) != std::string_view::npos) &&
            (end == word.size() || kAfter.find(word[end]) != std::string_view::npos)) {
            return true;
        }
    }
    return false;
}

// The key of a line in the [Desktop Entry] group ("Exec", "Hidden", ...), or empty.
std::string_view key_of(std::string_view line) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos)
        return {};
    auto key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ')
        key.remove_suffix(1);
    while (!key.empty() && key.front() == ' ')
        key.remove_prefix(1);
    return key;
}

// `text` with `key` set to `value` (nullopt: removed) in its [Desktop Entry] group; a key that
// is missing is added at the group's start. Every other line stays as it was.
std::string with_key(const std::string& text, std::string_view key,
                     const std::optional<std::string>& value) {
    std::string out;
    bool in_group = false;
    bool done = false;
    std::size_t group_start = std::string::npos;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        const std::string_view ending = last ? "" : "\n";
        if (line.starts_with('[')) {
            in_group = line == "[Desktop Entry]";
            out.append(line).append(ending);
            if (in_group && group_start == std::string::npos)
                group_start = out.size();
        } else if (in_group && key_of(line) == key) {
            if (value && !done)
                out.append(fmt::format("{}={}", key, *value)).append(ending);
            done = true;
        } else {
            out.append(line).append(ending);
        }
        start = end + 1;
    }
    if (!done && value && group_start != std::string::npos) {
        std::string added = fmt::format("{}={}\n", key, *value);
        if (group_start > 0 && out[group_start - 1] != '\n')
            added.insert(added.begin(), '\n');
        out.insert(group_start, added);
    }
    return out;
}

// An autostart entry is a few lines; anything far larger is not one.
constexpr std::size_t kLargestEntry = 1u << 20;

// The entry's bytes, nothing when there is no entry, or the errno of the failed read.
std::expected<std::optional<std::string>, int> read_entry(const std::filesystem::path& path) {
    auto bytes = files::read_file(path, kLargestEntry);
    if (!bytes && bytes.error().value() == ENOENT)
        return std::nullopt;
    if (!bytes)
        return std::unexpected(bytes.error().value());
    return std::move(*bytes);
}

std::string read_error(const std::filesystem::path& path, int code) {
    return fmt::format("read autostart entry {}: {}", path.string(), std::strerror(code));
}

// A link at `link` to `target`, made beside it and renamed into place.
std::expected<void, std::string> place_link(const std::filesystem::path& link,
                                            const std::filesystem::path& target) {
    std::error_code error;
    if (std::filesystem::read_symlink(link, error) == target && !error)
        return {};
    if (auto made = files::create_directories(link.parent_path()); !made)
        return std::unexpected(made.error().message());
    // Leftovers of cut writers; unlink never follows a link.
    files::remove_stale_temporaries(link);
    if (auto placed = files::atomic_link(link, target, files::Durability::kDurable); !placed)
        return std::unexpected(placed.error().message());
    return {};
}

}  // namespace

bool launchers_take(const std::filesystem::path& path) {
    return path.native().find_first_of("%\\") == std::string::npos;
}

std::expected<std::string, std::string> exec_value(const std::filesystem::path& executable) {
    const std::string& path = executable.native();
    if (!executable.is_absolute())
        return std::unexpected(fmt::format("executable path `{}` is not absolute", path));
    if (!is_valid_utf8(path))
        return std::unexpected(std::string("executable path is not valid UTF-8"));
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';  // "%%" is a literal percent sign, never a field code
        quoted += c;
    }
    quoted += '"';
    return string_value(quoted);
}

std::expected<std::string, std::string> entry_text(std::string_view name, std::string_view icon,
                                                   const std::filesystem::path& executable) {
    auto exec = exec_value(executable);
    if (!exec)
        return std::unexpected(exec.error());
    auto name_value = string_value(name);
    auto icon_value = string_value(icon);
    if (!name_value)
        return std::unexpected(name_value.error());
    if (!icon_value)
        return std::unexpected(icon_value.error());
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "Exec={}\n"
        "Icon={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        *name_value, *exec, *icon_value);
}

AutoLaunch::AutoLaunch(std::expected<std::filesystem::path, std::string> entry, std::string name,
                       std::filesystem::path executable, std::optional<std::filesystem::path> link)
    : entry_(std::move(entry)),
      name_(std::move(name)),
      executable_(std::move(executable)),
      link_(std::move(link)) {}

std::expected<std::filesystem::path, std::string> AutoLaunch::program(bool make_link) const {
    if (launchers_take(executable_))
        return executable_;
    if (!link_ || !link_->is_absolute() || !launchers_take(*link_)) {
        return std::unexpected(fmt::format(
            "executable path `{}` cannot be started at login: autostart launchers do not take "
            "\"%\" or \"\\\" in it",
            executable_.string()));
    }
    if (make_link) {
        if (auto placed = place_link(*link_, executable_); !placed) {
            return std::unexpected(
                fmt::format("link {} to the executable: {}", link_->string(), placed.error()));
        }
    }
    return *link_;
}

bool AutoLaunch::starts_us(std::string_view exec) const {
    std::vector<std::string> ours;
    if (!executable_.empty())
        ours.push_back(executable_.native());
    std::error_code error;
    if (link_ && std::filesystem::read_symlink(*link_, error) == executable_ && !error)
        ours.push_back(link_->native());
    for (const auto& word : exec_words(unescape(exec))) {
        for (const auto& path : ours) {
            if (mentions(word, path))
                return true;
        }
    }
    return false;
}

std::expected<bool, std::string> AutoLaunch::is_enabled() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    // Asked at every start: what writers cut before their rename left goes here.
    files::remove_stale_temporaries(*entry_);
    auto bytes = read_entry(*entry_);
    if (!bytes)
        return std::unexpected(read_error(*entry_, bytes.error()));
    if (!*bytes)
        return false;
    const auto keys = read_keys(**bytes);
    return !keys.hidden && !keys.disabled && starts_us(keys.exec);
}

std::expected<void, std::string> AutoLaunch::enable() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    auto existing = read_entry(*entry_);
    // No directory to read from is no entry: creating the directory says what is wrong.
    if (!existing && existing.error() == ENOTDIR)
        existing = std::optional<std::string>();
    if (!existing)
        return std::unexpected(read_error(*entry_, existing.error()));
    auto started = program(true);
    if (!started)
        return std::unexpected(started.error());
    std::string text;
    if (*existing && (*existing)->find("[Desktop Entry]") != std::string::npos) {
        // Turned on in place: everything else the entry says is the user's.
        text = **existing;
        if (!starts_us(read_keys(text).exec)) {
            auto exec = exec_value(*started);
            if (!exec)
                return std::unexpected(exec.error());
            text = with_key(text, "Exec", *exec);
        }
        text = with_key(text, "Hidden", std::nullopt);
        if (read_keys(text).disabled)
            text = with_key(text, "X-GNOME-Autostart-enabled", "true");
        if (text == **existing)
            return {};
    } else {
        auto fresh = entry_text(name_, entry_->stem().string(), *started);
        if (!fresh)
            return std::unexpected(fresh.error());
        // Whatever else is in a file without an entry group stays after it.
        text = *fresh + existing->value_or("");
    }
    if (auto made = files::create_directories(entry_->parent_path()); !made) {
        return std::unexpected(fmt::format("create autostart directory {}: {}",
                                           entry_->parent_path().string(), made.error().message()));
    }
    if (auto written = replace_file(*entry_, text); !written) {
        return std::unexpected(
            fmt::format("write autostart entry {}: {}", entry_->string(), written.error()));
    }
    return {};
}

std::expected<void, std::string> AutoLaunch::disable() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    auto existing = read_entry(*entry_);
    if (!existing)
        return std::unexpected(read_error(*entry_, existing.error()));
    if (!*existing)
        return remove_link();
    const std::string& text = **existing;
    // Only the entry exactly as written here is removed; one the user changed is hidden.
    bool as_written = false;
    for (const auto& path : {std::optional(executable_), link_}) {
        if (!path)
            continue;
        auto written = entry_text(name_, entry_->stem().string(), *path);
        as_written = as_written || (written && *written == text);
    }
    if (as_written) {
        if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
            return std::unexpected(
                fmt::format("remove autostart entry {}: {}", entry_->string(), errno_text()));
        }
        // The removal stays only once the folder is flushed.
        if (auto flushed = files::flush_directory(entry_->parent_path()); !flushed) {
            return std::unexpected(fmt::format("remove autostart entry {}: {}", entry_->string(),
                                               flushed.error().message()));
        }
        return remove_link();
    }
    const auto keys = read_keys(text);
    if (!starts_us(keys.exec))
        return {};  // not ours to change
    if (!keys.hidden) {
        if (auto written = replace_file(*entry_, with_key(text, "Hidden", "true")); !written) {
            return std::unexpected(
                fmt::format("write autostart entry {}: {}", entry_->string(), written.error()));
        }
    }
    return remove_link();
}

std::expected<void, std::string> AutoLaunch::remove_link() const {
    if (!link_)
        return {};
    // Only a link is ours to remove; whatever else has the name is left alone.
    std::error_code error;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(*link_, error)) || error)
        return {};
    if (::unlink(link_->c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fmt::format("remove {}: {}", link_->string(), errno_text()));
    if (auto flushed = files::flush_directory(link_->parent_path()); !flushed)
        return std::unexpected(
            fmt::format("remove {}: {}", link_->string(), flushed.error().message()));
    return {};
}

std::expected<void, std::string> AutostartPlugin::init(App app) {
    const auto& context = app.context();
    auto directory = user_dir(UserDir::Config, "autostart", &std::getenv);
    std::expected<std::filesystem::path, std::string> entry =
        directory ? std::expected<std::filesystem::path, std::string>(
                        *directory / (context.bundle_identifier + ".desktop"))
                  : std::unexpected(fmt::format("no autostart directory: {}", directory.error()));
    if (context.bundle_identifier.empty() ||
        context.bundle_identifier.find('/') != std::string::npos) {
        entry = std::unexpected(
            fmt::format("bundle identifier `{}` cannot name an entry", context.bundle_identifier));
    }
    std::optional<std::filesystem::path> link;
    if (auto data = user_dir(UserDir::Data, context.bundle_identifier, &std::getenv))
        link = *data / "launch-at-login";
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    app.manage<AutoLaunch>(std::move(entry), context.product_name,
                           error ? std::filesystem::path() : executable, std::move(link));
    return {};
}

}  // namespace vormel::framework::login_launch
