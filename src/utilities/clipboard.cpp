// Putting an image on the clipboard. PNG comes first because it is lossless
// and what most readers ask for; TIFF follows for readers that only take it.

#include <gtk/gtk.h>

#include "utilities/glib_ptr.h"
#include "utilities/image_encoding.h"

namespace vindara {

std::vector<ClipboardRepresentation> clipboard_image_representations(const RgbaImage& image) {
    std::vector<ClipboardRepresentation> representations;
    if (auto png = encode_capture_image(image, false))
        representations.push_back({"image/png", std::move(*png)});
    if (auto tiff = encode_tiff(image)) representations.push_back({"image/tiff", std::move(*tiff)});
    return representations;
}

bool set_clipboard_contents(const std::vector<ClipboardRepresentation>& representations) {
    if (representations.empty()) return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;

    std::vector<GObjectPtr<GdkContentProvider>> providers;
    for (const auto& representation : representations) {
        GUniquePtr<GBytes> bytes(
            g_bytes_new(representation.bytes.data(), representation.bytes.size()));
        providers.push_back(GObjectPtr<GdkContentProvider>::adopt(
            gdk_content_provider_new_for_bytes(representation.mime_type.c_str(), bytes.get())));
    }

    GObjectPtr<GdkContentProvider> content;
    if (providers.size() == 1) {
        content = std::move(providers.front());
    } else {
        // The union takes over one reference of each provider.
        std::vector<GdkContentProvider*> handed;
        for (auto& provider : providers) handed.push_back(provider.release());
        content = GObjectPtr<GdkContentProvider>::adopt(
            gdk_content_provider_new_union(handed.data(), handed.size()));
    }
    return gdk_clipboard_set_content(gdk_display_get_clipboard(display), content.get());
}

bool copy_image_to_clipboard(const RgbaImage& image) {
    const auto representations = clipboard_image_representations(image);
    if (representations.empty()) return false;
    return set_clipboard_contents(representations);
}

}  // namespace vindara
