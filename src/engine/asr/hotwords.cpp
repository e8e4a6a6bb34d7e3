#include "engine/asr/hotwords.h"

#include <system_error>

#include "common/log.h"
#include "common/utf8.h"
#include "engine/asr/text.h"

namespace vormel::engine::asr {
namespace {

constexpr std::size_t kMaxHotwords = 64;
constexpr std::size_t kMaxHotwordChars = 80;
constexpr std::u32string_view kWordStart = U"\u2581";

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

std::u32string trim(std::u32string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_white_space(text[begin]))
        ++begin;
    while (end > begin && is_white_space(text[end - 1]))
        --end;
    return std::u32string(text.substr(begin, end - begin));
}

std::optional<std::string> clean_one(std::string_view entry) {
    auto chars = utf8_to_scalars(entry);
    if (!chars)
        return std::nullopt;
    std::u32string joined;
    bool pending_space = false;
    for (char32_t c : *chars) {
        if (is_control(c))
            return std::nullopt;
        if (is_white_space(c)) {
            pending_space = !joined.empty();
            continue;
        }
        if (pending_space)
            joined.push_back(U' ');
        pending_space = false;
        joined.push_back(c);
    }
    if (joined.size() > kMaxHotwordChars)
        joined.resize(kMaxHotwordChars);
    std::u32string cleaned = trim(joined);
    if (cleaned.empty())
        return std::nullopt;
    return scalars_to_utf8(cleaned);
}

bool contains(const TokenSet& tokens, std::u32string_view piece) {
    return tokens.contains(scalars_to_utf8(piece));
}

// Appends the pieces of one word; false when it cannot be spelled.
bool spell_word(std::u32string_view word, const TokenSet& tokens,
                std::vector<std::string>& pieces) {
    const std::size_t n = word.size();
    std::size_t p = 0;
    bool found = false;
    for (std::size_t k = n; k >= 1; --k) {
        std::u32string piece(kWordStart);
        piece += word.substr(0, k);
        if (contains(tokens, piece)) {
            pieces.push_back(scalars_to_utf8(piece));
            p = k;
            found = true;
            break;
        }
    }
    if (!found) {
        if (!contains(tokens, kWordStart))
            return false;
        pieces.push_back(scalars_to_utf8(kWordStart));
    }
    while (p < n) {
        bool matched = false;
        for (std::size_t e = n; e > p; --e) {
            std::u32string_view piece = word.substr(p, e - p);
            if (contains(tokens, piece)) {
                pieces.push_back(scalars_to_utf8(piece));
                p = e;
                matched = true;
                break;
            }
        }
        if (!matched)
            return false;
    }
    return true;
}

// The library reads "/" as a phrase separator and a word that starts with ':' or '#' as the
// phrase's score or threshold; a hotword holding one of them cannot be handed over as written.
bool has_hotword_syntax(std::string_view hotword) {
    if (hotword.find('/') != std::string_view::npos)
        return true;
    std::size_t start = 0;
    while (start <= hotword.size()) {
        const std::size_t space = hotword.find(' ', start);
        const std::string_view word = hotword.substr(start, space - start);
        if (!word.empty() && (word.front() == ':' || word.front() == '#'))
            return true;
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return false;
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (text && !is_valid_utf8(*text))
        return std::unexpected("stream did not contain valid UTF-8");
    return text;
}

}  // namespace

std::vector<std::string> clean_hotwords(const std::vector<std::string>& entries) {
    std::vector<std::string> taken;
    for (const std::string& entry : entries) {
        if (taken.size() == kMaxHotwords)
            break;
        auto cleaned = clean_one(entry);
        if (!cleaned)
            continue;
        bool duplicate = false;
        for (const std::string& t : taken)
            duplicate = duplicate || t == *cleaned;
        if (!duplicate)
            taken.push_back(std::move(*cleaned));
    }
    return taken;
}

TokenSet token_set(std::string_view tokens_text) {
    TokenSet tokens;
    std::size_t start = 0;
    while (start < tokens_text.size()) {
        std::size_t end = tokens_text.find('\n', start);
        if (end == std::string_view::npos)
            end = tokens_text.size();
        std::string_view line = tokens_text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::size_t space = line.rfind(' ');
        if (space != std::string_view::npos)
            tokens.emplace(line.substr(0, space));
        start = end + 1;
    }
    return tokens;
}

std::optional<std::string> hotword_tokens(std::string_view hotword, const TokenSet& tokens) {
    std::vector<std::string> pieces;
    bool spelled = !tokens.empty();
    if (spelled) {
        auto chars = utf8_to_scalars(hotword).value_or(std::u32string());
        std::size_t start = 0;
        while (spelled) {
            const std::size_t space = chars.find(U' ', start);
            std::u32string_view word = std::u32string_view(chars).substr(
                start, space == std::u32string::npos ? std::u32string::npos : space - start);
            spelled = spell_word(word, tokens, pieces);
            if (space == std::u32string::npos)
                break;
            start = space + 1;
        }
    }
    if (!spelled) {
        log("[engine::asr] hotword {} cannot be represented by model tokens; skipping",
            quoted_form(hotword));
        return std::nullopt;
    }
    std::string line;
    for (const std::string& piece : pieces) {
        if (!line.empty())
            line += ' ';
        line += piece;
    }
    return line;
}

std::filesystem::path bpe_vocab_beside(const std::filesystem::path& tokens_path) {
    return std::filesystem::path(tokens_path).replace_filename("bpe.vocab");
}

std::expected<std::optional<std::string>, EngineError> hotwords_text(
    const std::vector<std::string>& vocabulary, const std::filesystem::path& tokens_path) {
    const std::vector<std::string> cleaned = clean_hotwords(vocabulary);
    if (cleaned.empty())
        return std::nullopt;

    std::error_code ec;
    if (!std::filesystem::is_regular_file(bpe_vocab_beside(tokens_path), ec)) {
        log("[engine::asr] custom vocabulary is saved but inactive: model bundle has no bpe.vocab");
        return std::nullopt;
    }
    auto text = read_text(tokens_path);
    if (!text) {
        return std::unexpected(EngineError::model_setup(
            fmt::format("failed to read model tokens for hotwords ({}): {}",
                        display_form(tokens_path), text.error())));
    }
    const TokenSet tokens = token_set(*text);

    // The library encodes each hotword with the model's BPE itself: it is handed the words as
    // written (a spelled form such as "▁sherpa" would not match). Spelling only tells whether
    // the model can represent the hotword at all.
    std::string lines;
    for (const std::string& hotword : cleaned) {
        if (!hotword_tokens(hotword, tokens))
            continue;
        if (has_hotword_syntax(hotword)) {
            log("[engine::asr] hotword {} holds '/' or a word starting with ':' or '#', which the "
                "recognizer would read as its own syntax; skipping",
                quoted_form(hotword));
            continue;
        }
        if (!lines.empty())
            lines += '\n';
        lines += hotword;
    }
    if (lines.empty())
        return std::nullopt;
    return lines;
}

}  // namespace vormel::engine::asr
