// PNG bytes come back from memory kept for "copy last", and any PNG may be
// handed to the decoder: it must refuse or decode without reading past the
// end, and what it decodes must survive our own writer unchanged.
#include <cstddef>
#include <cstdint>
#include <span>

#include "utilities/panic.h"
#include "utilities/png_decoding.h"
#include "utilities/png_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Keep allocations small: skip headers that declare over a million pixels.
    if (size >= 24) {
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                   (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        };
        if (std::uint64_t{be32(16)} * be32(20) > (1u << 20)) return 0;
    }
    const auto image = vindara::decode_png(std::span<const std::uint8_t>(data, size));
    if (!image || image->empty()) return 0;
    const auto again = vindara::encode_png(*image);
    VINDARA_ASSERT(again.has_value(), "a decoded image must encode");
    const auto round_trip = vindara::decode_png(*again);
    VINDARA_ASSERT(round_trip && *round_trip == *image, "PNG round trip changed the pixels");
    return 0;
}
