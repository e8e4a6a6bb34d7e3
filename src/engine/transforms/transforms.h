// Text transforms: the clean-up of one recognised segment before it is typed.
//
// Every function is pure (no state, no I/O, no locale) and safe on any bytes: input is read as
// UTF-8 and each ill-formed sequence (a maximal subpart, as ICU and the WHATWG decoder count them)
// reads as U+FFFD, so every text returned is valid UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vormel::engine::transforms {

// The five switches of the text settings, with their defaults.
struct TextOptions {
    bool auto_capitalize = true;
    bool auto_punctuate = true;
    bool smart_formatting = true;
    bool remove_fillers = false;
    bool profanity_filter = false;
};

// The text to type for one segment, or nothing when the clean-up leaves no text.
std::optional<std::string> prepare_for_insert(std::string_view text, const TextOptions& options);

// The steps of prepare_for_insert, each on its own.

// Deletes the filler words that stand alone between non-alphanumeric characters, then collapses
// white space.
std::string remove_fillers(std::string_view text);
// Spoken numbers, dates, sums of money and years written as digits; other words unchanged.
std::string smart_format(std::string_view text);
// Every profanity word among the alphanumeric tokens replaced by one "*" per character.
std::string censor_profanity(std::string_view text);
// Drops ".", "!" and "?" at the end, before white space or before another of the three.
std::string strip_sentence_punctuation(std::string_view text);
// Capitalises the first letter of each sentence and a lone "i"; other letters unchanged.
std::string sentence_case(std::string_view text);
// The full Unicode lower-case mapping of the whole text.
std::string lower_case(std::string_view text);
// Every run of white space becomes one U+0020; both ends trimmed.
std::string collapse_whitespace(std::string_view text);
// Appends the token, or one "*" per character when it is a profanity word in any ASCII case.
void push_censored_token(std::string& out, std::string_view token);

// The English number grammar on lower-case words; nothing when the words do not read as a
// number. With allow_ordinals, the last word may be an ordinal ("twenty first" is 21).
std::optional<std::int64_t> parse_number_full(std::span<const std::string_view> words,
                                              bool allow_ordinals);
// Below one thousand: "hundred" only as the second word, after a unit word.
std::optional<std::int64_t> parse_below_1000(std::span<const std::string_view> words,
                                             bool allow_ordinals);
// One word, or a tens word and a non-zero unit (or ordinal under ten, whatever the flag).
std::optional<std::int64_t> parse_below_100(std::span<const std::string_view> words,
                                            bool allow_ordinals);
// "zero" to "nine": 0 to 9.
std::optional<std::int64_t> unit_value(std::string_view word);
// "twenty" to "ninety": 20 to 90.
std::optional<std::int64_t> tens_value(std::string_view word);
// "first" to "ninth": 1 to 9.
std::optional<std::int64_t> ordinal_under_ten_value(std::string_view word);

}  // namespace vormel::engine::transforms
