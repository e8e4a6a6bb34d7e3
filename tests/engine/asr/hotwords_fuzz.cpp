// Arbitrary bytes as a vocabulary list, a tokens file and a result JSON: nothing crashes, and the
// cleaned list keeps its promises (at most 64 distinct entries of at most 80 characters, no
// control characters, no outer or doubled white space, unchanged by a second cleaning).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "engine/asr/binding.h"
#include "engine/asr/hotwords.h"
#include "engine/asr/text.h"

namespace asr = vormel::engine::asr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = input.find('|', start);
        entries.emplace_back(
            input.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    const auto cleaned = asr::clean_hotwords(entries);
    if (cleaned.size() > 64 || asr::clean_hotwords(cleaned) != cleaned)
        std::abort();
    for (std::size_t i = 0; i < cleaned.size(); ++i) {
        const auto chars = vormel::utf8_to_scalars(cleaned[i]);
        if (!chars || chars->empty() || chars->size() > 80)
            std::abort();
        if (vormel::is_white_space(chars->front()) || vormel::is_white_space(chars->back()))
            std::abort();
        for (std::size_t k = 0; k < chars->size(); ++k) {
            const char32_t c = (*chars)[k];
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
                std::abort();
            if (vormel::is_white_space(c) && c != U' ')
                std::abort();
            if (c == U' ' && (*chars)[k + 1] == U' ')
                std::abort();
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (cleaned[j] == cleaned[i])
                std::abort();
        }
    }
    (void)asr::token_set(input);
    (void)asr::text_of_result(input);
    if (!vormel::is_valid_utf8(asr::quoted_form(input)))
        std::abort();
    return 0;
}
