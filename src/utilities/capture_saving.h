#pragma once
// Saving an encoded capture under a name made from the capture time; any
// thread may save.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "utilities/image_encoding.h"
#include "utilities/result.h"

namespace vindara {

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

}  // namespace vindara
