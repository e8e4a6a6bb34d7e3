// A bound on how deeply a JSON text nests, checked on the bytes before any parser builds (and
// anything later copies) a value: the JSON library copies, compares and writes values by
// recursion, so a hostile text nested a hundred thousand levels would exhaust the stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace vormel {

// True when `text` opens more than `limit` arrays and objects inside one another. Brackets
// inside strings do not count; whether the text is valid JSON is left to the parser.
bool json_nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace vormel
