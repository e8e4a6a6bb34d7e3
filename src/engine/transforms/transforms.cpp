#include "engine/transforms/transforms.h"

#include <array>

#include "engine/transforms/steps.h"
#include "engine/transforms/unicode.h"

namespace vormel::engine::transforms {

namespace steps {

namespace {

constexpr std::array<std::string_view, 7> kFillers = {"um",  "uh", "er",      "ah",
                                                      "hmm", "mm", "you know"};

constexpr std::array<std::string_view, 7> kProfanity = {"crap", "damn",  "fuck",   "hell",
                                                        "shit", "bitch", "asshole"};

bool equals_ascii_lower(std::string_view token, std::string_view lower_word) {
    if (token.size() != lower_word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (unicode::ascii_lower(token[i]) != lower_word[i]) {
            return false;
        }
    }
    return true;
}

// Deletes every occurrence of `filler` with no alphanumeric character on either side.
void delete_standalone(std::string& text, std::string_view filler) {
    std::string kept;
    std::size_t copied = 0;
    bool deleted = false;
    std::size_t pos = 0;
    while ((pos = text.find(filler, pos)) != std::string::npos) {
        const std::size_t end = pos + filler.size();
        const bool free_before =
            pos == 0 || !unicode::is_alphanumeric(unicode::decode_before(text, pos));
        const bool free_after =
            end == text.size() || !unicode::is_alphanumeric(decode_utf8_at(text, end).value);
        if (free_before && free_after) {
            if (!deleted) {
                kept.reserve(text.size());
                deleted = true;
            }
            kept.append(text, copied, pos - copied);
            copied = end;
        }
        pos = end;
    }
    if (deleted) {
        kept.append(text, copied);
        text = std::move(kept);
    }
}

}  // namespace

std::string remove_fillers(std::string_view valid) {
    std::string text(valid);
    for (const std::string_view filler : kFillers) {
        delete_standalone(text, filler);
    }
    return collapse_whitespace(text);
}

void push_censored_token(std::string& out, std::string_view valid_token) {
    for (const std::string_view word : kProfanity) {
        if (equals_ascii_lower(valid_token, word)) {
            // A match is all ASCII, so each byte is one character.
            out.append(valid_token.size(), '*');
            return;
        }
    }
    out.append(valid_token);
}

std::string censor_profanity(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    std::size_t gap_begin = 0;
    std::size_t i = 0;
    while (i < valid.size()) {
        const Utf8Scalar d = decode_utf8_at(valid, i);
        if (!unicode::is_alphanumeric(d.value)) {
            i += d.size;
            continue;
        }
        std::size_t end = i + d.size;
        while (end < valid.size()) {
            const Utf8Scalar next = decode_utf8_at(valid, end);
            if (!unicode::is_alphanumeric(next.value)) {
                break;
            }
            end += next.size;
        }
        out.append(valid, gap_begin, i - gap_begin);
        push_censored_token(out, valid.substr(i, end - i));
        gap_begin = end;
        i = end;
    }
    out.append(valid, gap_begin);
    return out;
}

std::string strip_sentence_punctuation(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    std::size_t kept_from = 0;
    for (std::size_t i = 0; i < valid.size(); ++i) {
        // The terminators are ASCII, and ASCII bytes never occur inside a longer sequence.
        if (!unicode::is_terminator(static_cast<unsigned char>(valid[i]))) {
            continue;
        }
        const std::size_t next = i + 1;
        const bool drop = next == valid.size() ||
                          unicode::is_white_space(decode_utf8_at(valid, next).value) ||
                          unicode::is_terminator(static_cast<unsigned char>(valid[next]));
        if (drop) {
            out.append(valid, kept_from, i - kept_from);
            kept_from = next;
        }
    }
    out.append(valid, kept_from);
    return out;
}

std::string sentence_case(std::string_view valid) {
    std::string out;
    out.reserve(valid.size() + valid.size() / 8);
    bool capitalise_next = true;
    bool terminator_seen = false;
    bool previous_alphanumeric = false;
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < valid.size()) {
        const Utf8Scalar d = decode_utf8_at(valid, i);
        const std::size_t next = i + d.size;
        if (unicode::is_white_space(d.value)) {
            capitalise_next = capitalise_next || terminator_seen;
        } else if (unicode::is_terminator(d.value)) {
            terminator_seen = true;
        } else if (unicode::is_alphabetic(d.value)) {
            const bool lone_i = d.value == U'i' && !previous_alphanumeric &&
                                (next == valid.size() ||
                                 !unicode::is_alphanumeric(decode_utf8_at(valid, next).value));
            if (capitalise_next || lone_i) {
                out.append(valid, copied, i - copied);
                unicode::append_upper(out, valid.substr(i, d.size));
                copied = next;
            }
            capitalise_next = false;
            terminator_seen = false;
        } else {
            capitalise_next = false;
            terminator_seen = false;
        }
        previous_alphanumeric = unicode::is_alphanumeric(d.value);
        i = next;
    }
    out.append(valid, copied);
    return out;
}

std::string lower_case(std::string_view valid) {
    return unicode::to_lower(valid);
}

std::string collapse_whitespace(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    std::size_t i = 0;
    while (i < valid.size()) {
        // One stretch of white space, then one stretch of other characters.
        bool saw_space = false;
        while (i < valid.size()) {
            const Utf8Scalar d = decode_utf8_at(valid, i);
            if (!unicode::is_white_space(d.value)) {
                break;
            }
            saw_space = true;
            i += d.size;
        }
        const std::size_t word_begin = i;
        while (i < valid.size()) {
            const Utf8Scalar d = decode_utf8_at(valid, i);
            if (unicode::is_white_space(d.value)) {
                break;
            }
            i += d.size;
        }
        if (word_begin == i) {
            break;
        }
        if (saw_space && !out.empty()) {
            out.push_back(' ');
        }
        out.append(valid, word_begin, i - word_begin);
    }
    return out;
}

}  // namespace steps

