#include "embed_assets/embed.h"

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <optional>

namespace vormel::embed_assets {
namespace {

namespace fs = std::filesystem;

bool ends_with_any(std::string_view path, std::initializer_list<std::string_view> suffixes) {
    return std::ranges::any_of(suffixes, [&](std::string_view s) { return path.ends_with(s); });
}

BrotliEncoderMode mode_for(std::string_view path) {
    if (ends_with_any(path, {".woff", ".woff2", ".ttf", ".otf"}))
        return BROTLI_MODE_FONT;
    if (ends_with_any(path, {".html", ".js", ".css", ".svg", ".json", ".txt", ".map"}))
        return BROTLI_MODE_TEXT;
    return BROTLI_MODE_GENERIC;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::unexpected(fmt::format("cannot open {}", file.string()));
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad())
        return std::unexpected(fmt::format("cannot read {}", file.string()));
    return bytes;
}

// The value of attribute `name` inside one tag's text, quoted with " or '.
std::optional<std::string_view> attribute(std::string_view tag, std::string_view name) {
    for (std::size_t at = tag.find(name); at != std::string_view::npos;
         at = tag.find(name, at + 1)) {
        bool starts_word =
            at > 0 && (tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n');
        std::size_t eq = at + name.size();
        if (!starts_word || eq + 1 >= tag.size() || tag[eq] != '=')
            continue;
        char quote = tag[eq + 1];
        if (quote != '"' && quote != '\'')
            continue;
        std::size_t end = tag.find(quote, eq + 2);
        if (end == std::string_view::npos)
            return std::nullopt;
        return tag.substr(eq + 2, end - eq - 2);
    }
    return std::nullopt;
}

void append_string_literal(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7e || c == '?') {
            out += fmt::format("\\{:03o}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> compress(
    std::string_view path, std::span<const std::uint8_t> bytes) {
    std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
    if (bound == 0)
        return std::unexpected(fmt::format("{} is too large to compress", path));
    std::vector<std::uint8_t> out(bound);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(path),
                               bytes.size(), bytes.data(), &size, out.data())) {
        return std::unexpected(fmt::format("brotli could not compress {}", path));
    }
    out.resize(size);
    return out;
}

std::expected<std::string, std::string> page_script_path(std::string_view html) {
    std::vector<std::string_view> sources;
    for (std::size_t at = html.find("<script"); at != std::string_view::npos;
         at = html.find("<script", at + 1)) {
        std::size_t end = html.find('>', at);
        if (end == std::string_view::npos)
            break;
        std::string_view tag = html.substr(at, end - at);
        if (attribute(tag, "type") != "module")
            continue;
        if (auto src = attribute(tag, "src"))
            sources.push_back(*src);
    }
    if (sources.size() != 1) {
        return std::unexpected(fmt::format(
            "index.html must load exactly one module script, it loads {}", sources.size()));
    }
    std::string_view src = sources.front();
    if (src.starts_with("./"))
        src.remove_prefix(1);
    if (!src.starts_with("/"))
        return fmt::format("/{}", src);
    return std::string(src);
}

std::string script_hash(std::span<const std::uint8_t> script) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(script.data(), script.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> base64{};
    int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest.size()));
    return fmt::format("'sha256-{}'", std::string_view(reinterpret_cast<const char*>(base64.data()),
                                                       static_cast<std::size_t>(length)));
}

std::expected<Table, std::string> build_table(const fs::path& dist) {
    std::error_code ec;
    if (!fs::is_regular_file(dist / "index.html", ec)) {
        return std::unexpected(fmt::format(
            "{} holds no web UI build (no index.html): run npm run build in ui/", dist.string()));
    }

    Table table;
    std::optional<std::vector<std::uint8_t>> index_html;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> originals;
    for (auto it = fs::recursive_directory_iterator(dist, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::string path = "/" + fs::relative(it->path(), dist).generic_string();
        auto bytes = read_file(it->path());
        if (!bytes)
            return std::unexpected(bytes.error());
        originals.emplace_back(std::move(path), std::move(*bytes));
    }
    if (ec)
        return std::unexpected(fmt::format("cannot list {}: {}", dist.string(), ec.message()));

    std::ranges::sort(originals, {}, &std::pair<std::string, std::vector<std::uint8_t>>::first);
    auto find = [&](std::string_view path) {
        return std::ranges::find(originals, path,
                                 &std::pair<std::string, std::vector<std::uint8_t>>::first);
    };

    auto index = find("/index.html");
    std::string_view html(reinterpret_cast<const char*>(index->second.data()),
                          index->second.size());
    auto script = page_script_path(html);
    if (!script)
        return std::unexpected(script.error());
    auto script_file = find(*script);
    if (script_file == originals.end()) {
        return std::unexpected(
            fmt::format("index.html loads {}, which {} does not hold", *script, dist.string()));
    }
    table.script_hash = script_hash(script_file->second);

    for (auto& [path, bytes] : originals) {
        auto compressed = compress(path, bytes);
        if (!compressed)
            return std::unexpected(compressed.error());
        table.files.push_back({path, std::move(*compressed)});
    }
    return table;
}

std::string render_source(const Table& table) {
    std::string out =
        "// Generated by embed_assets from the web UI build; not to be edited.\n"
        "#include \"assets/assets.h\"\n\n"
        "#include <cstdint>\n\n"
        "namespace {\n\n";
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        const Asset& asset = table.files[i];
        out += fmt::format("// {}\nconstexpr std::uint8_t kFile{}[] = {{", asset.path, i);
        for (std::size_t b = 0; b < asset.brotli.size(); ++b) {
            out += b % 24 == 0 ? "\n    " : " ";
            out += fmt::format("0x{:02x},", asset.brotli[b]);
        }
        out += "\n};\n\n";
    }
    out += "constexpr vormel::framework::EmbeddedAsset kFiles[] = {\n";
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        out += "    {";
        append_string_literal(out, table.files[i].path);
        out += fmt::format(", kFile{}}},\n", i);
    }
    out += "};\n\n";
    out += "constexpr vormel::framework::AssetTable kTable{kFiles, ";
    append_string_literal(out, table.script_hash);
    out += "};\n\n}  // namespace\n\n";
    out +=
        "namespace vormel::assets {\n\n"
        "const framework::AssetTable& asset_table() { return kTable; }\n\n"
        "}  // namespace vormel::assets\n";
    return out;
}

}  // namespace vormel::embed_assets
