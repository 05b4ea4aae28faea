// JPEG and TIFF encoding and the flattening onto white. This file is built
// with -ffp-contract=off: the flattening formula must not be fused into FMA
// instructions, or some pixels would come out one step different.

#include "utilities/image_encoding.h"

#include "utilities/glib_ptr.h"
#include "utilities/png_encoding.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <csetjmp>
#include <jpeglib.h>
#include <tiffio.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vindara {

namespace {

// ---- Flattening ----------------------------------------------------------------

// Each step is a separate single-precision operation, in this order, so the
// results are reproducible (c = 0, a = 254 gives 0, not 1).
std::uint8_t flatten_colour(std::uint8_t c, std::uint8_t a) {
    if (a == 0) return 255;
    if (a == 255) return c;
    const float alpha = static_cast<float>(a) / 255.0f;
    const float colour = static_cast<float>(c) / 255.0f;
    const float alpha_out = (1.0f + alpha) - 1.0f * alpha;
    const float mixed = colour * alpha + (1.0f * 1.0f) * (1.0f - alpha);
    const float value = 255.0f * (mixed / alpha_out);
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value), 0, 255));
}

std::uint8_t flatten_alpha(std::uint8_t a) {
    const float alpha = static_cast<float>(a) / 255.0f;
    const float alpha_out = (1.0f + alpha) - 1.0f * alpha;
    return static_cast<std::uint8_t>(std::clamp(static_cast<int>(255.0f * alpha_out), 0, 255));
}

// The result depends only on (colour, alpha), so whole images go through a
// table built once from the formula above.
struct FlattenTables {
    std::array<std::uint8_t, 256 * 256> colour;  // [alpha * 256 + colour]
    std::array<std::uint8_t, 256> alpha;

    FlattenTables() {
        for (int a = 0; a < 256; ++a) {
            alpha[a] = flatten_alpha(static_cast<std::uint8_t>(a));
            for (int c = 0; c < 256; ++c)
                colour[a * 256 + c] =
                    flatten_colour(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(a));
        }
    }
};

const FlattenTables& flatten_tables() {
    static const FlattenTables tables;
    return tables;
}

bool row_is_opaque(const std::uint8_t* row, std::uint32_t width) {
    std::uint32_t all = 0xffffffffu;
    for (std::uint32_t x = 0; x < width; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, row + 4 * static_cast<std::size_t>(x), 4);
        all &= pixel;
    }
    // Byte 3 of every pixel is alpha, whatever the machine's byte order.
    std::uint8_t alpha;
    std::memcpy(&alpha, reinterpret_cast<const std::uint8_t*>(&all) + 3, 1);
    return alpha == 255;
}

bool pixel_buffer_matches(const RgbaImage& image) {
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    if (width != 0 && height > std::numeric_limits<std::size_t>::max() / 4 / width) return false;
    return image.pixels.size() == width * height * 4;
}

// ---- JPEG ------------------------------------------------------------------------

struct JpegErrorTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrorTrap*>(info->err)->jump, 1);
}

void jpeg_stay_quiet(j_common_ptr) {}

// Filled by libjpeg's memory destination; lives in the caller's frame so it
// keeps its value across the error jump. It starts with a buffer big enough
// for a typical screenshot: growing one doubles and copies it, and every
// fresh block of memory costs page faults.
struct JpegOutput {
    explicit JpegOutput(std::size_t expected)
        : initial(static_cast<unsigned char*>(std::malloc(expected))),
          data(initial.get()),
          size(initial ? expected : 0) {}
    ~JpegOutput() {
        // libjpeg frees the buffers it grew into except the last one, and
        // never the one it was given.
        if (data != initial.get()) std::free(data);
    }
    JpegOutput(const JpegOutput&) = delete;
    JpegOutput& operator=(const JpegOutput&) = delete;

    CPtr<unsigned char> initial;
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

constexpr int kJpegBatchRows = 16;

// Only trivially destructible objects live in this frame after setjmp, so the
// jump back on a libjpeg error skips nothing that needs cleaning up.
bool compress_jpeg(const RgbaImage& image, JpegOutput& output, std::uint8_t* batch) {
    jpeg_compress_struct info;
    JpegErrorTrap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jpeg_fail;
    trap.manager.output_message = jpeg_stay_quiet;
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &output.data, &output.size);
    info.image_width = image.width;
    info.image_height = image.height;
    // The alpha byte rides along as padding, so opaque rows go to libjpeg
    // straight from the image without a copy.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kJpegQuality, TRUE);
    for (int i = 0; i < info.num_components; ++i) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);

    const FlattenTables& tables = flatten_tables();
    const std::size_t row_bytes = image.stride();
    JSAMPROW rows[kJpegBatchRows];
    while (info.next_scanline < info.image_height) {
        const JDIMENSION first = info.next_scanline;
        const JDIMENSION count =
            std::min<JDIMENSION>(kJpegBatchRows, info.image_height - info.next_scanline);
        for (JDIMENSION r = 0; r < count; ++r) {
            const std::uint8_t* in = image.pixel(0, first + r);
            if (row_is_opaque(in, image.width)) {
                // libjpeg only reads its input rows.
                rows[r] = const_cast<std::uint8_t*>(in);
                continue;
            }
            std::uint8_t* out = batch + r * row_bytes;
            rows[r] = out;
            for (std::uint32_t x = 0; x < image.width; ++x, in += 4, out += 4) {
                const std::uint8_t* column = tables.colour.data() + in[3] * 256;
                out[0] = column[in[0]];
                out[1] = column[in[1]];
                out[2] = column[in[2]];
            }
        }
        jpeg_write_scanlines(&info, rows, count);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// ---- TIFF --------------------------------------------------------------------

// A growable in-memory file for libtiff, which seeks back to patch offsets.
struct MemoryFile {
    ImageBytes data;
    std::size_t position = 0;
};

tmsize_t memory_read(thandle_t, void*, tmsize_t) {
    return 0;
}

tmsize_t memory_write(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    const auto count = static_cast<std::size_t>(size);
    if (file->data.size() < file->position + count) file->data.resize(file->position + count);
    std::memcpy(file->data.data() + file->position, buffer, count);
    file->position += count;
    return size;
}

toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = file->position;
    if (whence == SEEK_END) base = file->data.size();
    file->position = static_cast<std::size_t>(base + offset);
    return file->position;
}

