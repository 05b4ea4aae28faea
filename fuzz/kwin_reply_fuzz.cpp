// KWin's reply dictionary and the bytes it writes into our pipe are both
// outside input. The first two bytes give the dictionary's length; it is
// read as serialised a{sv} (normalised, as GDBus would have checked it), the
// rest as the pipe's contents.
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "capture/kwin_decode.h"
#include "utilities/glib_ptr.h"
#include "utilities/panic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t dictionary_size = std::min<std::size_t>(size - 2, data[0] | (data[1] << 8));
    const std::uint8_t* dictionary = data + 2;
    const std::span<const std::uint8_t> pipe(dictionary + dictionary_size,
                                             size - 2 - dictionary_size);

    GBytes* bytes = g_bytes_new(dictionary, dictionary_size);
    vindara::GVariantPtr loose = vindara::GVariantPtr::adopt(
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE_VARDICT, bytes, FALSE)));
    g_bytes_unref(bytes);
    vindara::GVariantPtr reply =
        vindara::GVariantPtr::adopt(g_variant_ref_sink(g_variant_get_normal_form(loose.get())));

    auto result = vindara::read_kwin_screenshot_result(reply.get(), pipe);
    if (result) {
        VINDARA_ASSERT(result->scale > 0.0, "a KWin image must come with a positive scale");
        VINDARA_ASSERT(!result->image.empty(), "a KWin image must not be empty");
        vindara::kwin_capture_outcome(std::move(result));
    }
    return 0;
}
