#include "framework/autostart/autostart.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "framework/paths.h"

namespace vormel::framework::autostart {

namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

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

// Writes `bytes` to `path` through a temporary file beside it; the rename is the commit point.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    const auto temporary =
        path.parent_path() / fmt::format(".{}.tmp.{}", path.filename().string(), ::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(errno_text());
    auto fail = [&](std::string text) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(text));
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(errno_text());
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0)
        return fail(errno_text());
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno_text());
    ::close(fd);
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

}  // namespace

std::expected<std::string, std::string> exec_value(const std::filesystem::path& executable) {
    const std::string& path = executable.native();
    if (!executable.is_absolute())
        return std::unexpected(fmt::format("executable path `{}` is not absolute", path));
    if (!valid_utf8(path))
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
                       std::filesystem::path executable)
    : entry_(std::move(entry)), name_(std::move(name)), executable_(std::move(executable)) {}

std::expected<bool, std::string> AutoLaunch::is_enabled() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    const int fd = ::open(entry_->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT)
        return false;
    auto failed = [&] {
        return std::unexpected(
            fmt::format("read autostart entry {}: {}", entry_->string(), errno_text()));
    };
    if (fd < 0)
        return failed();
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            auto error = failed();
            ::close(fd);
            return error;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const auto keys = read_keys(bytes);
    auto wanted = exec_value(executable_);
    return !keys.hidden && !keys.disabled && wanted && keys.exec == *wanted;
}

std::expected<void, std::string> AutoLaunch::enable() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    auto text = entry_text(name_, entry_->stem().string(), executable_);
    if (!text)
        return std::unexpected(text.error());
    std::error_code error;
    std::filesystem::create_directories(entry_->parent_path(), error);
    if (error) {
        return std::unexpected(fmt::format("create autostart directory {}: {}",
                                           entry_->parent_path().string(), error.message()));
    }
    if (auto written = replace_file(*entry_, *text); !written) {
        return std::unexpected(
            fmt::format("write autostart entry {}: {}", entry_->string(), written.error()));
    }
    return {};
}

std::expected<void, std::string> AutoLaunch::disable() const {
    if (!entry_)
        return std::unexpected(entry_.error());
    if (::unlink(entry_->c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            fmt::format("remove autostart entry {}: {}", entry_->string(), errno_text()));
    }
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
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    app.manage<AutoLaunch>(std::move(entry), context.product_name,
                           error ? std::filesystem::path() : executable);
    return {};
}

}  // namespace vormel::framework::autostart
