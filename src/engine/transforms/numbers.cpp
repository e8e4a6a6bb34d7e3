// The English number grammar: exact lower-case words, values up to 999 999.
#include <algorithm>
#include <array>

#include "engine/transforms/transforms.h"

namespace vormel::engine::transforms {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::array<std::string_view, 10> kUnits = {"zero", "one", "two",   "three", "four",
                                                     "five", "six", "seven", "eight", "nine"};
constexpr std::array<std::string_view, 10> kTeens = {"ten",      "eleven",  "twelve",  "thirteen",
                                                     "fourteen", "fifteen", "sixteen", "seventeen",
                                                     "eighteen", "nineteen"};
constexpr std::array<std::string_view, 8> kTens = {"twenty", "thirty",  "forty",  "fifty",
                                                   "sixty",  "seventy", "eighty", "ninety"};
constexpr std::array<std::string_view, 9> kOrdinalsUnderTen = {
    "first", "second", "third", "fourth", "fifth", "sixth", "seventh", "eighth", "ninth"};
constexpr std::array<std::string_view, 10> kTeenOrdinals = {
    "tenth",     "eleventh",  "twelfth",     "thirteenth", "fourteenth",
    "fifteenth", "sixteenth", "seventeenth", "eighteenth", "nineteenth"};

template <std::size_t N>
std::optional<std::int64_t> index_in(const std::array<std::string_view, N>& table,
                                     std::string_view word) {
    const auto it = std::find(table.begin(), table.end(), word);
    if (it == table.end()) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(it - table.begin());
}

std::optional<std::int64_t> cardinal_below_100(std::string_view word) {
    if (auto u = unit_value(word)) {
        return u;
    }
    if (auto teen = index_in(kTeens, word)) {
        return 10 + *teen;
    }
    return tens_value(word);
}

std::optional<std::int64_t> ordinal_below_100(std::string_view word) {
    if (auto u = ordinal_under_ten_value(word)) {
        return u;
    }
    if (auto teen = index_in(kTeenOrdinals, word)) {
        return 10 + *teen;
    }
    if (word == "twentieth") {
        return 20;
    }
    if (word == "thirtieth") {
        return 30;
    }
    return std::nullopt;
}

std::size_t find_word(Words words, std::string_view word) {
    return static_cast<std::size_t>(std::find(words.begin(), words.end(), word) - words.begin());
}

}  // namespace

std::optional<std::int64_t> unit_value(std::string_view word) {
    return index_in(kUnits, word);
}

std::optional<std::int64_t> tens_value(std::string_view word) {
    if (auto i = index_in(kTens, word)) {
        return 20 + 10 * *i;
    }
    return std::nullopt;
}

std::optional<std::int64_t> ordinal_under_ten_value(std::string_view word) {
    if (auto i = index_in(kOrdinalsUnderTen, word)) {
        return 1 + *i;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_below_100(Words words, bool allow_ordinals) {
    if (words.size() == 1) {
        if (auto v = cardinal_below_100(words[0])) {
            return v;
        }
        return allow_ordinals ? ordinal_below_100(words[0]) : std::nullopt;
    }
    if (words.size() == 2) {
        const auto t = tens_value(words[0]);
        if (!t) {
            return std::nullopt;
        }
        auto u = unit_value(words[1]);
        if (!u) {
            u = ordinal_under_ten_value(words[1]);
        }
        if (!u || *u == 0) {
            return std::nullopt;
        }
        return *t + *u;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parse_below_1000(Words words, bool allow_ordinals) {
    if (words.empty()) {
        return std::nullopt;
    }
    const std::size_t hundred = find_word(words, "hundred");
    if (hundred == words.size()) {
        return parse_below_100(words, allow_ordinals);
    }
    if (hundred != 1) {
        return std::nullopt;
    }
    const auto u = unit_value(words[0]);
    if (!u) {
        return std::nullopt;
    }
    if (words.size() == 2) {
        return *u * 100;
    }
    const auto rest = parse_below_100(words.subspan(2), allow_ordinals);
    if (!rest) {
        return std::nullopt;
    }
    return *u * 100 + *rest;
}

std::optional<std::int64_t> parse_number_full(Words words, bool allow_ordinals) {
    const std::size_t thousand = find_word(words, "thousand");
    if (thousand == words.size()) {
        return parse_below_1000(words, allow_ordinals);
    }
    const auto left = parse_below_1000(words.first(thousand), false);
    if (!left || *left < 1) {
        return std::nullopt;
    }
    if (thousand + 1 == words.size()) {
        return *left * 1000;
    }
    const auto right = parse_below_1000(words.subspan(thousand + 1), allow_ordinals);
    if (!right || *right >= 1000) {
        return std::nullopt;
    }
    return *left * 1000 + *right;
}

}  // namespace vormel::engine::transforms
