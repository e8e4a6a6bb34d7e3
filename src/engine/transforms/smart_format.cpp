// Smart formatting: spoken numbers, dates, sums of money and years written as digits.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/transforms/steps.h"
#include "engine/transforms/transforms.h"
#include "engine/transforms/unicode.h"

namespace vormel::engine::transforms::steps {

namespace {

using Words = std::span<const std::string_view>;

constexpr std::size_t kMaxCandidateWords = 8;
constexpr std::size_t kMaxNumberWords = 5;

// A maximal stretch of alphabetic characters (a word) or of other characters (a gap).
struct Run {
    std::size_t begin;
    std::size_t end;
    bool word;
    bool blank;  // a gap made only of white space
};

std::vector<Run> split_runs(std::string_view valid) {
    std::vector<Run> runs;
    std::size_t i = 0;
    while (i < valid.size()) {
        const Utf8Scalar d = decode_utf8_at(valid, i);
        const bool word = unicode::is_alphabetic(d.value);
        const bool blank = !word && unicode::is_white_space(d.value);
        if (!runs.empty() && runs.back().word == word) {
            runs.back().end = i + d.size;
            runs.back().blank = runs.back().blank && blank;
        } else {
            runs.push_back({i, i + d.size, word, blank});
        }
        i += d.size;
    }
    return runs;
}

struct Month {
    std::string_view word;
    std::string_view written;
};

constexpr std::array<Month, 24> kMonths = {{
    {"january", "Jan"},  {"jan", "Jan"},    {"february", "Feb"}, {"feb", "Feb"},
    {"march", "Mar"},    {"mar", "Mar"},    {"april", "Apr"},    {"apr", "Apr"},
    {"may", "May"},      {"june", "Jun"},   {"jun", "Jun"},      {"july", "Jul"},
    {"jul", "Jul"},      {"august", "Aug"}, {"aug", "Aug"},      {"september", "Sep"},
    {"sept", "Sep"},     {"sep", "Sep"},    {"october", "Oct"},  {"oct", "Oct"},
    {"november", "Nov"}, {"nov", "Nov"},    {"december", "Dec"}, {"dec", "Dec"},
}};

std::optional<std::string_view> month_abbreviation(std::string_view word) {
    for (const Month& m : kMonths) {
        if (m.word == word) {
            return m.written;
        }
    }
    return std::nullopt;
}

bool is_dollar(std::string_view w) {
    return w == "dollar" || w == "dollars";
}
bool is_cent(std::string_view w) {
    return w == "cent" || w == "cents";
}

// What a rule writes, and how many words of the candidate list it stands for.
struct Replacement {
    std::string text;
    std::size_t words_used;
};

std::optional<std::int64_t> day_of(Words words) {
    const auto v = parse_number_full(words, true);
    if (v && *v >= 1 && *v <= 31) {
        return v;
    }
    return std::nullopt;
}

std::optional<Replacement> date_rule(Words w) {
    if (w.size() < 2) {
        return std::nullopt;
    }
    const auto month = month_abbreviation(w[0]);
    if (!month) {
        return std::nullopt;
    }
    if (w.size() >= 3) {
        if (const auto day = day_of(w.subspan(1, 2))) {
            return Replacement{fmt::format("{} {}", *month, *day), 3};
        }
    }
    if (const auto day = day_of(w.subspan(1, 1))) {
        return Replacement{fmt::format("{} {}", *month, *day), 2};
    }
    return std::nullopt;
}

std::optional<Replacement> dollars_rule(Words w) {
    const std::size_t n = w.size();
    for (std::size_t k = std::min(n, kMaxNumberWords); k >= 2; --k) {
        if (!is_dollar(w[k - 1])) {
            continue;
        }
        const auto dollars = parse_number_full(w.first(k - 1), false);
        if (!dollars) {
            continue;
        }
        if (k < n && w[k] == "and") {
            // The cents take one or two words between "and" and "cent"/"cents".
            const auto cents_in = [&](std::size_t between) -> std::optional<std::int64_t> {
                const std::size_t cent_word = k + 1 + between;
                if (cent_word >= n || !is_cent(w[cent_word])) {
                    return std::nullopt;
                }
                const auto cents = parse_number_full(w.subspan(k + 1, between), false);
                if (cents && *cents < 100) {
                    return cents;
                }
                return std::nullopt;
            };
            if (const auto cents = cents_in(2)) {
                return Replacement{fmt::format("${}.{:02}", *dollars, *cents), k + 4};
            }
            if (const auto cents = cents_in(1)) {
                return Replacement{fmt::format("${}.{:02}", *dollars, *cents), k + 3};
            }
        }
        return Replacement{fmt::format("${}", *dollars), k};
    }
    return std::nullopt;
}

std::optional<Replacement> cents_rule(Words w) {
    if (w.size() < 2) {
        return std::nullopt;
    }
    // m number words, then "cent" or "cents".
    const auto with = [&](std::size_t m) -> std::optional<Replacement> {
        if (!is_cent(w[m])) {
            return std::nullopt;
        }
        const auto cents = parse_number_full(w.first(m), false);
        if (cents && *cents >= 0 && *cents <= 99) {
            return Replacement{fmt::format("$0.{:02}", *cents), m + 1};
        }
        return std::nullopt;
    };
    const std::size_t m = std::min<std::size_t>(w.size(), 3) - 1;
    if (auto r = with(m)) {
        return r;
    }
    return m == 2 ? with(1) : std::nullopt;
}

std::optional<Replacement> year_rule(Words w) {
    if (w.size() < 2) {
        return std::nullopt;
    }
    std::int64_t base = 0;
    if (w[0] == "twenty") {
        base = 2000;
    } else if (w[0] == "nineteen") {
        base = 1900;
    } else {
        return std::nullopt;
    }
    if (w.size() >= 3) {
        if (w[1] == "o" || w[1] == "oh") {
            if (const auto u = unit_value(w[2])) {
                return Replacement{fmt::format("{}", base + *u), 3};
            }
        }
        if (const auto t = tens_value(w[1])) {
            auto u = unit_value(w[2]);
            if (!u) {
                u = ordinal_under_ten_value(w[2]);
            }
            if (u && *u != 0) {
                return Replacement{fmt::format("{}", base + *t + *u), 3};
            }
        }
    }
    const auto v = parse_below_100(w.subspan(1, 1), false);
    if (!v) {
        return std::nullopt;
    }
    if ((base == 2000 && *v == 20) || (base == 1900 && *v >= 10 && *v <= 99)) {
        return Replacement{fmt::format("{}", base + *v), 2};
    }
    return std::nullopt;
}

std::optional<Replacement> number_rule(Words w) {
    for (std::size_t k = std::min(w.size(), kMaxNumberWords); k >= 1; --k) {
        // A single ordinal word ("first", "second") is ordinary language, not a number.
        if (const auto v = parse_number_full(w.first(k), k != 1)) {
            return Replacement{fmt::format("{}", *v), k};
        }
    }
    return std::nullopt;
}

// Every rule needs a month or a cardinal number word first, so any other word can be copied
// without building its candidate list.
bool may_begin_a_rule(std::string_view first) {
    return month_abbreviation(first) || parse_below_100(std::span(&first, 1), false);
}

std::optional<Replacement> first_fitting_rule(Words w) {
    for (const auto rule : {date_rule, dollars_rule, cents_rule, year_rule, number_rule}) {
        if (auto r = rule(w)) {
            return r;
        }
    }
    return std::nullopt;
}

}  // namespace

std::string smart_format(std::string_view valid) {
    const std::vector<Run> runs = split_runs(valid);
    // ASCII lower case keeps every byte offset, so the runs index this copy as well.
    std::string lower(valid);
    std::transform(lower.begin(), lower.end(), lower.begin(), unicode::ascii_lower);
    const auto lower_of = [&](const Run& r) {
        return std::string_view(lower).substr(r.begin, r.end - r.begin);
    };

    std::string out;
    out.reserve(valid.size());
    std::vector<std::string_view> words;
    words.reserve(kMaxCandidateWords);
    std::size_t i = 0;
    while (i < runs.size()) {
        const Run& run = runs[i];
        if (!run.word) {
            out.append(valid.substr(run.begin, run.end - run.begin));
            ++i;
            continue;
        }
        if (!may_begin_a_rule(lower_of(run))) {
            out.append(valid.substr(run.begin, run.end - run.begin));
            ++i;
            continue;
        }
        // The candidate list: this word and the words after it that only white space separates.
        // Runs alternate, so word k of the list is run i + 2k.
        words.clear();
        words.push_back(lower_of(run));
        for (std::size_t j = i;
             words.size() < kMaxCandidateWords && j + 2 < runs.size() && runs[j + 1].blank;
             j += 2) {
            words.push_back(lower_of(runs[j + 2]));
        }
        if (const auto r = first_fitting_rule(words)) {
            out.append(r->text);
            i += 2 * r->words_used - 1;
        } else {
            out.append(valid.substr(run.begin, run.end - run.begin));
            ++i;
        }
    }
    return out;
}

}  // namespace vormel::engine::transforms::steps
