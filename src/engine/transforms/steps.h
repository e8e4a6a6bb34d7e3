// The steps of prepare_for_insert on text that is already valid UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace vormel::engine::transforms::steps {

std::string remove_fillers(std::string_view valid);
std::string smart_format(std::string_view valid);
std::string censor_profanity(std::string_view valid);
std::string strip_sentence_punctuation(std::string_view valid);
std::string sentence_case(std::string_view valid);
std::string lower_case(std::string_view valid);
std::string collapse_whitespace(std::string_view valid);
void push_censored_token(std::string& out, std::string_view valid_token);

}  // namespace vormel::engine::transforms::steps
