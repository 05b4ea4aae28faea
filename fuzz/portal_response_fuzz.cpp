// A Response signal's body and Start's results come from the portal; read
// them as GDBus hands them over (typed and normalised) and make sure every
// answer is either a stream or a failure.
#include <glib.h>

#include <cstddef>
#include <cstdint>

#include "capture/screencast_portal.h"
#include "utilities/glib_ptr.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GBytes* bytes = g_bytes_new(data, size);
    vindara::GVariantPtr loose = vindara::GVariantPtr::adopt(
        g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(ua{sv})"), bytes, FALSE)));
    g_bytes_unref(bytes);
    vindara::GVariantPtr body =
        vindara::GVariantPtr::adopt(g_variant_ref_sink(g_variant_get_normal_form(loose.get())));

    auto results = vindara::read_portal_response(body.get());
    if (results) {
        const auto stream = vindara::read_start_results(results->get());
        (void)stream;
    }
    return 0;
}
