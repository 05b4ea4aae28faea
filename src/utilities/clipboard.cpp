// Putting an image on the clipboard. PNG comes first because it is lossless
// and what most readers ask for; TIFF follows for readers that only take it.
//
// Only the PNG is made when the image is copied: it is what nearly every
// reader asks for, and a copy must be quick. The TIFF is made from it the
// first time a reader asks for TIFF. The clipboard keeps nothing but these
// bytes, so what was copied stays there after whatever showed it is gone.

#include "utilities/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "utilities/glib_ptr.h"
#include "utilities/image_encoding.h"
#include "utilities/png_decoding.h"

namespace vindara {
namespace {

constexpr const char* kPngType = "image/png";
constexpr const char* kTiffType = "image/tiff";

struct ClipboardImage {
    GUniquePtr<GBytes> png;
    std::optional<GUniquePtr<GBytes>> tiff;  // made on the first request
};

}  // namespace
}  // namespace vindara

extern "C" {

struct VindaraClipboardImage {
    GdkContentProvider parent_instance;
    vindara::ClipboardImage* image;
};

struct VindaraClipboardImageClass {
    GdkContentProviderClass parent_class;
};

G_DEFINE_TYPE(VindaraClipboardImage, vindara_clipboard_image, GDK_TYPE_CONTENT_PROVIDER)

}  // extern "C"

namespace vindara {
namespace {

// The bytes for a MIME type; null for a type not offered, or a TIFF that
// cannot be made.
GBytes* bytes_for(ClipboardImage& image, const char* mime_type) {
    if (g_strcmp0(mime_type, kPngType) == 0) return image.png.get();
    if (g_strcmp0(mime_type, kTiffType) != 0) return nullptr;
    if (!image.tiff) {
        gsize size = 0;
        const auto* data =
            static_cast<const std::uint8_t*>(g_bytes_get_data(image.png.get(), &size));
        std::optional<ImageBytes> tiff;
        if (std::optional<RgbaImage> decoded = decode_png({data, size}))
            tiff = encode_tiff(*decoded);
        image.tiff.emplace(tiff ? g_bytes_new(tiff->data(), tiff->size()) : nullptr);
    }
    return image.tiff->get();
}

GdkContentFormats* clipboard_image_formats(GdkContentProvider*) {
    const char* types[] = {kPngType, kTiffType};
    return gdk_content_formats_new(types, G_N_ELEMENTS(types));
}

void written(GObject* stream, GAsyncResult* result, gpointer data) {
    GObjectPtr<GTask> task = GObjectPtr<GTask>::adopt(G_TASK(data));
    GErrorHolder error;
    if (g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, error.out()))
        g_task_return_boolean(task.get(), TRUE);
    else
        g_task_return_new_error(task.get(), error.get()->domain, error.get()->code, "%s",
                                error.get()->message);
}

void clipboard_image_write(GdkContentProvider* provider, const char* mime_type,
                           GOutputStream* stream, int io_priority, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer user_data) {
    auto task = GObjectPtr<GTask>::adopt(g_task_new(provider, cancellable, callback, user_data));
    g_task_set_priority(task.get(), io_priority);
    GBytes* bytes =
        bytes_for(*reinterpret_cast<VindaraClipboardImage*>(provider)->image, mime_type);
    if (!bytes) {
        g_task_return_new_error(task.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED,
                                "Cannot provide contents as \"%s\"", mime_type);
        return;
    }
    // The task keeps the bytes alive until the write has finished.
    g_task_set_task_data(
        task.get(), g_bytes_ref(bytes),
        +[](gpointer data) { GUniquePtr<GBytes> owned(static_cast<GBytes*>(data)); });
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    g_output_stream_write_all_async(stream, data, size, io_priority, cancellable, written,
                                    task.release());
}

gboolean clipboard_image_write_finish(GdkContentProvider*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

}  // namespace
}  // namespace vindara

extern "C" {

static void vindara_clipboard_image_finalize(GObject* object) {
    std::unique_ptr<vindara::ClipboardImage> owned(
        reinterpret_cast<VindaraClipboardImage*>(object)->image);
    G_OBJECT_CLASS(vindara_clipboard_image_parent_class)->finalize(object);
}

static void vindara_clipboard_image_class_init(VindaraClipboardImageClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = vindara_clipboard_image_finalize;
    GdkContentProviderClass* provider = GDK_CONTENT_PROVIDER_CLASS(klass);
    provider->ref_formats = vindara::clipboard_image_formats;
    provider->write_mime_type_async = vindara::clipboard_image_write;
    provider->write_mime_type_finish = vindara::clipboard_image_write_finish;
}

static void vindara_clipboard_image_init(VindaraClipboardImage* self) {
    self->image = std::make_unique<vindara::ClipboardImage>().release();
}

}  // extern "C"

namespace vindara {

std::vector<ClipboardRepresentation> clipboard_image_representations(const RgbaImage& image) {
    std::vector<ClipboardRepresentation> representations;
    if (auto png = encode_capture_image(image, ImageFormat::Png))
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
    if (!gdk_display_get_default()) return false;
    std::optional<ImageBytes> png = encode_capture_image(image, ImageFormat::Png);
    return png && copy_png_to_clipboard(*png);
}

bool copy_png_to_clipboard(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < sizeof kSignature ||
        !std::equal(std::begin(kSignature), std::end(kSignature), png.begin()))
        return false;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    auto content = GObjectPtr<GdkContentProvider>::adopt(
        GDK_CONTENT_PROVIDER(g_object_new(vindara_clipboard_image_get_type(), nullptr)));
    reinterpret_cast<VindaraClipboardImage*>(content.get())
        ->image->png.reset(g_bytes_new(png.data(), png.size()));
    return gdk_clipboard_set_content(gdk_display_get_clipboard(display), content.get());
}

}  // namespace vindara
