#pragma once
// What happens to a captured image once it is in memory: encoding it as PNG,
// JPEG or TIFF, saving it under a name made from the capture time, copying it
// into a cairo surface for drawing (and back), and putting it on the clipboard.
//
// The encoders and the saving run on any thread; the cairo copies and the
// clipboard belong to the GTK main thread.

#include <cairo.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utilities/result.h"
#include "utilities/rgba_image.h"

namespace vindara {

using ImageBytes = std::vector<std::uint8_t>;

inline constexpr int kJpegQuality = 82;

// The formats a capture is saved or uploaded in.
enum class ImageFormat : std::uint8_t { Png, Jpeg };

// ---- Decoding ----------------------------------------------------------------

// A PNG held in memory, as straight RGBA; none when it does not decode or
// when its pixels would take more than `max_decoded_bytes`.
std::optional<RgbaImage> decode_png(std::span<const std::uint8_t> bytes,
                                    std::size_t max_decoded_bytes = SIZE_MAX);

// ---- Encoding ----------------------------------------------------------------

// PNG, or JPEG of the image flattened onto white. None when the encoder
// rejects the image (empty, too large for the format, or a pixel buffer that
// does not match the size); callers report "error.encode".
std::optional<ImageBytes> encode_capture_image(const RgbaImage& image, ImageFormat format);

// RGBA, 8 bits, not interlaced, adaptive per-row filters, only IHDR, IDAT and
// IEND. Large images are deflated in bands of rows on several threads; the
// bytes do not depend on the number of threads.
std::optional<ImageBytes> encode_png(const RgbaImage& image);

// Baseline JFIF at quality 82 with every component sampled 1x1, after
// flattening onto white.
std::optional<ImageBytes> encode_jpeg(const RgbaImage& image);

// 8-bit RGBA with unassociated alpha, for clipboard readers that want TIFF.
std::optional<ImageBytes> encode_tiff(const RgbaImage& image);

// The image composited over opaque white. The arithmetic is single precision
// in a fixed order so that every build gives the same bytes.
RgbaImage flatten_onto_white(const RgbaImage& image);

// ---- Cairo ---------------------------------------------------------------------

struct CairoSurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

struct CairoContextDeleter {
    void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using CairoContextPtr = std::unique_ptr<cairo_t, CairoContextDeleter>;

// A new ARGB32 surface holding the image, premultiplied as cairo expects;
// opaque pixels keep their exact bytes. Ends the process when cairo cannot
// create the surface.
CairoSurfacePtr image_to_cairo_surface(const RgbaImage& image);

// The way back for an ARGB32 or RGB24 image surface: straight alpha again.
// None for any other kind of surface.
std::optional<RgbaImage> cairo_surface_to_image(cairo_surface_t* surface);

// ---- Saving --------------------------------------------------------------------

struct SaveRequest {
    std::filesystem::path folder;
    ImageFormat format = ImageFormat::Png;  // picks the extension
};

// "Vindara 2024-03-05 at 09.07.03.png" for the local time `unix_seconds` +
// `utc_offset_seconds`; "jpg" for JPEG.
std::string capture_file_name(std::int64_t unix_seconds, std::int64_t utc_offset_seconds,
                              ImageFormat format);

// Writes `bytes` into a new file of the request's folder (created with its
// missing ancestors; a relative folder lies in the home folder) named after
// `captured_at` in local time, adding " (2)", " (3)", ... when the name is
// taken. The file is written and flushed to disk before it takes its name, and
// no existing file is ever replaced. Returns the full path, or the system's
// error text ("Not a directory (os error 20)"); a failed save leaves nothing.
Result<std::filesystem::path> save_capture_file(const SaveRequest& request,
                                                std::span<const std::uint8_t> bytes,
                                                std::chrono::system_clock::time_point captured_at);

// Called between the pieces of a save's write with the bytes written so far
// and the total; null (the default) for none. Tests stop a save half way
// through with it.
using CaptureWriteHook = void (*)(std::size_t written, std::size_t total);
void set_capture_write_hook(CaptureWriteHook hook);

// "Vindara" in XDG_PICTURES_DIR when that is set (even empty), else in the
// home folder's "Pictures"; a relative XDG_PICTURES_DIR lies in the home
// folder. Not created here.
std::filesystem::path default_save_directory();

// ---- Clipboard -----------------------------------------------------------------

struct ClipboardRepresentation {
    std::string mime_type;
    ImageBytes bytes;
};

// "image/png" then "image/tiff"; a format whose encoding fails is left out.
std::vector<ClipboardRepresentation> clipboard_image_representations(const RgbaImage& image);

// Offers the representations, in order, on the default display's clipboard.
// False for an empty list, without a display, or when GDK refuses.
bool set_clipboard_contents(const std::vector<ClipboardRepresentation>& representations);

// Offers the image as "image/png" then "image/tiff". Only the PNG is made
// now; the TIFF is made from it when a reader first asks. The clipboard
// holds its own bytes: nothing of the caller's stays referenced. False
// without a display or when the image cannot be encoded.
bool copy_image_to_clipboard(const RgbaImage& image);
// The same for an image already encoded as PNG (copy last keeps its capture
// that way): those bytes are offered as they are, never decoded and encoded
// again. False without a display or for bytes that are not a PNG.
bool copy_png_to_clipboard(std::span<const std::uint8_t> png);

}  // namespace vindara