int memory_close(thandle_t) {
    return 0;
}

toff_t memory_size(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->data.size();
}

int tiff_stay_quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffOptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffDeleter {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

}  // namespace

RgbaImage flatten_onto_white(const RgbaImage& image) {
    RgbaImage result(image.width, image.height);
    if (!pixel_buffer_matches(image)) return result;
    const FlattenTables& tables = flatten_tables();
    const std::uint8_t* in = image.pixels.data();
    std::uint8_t* out = result.pixels.data();
    for (std::size_t i = 0, n = image.pixels.size(); i < n; i += 4) {
        const std::uint8_t* column = tables.colour.data() + in[i + 3] * 256;
        out[i] = column[in[i]];
        out[i + 1] = column[in[i + 1]];
        out[i + 2] = column[in[i + 2]];
        out[i + 3] = tables.alpha[in[i + 3]];
    }
    return result;
}

std::optional<ImageBytes> encode_jpeg(const RgbaImage& image) {
    if (image.empty() || !pixel_buffer_matches(image)) return std::nullopt;
    // libjpeg's own limit; checking first keeps the batch buffer reasonable.
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) return std::nullopt;
    std::vector<std::uint8_t> batch(image.stride() * kJpegBatchRows);
    // Quality 82 without subsampling takes about 0.2 bytes per pixel on
    // screen content.
    JpegOutput output(
        std::max<std::size_t>(std::size_t{image.width} * image.height / 4, 64 * 1024));
    if (!compress_jpeg(image, output, batch.data())) return std::nullopt;
    return ImageBytes(output.data, output.data + output.size);
}

std::optional<ImageBytes> encode_tiff(const RgbaImage& image) {
    if (image.empty() || !pixel_buffer_matches(image)) return std::nullopt;
    // Classic TIFF addresses 4 GiB; leave room for the directory.
    if (image.pixels.size() > (std::uint64_t{1} << 32) - (1 << 20)) return std::nullopt;

    MemoryFile file;
    {
        std::unique_ptr<TIFFOpenOptions, TiffOptionsDeleter> options(TIFFOpenOptionsAlloc());
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_stay_quiet, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_stay_quiet, nullptr);
        std::unique_ptr<TIFF, TiffDeleter> tiff(
            TIFFClientOpenExt("clipboard.tiff", "w", &file, memory_read, memory_write, memory_seek,
                              memory_close, memory_size, nullptr, nullptr, options.get()));
        if (!tiff) return std::nullopt;
        TIFF* t = tiff.get();
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, image.width) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, image.height) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 4) &&
                  TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(t, TIFFTAG_ZIPQUALITY, 1);
        if (!ok) return std::nullopt;
        const std::uint32_t rows_per_strip = TIFFDefaultStripSize(t, 0);
        if (!TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip)) return std::nullopt;

        // libtiff may scribble on the buffer it encodes, so each strip is a copy.
        const std::size_t row_bytes = image.stride();
        std::vector<std::uint8_t> strip(row_bytes * rows_per_strip);
        tstrip_t index = 0;
        for (std::uint32_t y = 0; y < image.height; y += rows_per_strip, ++index) {
            const std::uint32_t rows = std::min(rows_per_strip, image.height - y);
            const std::size_t size = row_bytes * rows;
            std::memcpy(strip.data(), image.pixel(0, y), size);
            if (TIFFWriteEncodedStrip(t, index, strip.data(), static_cast<tmsize_t>(size)) < 0)
                return std::nullopt;
        }
        if (!TIFFWriteDirectory(t)) return std::nullopt;
    }
    return std::move(file.data);
}

std::optional<ImageBytes> encode_capture_image(const RgbaImage& image, ImageFormat format) {
    return format == ImageFormat::Jpeg ? encode_jpeg(image) : encode_png(image);
}

}  // namespace vindara
