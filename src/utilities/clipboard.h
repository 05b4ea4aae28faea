#pragma once
// Putting an image on the clipboard, from the GTK main thread.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "utilities/image_encoding.h"
#include "utilities/rgba_image.h"

namespace vindara {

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
