// The custom vocabulary as hotwords: cleaning the user's list, spelling a hotword in model tokens,
// and the hotwords text a recognizer stream is created with.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/error.h"

namespace vormel::engine::asr {

// The token strings of a model (exact, case-sensitive).
using TokenSet = std::unordered_set<std::string>;

// At most 64 distinct entries, each without control characters, with white-space runs made single
// spaces, at most 80 characters and trimmed. Cleaning a cleaned list returns it unchanged.
std::vector<std::string> clean_hotwords(const std::vector<std::string>& entries);

// The tokens of a tokens file's text: of each line ("\r\n" or "\n") the part before its last space.
TokenSet token_set(std::string_view tokens_text);

// The hotword spelled in model tokens, pieces separated by single spaces ("Open AI" with the
// tokens "▁Open", "▁A", "I" is "▁Open ▁A I"); nothing, with a line on standard error, when a word
// cannot be spelled.
std::optional<std::string> hotword_tokens(std::string_view hotword, const TokenSet& tokens);

// The text a hotword stream is created with: the cleaned hotwords that the model can represent,
// one per line as written. Nothing when no hotword is usable or the bundle has no bpe.vocab beside
// the tokens file; ModelSetup when the tokens file cannot be read as UTF-8 text.
std::expected<std::optional<std::string>, EngineError> hotwords_text(
    const std::vector<std::string>& vocabulary, const std::filesystem::path& tokens_path);

// The bpe.vocab that belongs to a tokens file: its sibling of that name.
std::filesystem::path bpe_vocab_beside(const std::filesystem::path& tokens_path);

}  // namespace vormel::engine::asr
