#include "brotli_util.h"

#include <brotli/decode.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace vormel::assets_test {

std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    std::vector<std::uint8_t> out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    std::uint8_t chunk[16384];
    for (;;) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk, next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0)
                return std::nullopt;  // trailing bytes after the stream
            return out;
        }
        if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            return std::nullopt;
    }
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace vormel::assets_test