namespace {

// Holds the input itself when it is valid UTF-8, else a repaired copy.
class ValidText {
  public:
    explicit ValidText(std::string_view text) : view_(text) {
        for (std::size_t i = 0; i < text.size();) {
            const Utf8Scalar d = decode_utf8_at(text, i);
            if (!d.valid) {
                repaired_ = to_valid_utf8(text);
                view_ = repaired_;
                break;
            }
            i += d.size;
        }
    }
    ValidText(const ValidText&) = delete;
    ValidText& operator=(const ValidText&) = delete;

    std::string_view view() const { return view_; }

  private:
    std::string repaired_;
    std::string_view view_;
};

}  // namespace

std::optional<std::string> prepare_for_insert(std::string_view text, const TextOptions& options) {
    std::string t(ValidText(text).view());
    if (options.remove_fillers) {
        t = steps::remove_fillers(t);
    }
    if (options.smart_formatting && !t.empty()) {
        t = steps::smart_format(t);
    }
    if (options.profanity_filter) {
        t = steps::censor_profanity(t);
    }
    if (!options.auto_punctuate) {
        t = steps::strip_sentence_punctuation(t);
    }
    t = options.auto_capitalize ? steps::sentence_case(t) : steps::lower_case(t);
    t = steps::collapse_whitespace(t);
    if (t.empty()) {
        return std::nullopt;
    }
    return t;
}

std::string remove_fillers(std::string_view text) {
    return steps::remove_fillers(ValidText(text).view());
}

std::string smart_format(std::string_view text) {
    return steps::smart_format(ValidText(text).view());
}

std::string censor_profanity(std::string_view text) {
    return steps::censor_profanity(ValidText(text).view());
}

std::string strip_sentence_punctuation(std::string_view text) {
    return steps::strip_sentence_punctuation(ValidText(text).view());
}

std::string sentence_case(std::string_view text) {
    return steps::sentence_case(ValidText(text).view());
}

std::string lower_case(std::string_view text) {
    return steps::lower_case(ValidText(text).view());
}

std::string collapse_whitespace(std::string_view text) {
    return steps::collapse_whitespace(ValidText(text).view());
}

void push_censored_token(std::string& out, std::string_view token) {
    steps::push_censored_token(out, ValidText(token).view());
}

}  // namespace vormel::engine::transforms
