/*
 * Writes crash reports from a panic hook and uploads them on a later start. The panic path
 * (report_panic, capture_stack, write_crash_report, store_report) uses only fixed buffers and raw
 * system calls: ReportWriter builds one JSON object in a static buffer, which is written to a
 * temporary file, renamed to a time-ordered name, and then the folder is pruned. Whatever needs
 * the heap (the reporter, its OS name, the loaded unwinder) is made earlier by crash_reporter()
 * and install_crash_reporting(). upload_crash_reports later lists the files in name order, posts
 * the oldest through send_http_request, and deletes the ones the service accepted or that cannot
 * be parsed.
 */
#include "telemetry/crash_reports.h"

#include <execinfo.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <nlohmann/json.hpp>

#include "telemetry/analytics_client.h"
#include "telemetry/http_request.h"
#include "telemetry/installation_id.h"
#include "utilities/json.h"
#include "utilities/state_file.h"
#include "utilities/thread.h"
#include "utilities/version.h"

namespace vindara {
namespace {

#if defined(__x86_64__)
// Sent as the report's "arch" field, picked at compile time for the build's target.
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Far above any report the agent writes (about 5 KiB).
constexpr std::uint64_t kCrashReportFileLimit = 1u << 20;
// Cap for reading /etc/os-release when the reporter is made.
constexpr std::uint64_t kOsReleaseLimit = 64u << 10;
// A folder flooded with reports is pruned a bounded amount per panic.
constexpr int kMaxPrunedPerReport = 64;
// Sizes both the backtrace() address array and the FrameModule array, so at most this many frames
// appear in a report.
constexpr int kMaxBacktraceFrames = 64;

// ---- the panic path: no heap, no locks, async-signal-safe calls only ----

char report_buffer[64 * 1024];
// Set while a report is being written; write_crash_report drops any report that starts during that
// time, whether on another thread or nested in the same one.
std::atomic_flag report_busy = ATOMIC_FLAG_INIT;
// Gives each report in this process its own name suffix within the same millisecond; fetch_add on
// an atomic needs no lock.
std::atomic<unsigned> report_sequence{0};

// Length of the valid UTF-8 sequence at the start of `text`, 0 when broken.
std::size_t utf8_sequence_length(const unsigned char* text, std::size_t size) noexcept {
    // Callers always pass size of at least 1, so reading text[0] is in bounds.
    const unsigned char lead = text[0];
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // Tighter second-byte ranges reject overlong forms after E0 and F0, surrogates after ED,
        // and code points above U+10FFFF after F4.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text counts as broken, so escaped() writes U+FFFD for
    // its lead byte and moves on one byte.
    if (size < length) return 0;
    if (text[1] < low || text[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((text[i] & 0xC0) != 0x80) return 0;
    return length;
}

// The limits escaped() applies to one value: characters (each UTF-8 sequence or replaced byte
// counts as one) and lines.
struct TextCut {
    std::size_t max_chars = SIZE_MAX;
    std::size_t max_lines = SIZE_MAX;
    bool one_line = false;  // carriage returns and line feeds become blanks
};

// Appends into a caller-owned fixed buffer and never allocates. size_ never exceeds capacity_, so
// capacity_ - size_ cannot wrap.
class ReportWriter {
  public:
    ReportWriter(char* data, std::size_t capacity) : data_(data), capacity_(capacity) {}

    // All or nothing: text that does not fit whole is not written at all, and false is returned.
    bool raw(std::string_view text) noexcept {
        if (text.size() > capacity_ - size_) return false;
        std::memcpy(data_ + size_, text.data(), text.size());
        size_ += text.size();
        return true;
    }

    // Standard JSON escaping (as the JSON library writes it), broken UTF-8
    // as U+FFFD. Stops at the cut, or before leaving fewer than `reserve`
    // bytes free.
    void escaped(std::string_view text, const TextCut& cut, std::size_t reserve) noexcept {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        // lines starts at 1, so with max_lines 50 the 50th newline makes 51 and stops the loop
        // before that newline is written. The output then holds 50 lines, the last without a
        // newline.
        std::size_t chars = 0, lines = 1;
        for (std::size_t i = 0; i < text.size() && chars < cut.max_chars;) {
            char piece[8];
            std::size_t piece_size = 0;
            std::size_t length = utf8_sequence_length(bytes + i, text.size() - i);
            unsigned char c = bytes[i];
            if (length == 0) {
                std::memcpy(piece, "\xEF\xBF\xBD", 3);
                piece_size = 3;
                length = 1;
            } else if (length > 1) {
                std::memcpy(piece, bytes + i, length);
                piece_size = length;
            } else {
                // Line limits apply only to multi-line values; in one-line mode newlines become
                // blanks and are never counted.
                if (c == '\n' && !cut.one_line && ++lines > cut.max_lines) break;
                if (cut.one_line && (c == '\n' || c == '\r')) c = ' ';
                // The escaped form of a single ASCII byte; its length comes back from
                // json_escape_byte and fits in piece.
                piece_size = json_escape_byte(c, piece);
            }
            // Stops before a piece that would eat into the room kept for the fields that follow,
            // so a long value is cut instead of leaving later fields unwritten.
            if (piece_size + reserve > capacity_ - size_) break;
            std::memcpy(data_ + size_, piece, piece_size);
            size_ += piece_size;
            i += length;
            ++chars;
        }
    }

    // Writes ,"key":"value" (no leading comma when first). Only the raw writes can fail; the
    // escaped value is cut to fit instead.
    bool field(std::string_view key, std::string_view value, const TextCut& cut,
               std::size_t reserve, bool first = false) noexcept {
        if (!raw(first ? "\"" : ",\"") || !raw(key) || !raw("\":\"")) return false;
        escaped(value, cut, reserve);
        return raw("\"");
    }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

  private:
    char* data_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

// Zero-padded decimal of at least `width` digits; returns the length.
std::size_t format_decimal(std::uint64_t value, std::size_t width, char* out) noexcept {
    char reversed[24];
    std::size_t count = 0;
    do {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width) reversed[count++] = '0';
    for (std::size_t i = 0; i < count; ++i) out[i] = reversed[count - 1 - i];
    return count;
}

// Lowercase hex with a 0x prefix and no padding; 0 gives "0x0". Returns the length, without a NUL.
std::size_t format_hex(std::uintptr_t value, char* out) noexcept {
    static constexpr char kHex[] = "0123456789abcdef";
    char reversed[24];
    std::size_t count = 0;
    do {
        reversed[count++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out[0] = '0';
    out[1] = 'x';
    for (std::size_t i = 0; i < count; ++i) out[2 + i] = reversed[count - 1 - i];
    return count + 2;
}

// Loops because write() may write only part of the data, and retries after a signal interrupts it.
bool write_all(int fd, const char* data, std::size_t size) noexcept {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// mkdir -p with private new folders; the reports folder itself is made
// private even when an older run left it open to others. A link in place of
// the folder is not followed: reports are written, pruned and uploaded from
// the agent's own folder only.
int open_reports_folder(const char* dir) noexcept {
    char path[PATH_MAX];
    const std::size_t length = std::strlen(dir);
    if (length == 0 || length >= sizeof path) return -1;
    std::memcpy(path, dir, length + 1);
    // Starting at 1 keeps a leading '/' from becoming an empty path. For "/a/b" this runs
    // mkdir("/a"), then mkdir("/a/b") below; errors such as an existing folder are ignored, and
    // open() decides.
    for (std::size_t i = 1; i < length; ++i) {
        if (path[i] != '/') continue;
        path[i] = '\0';
        ::mkdir(path, 0700);
        path[i] = '/';
    }
    ::mkdir(path, 0700);
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat info {};
    // Tightened only when this user owns the folder and group or other bits are set.
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::fchmod(fd, 0700);
    return fd;
}

// Fixed head of a getdents64 record; d_reclen is the full record size, used to step to the next
// one, and d_name is NUL-terminated.
struct linux_dirent64_head {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Calls `visit(name)` for each entry of the open folder, from its start.
template <typename Visit>
void for_each_entry(int dir_fd, Visit visit) noexcept {
    // Rewinding lets prune_reports scan the same descriptor several times and see every entry each
    // time.
    if (::lseek(dir_fd, 0, SEEK_SET) < 0) return;
    alignas(8) char buffer[8192];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, dir_fd, buffer, sizeof buffer);
        if (read <= 0) return;
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const linux_dirent64_head*>(buffer + offset);
            // "." and ".." are visited too; has_json_extension rejects both.
            visit(std::string_view(entry->d_name));
            offset += entry->d_reclen;
        }
    }
}

// Deletes the oldest reports (smallest names) until at most ten remain.
void prune_reports(int dir_fd) noexcept {
    // Counts every ".json" name in the folder; "*.json.tmp" files do not count.
    std::size_t count = 0;
    for_each_entry(dir_fd, [&](std::string_view name) {
        if (has_json_extension(name)) ++count;
    });
    // Each pass rescans the whole folder for the smallest name. With 75 reports the cap stops it
    // at 64 deletions, leaving 11 for the next report to prune.
    for (int pruned = 0; count > kMaxStoredCrashReports && pruned < kMaxPrunedPerReport;
         ++pruned) {
        char oldest[256] = {};
        bool found = false;
        for_each_entry(dir_fd, [&](std::string_view name) {
            // Names too long for the buffer are skipped, so they are never deleted here.
            if (!has_json_extension(name) || name.size() >= sizeof oldest) return;
            if (!found || name < std::string_view(oldest)) {
                std::memcpy(oldest, name.data(), name.size());
                oldest[name.size()] = '\0';
                found = true;
            }
        });
        // A failed unlink ends pruning instead of finding the same name again in the next pass.
        if (!found || ::unlinkat(dir_fd, oldest, 0) != 0) return;
        --count;
    }
}

// "crash-<ms, 13 digits>-<sequence, 4 digits>.json"
std::size_t format_report_name(std::uint64_t milliseconds, unsigned sequence,
                               char* out) noexcept {
    std::size_t size = 0;
    std::memcpy(out, "crash-", 6);
    size += 6;
    size += format_decimal(milliseconds, 13, out + size);
    out[size++] = '-';
    size += format_decimal(sequence, 4, out + size);
    std::memcpy(out + size, ".json", 6);
    return size + 5;
}

// exists is true only when the kernel refused because the target name is taken, which tells the
// caller to try another name.
bool rename_without_replacing(int dir_fd, const char* from, const char* to, bool& exists) noexcept {
    exists = false;
    if (::syscall(SYS_renameat2, dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        exists = true;
        return false;
    }
    // When the kernel or filesystem lacks RENAME_NOREPLACE, it falls back to a plain renameat, and
    // exists stays false, so the caller does not retry.
    if (errno != ENOSYS && errno != EINVAL) return false;
    return ::renameat(dir_fd, from, dir_fd, to) == 0;
}

void store_report(const char* dir, const char* bytes, std::size_t size) noexcept {
    const int dir_fd = open_reports_folder(dir);
    if (dir_fd < 0) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A clock before the epoch gives 0 instead of wrapping the unsigned value.
    const std::uint64_t milliseconds =
        now.tv_sec < 0 ? 0
                       : static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    char name[64];
    // Room for the name (29 bytes plus NUL) and ".tmp".
    char temporary[72];
    format_report_name(milliseconds, report_sequence.fetch_add(1), name);
    std::strcpy(temporary, name);
    std::strcat(temporary, ".tmp");
    ::unlinkat(dir_fd, temporary, 0);
    const int fd = ::openat(dir_fd, temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                            0600);
    if (fd >= 0) {
        // fsync before the rename, so a file under a ".json" name always holds the whole report.
        const bool written = write_all(fd, bytes, size) && ::fsync(fd) == 0;
        ::close(fd);
        bool placed = false;
        // Another process may have written a report in the same millisecond.
        for (int attempt = 0; written && !placed && attempt < 8; ++attempt) {
            bool exists = false;
            placed = rename_without_replacing(dir_fd, temporary, name, exists);
            // Any failure other than a taken name ends the attempts; only a collision gets a new
            // sequence number.
            if (!exists) break;
            format_report_name(milliseconds, report_sequence.fetch_add(1), name);
        }
        if (!placed) ::unlinkat(dir_fd, temporary, 0);
    }
    // Pruning runs even when this report could not be written.
    prune_reports(dir_fd);
    ::close(dir_fd);
}

// One backtrace frame: its address and, once found in /proc/self/maps, the file offset and the
// module's base name, cut to 63 bytes.
struct FrameModule {
    std::uintptr_t address = 0;
    std::uintptr_t offset = 0;
    char module[64] = {};
    bool found = false;
};

// Accepts only lowercase digits, as /proc/self/maps writes them. It consumes the digits it read
// and fails when there are none; more than the value's width in digits would shift the high ones
// out.
bool parse_hex(std::string_view& text, std::uintptr_t& value) noexcept {
    value = 0;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else break;
        value = (value << 4) | static_cast<std::uintptr_t>(digit);
    }
    if (i == 0) return false;
    text.remove_prefix(i);
    return true;
}

// Skips leading blanks and returns the text up to the next blank, leaving text at that blank; it
// returns an empty view at the end.
std::string_view next_token(std::string_view& text) noexcept {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const std::size_t end = std::min(text.find(' '), text.size());
    std::string_view token = text.substr(0, end);
    text.remove_prefix(end);
    return token;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
void match_maps_line(std::string_view line, FrameModule* frames, int count) noexcept {
    std::uintptr_t start = 0, end = 0, file_offset = 0;
    // The range must be written as "start-end"; any other line is ignored.
    if (!parse_hex(line, start) || line.empty() || line.front() != '-') return;
    line.remove_prefix(1);
    if (!parse_hex(line, end)) return;
    next_token(line);  // permissions
    std::string_view offset_text = next_token(line);
    if (!parse_hex(offset_text, file_offset)) return;
    next_token(line);  // device
    next_token(line);  // inode
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    // The file's name only: a full path may name the user's home folder.
    std::string_view module = line.substr(std::min(line.rfind('/') + 1, line.size()));
    for (int i = 0; i < count; ++i) {
        FrameModule& frame = frames[i];
        if (frame.found || frame.address < start || frame.address >= end || module.empty())
            continue;
        frame.found = true;
        // Example: mapping start 0x1000, file offset 0x2000, address 0x1500 gives offset 0x2500
        // within the file.
        frame.offset = frame.address - start + file_offset;
        const std::size_t size = std::min(module.size(), sizeof frame.module - 1);
        std::memcpy(frame.module, module.data(), size);
        frame.module[size] = '\0';
    }
}

// Reads the maps file in raw chunks and rebuilds lines in a fixed buffer; a line is matched only
// once its '\n' arrives.
void locate_frames(FrameModule* frames, int count) noexcept {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char chunk[4096];
    char line[512];
    std::size_t line_size = 0;
    bool overlong = false;
    for (;;) {
        const ssize_t read = ::read(fd, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) break;
        for (ssize_t i = 0; i < read; ++i) {
            if (chunk[i] == '\n') {
                if (!overlong) match_maps_line(std::string_view(line, line_size), frames, count);
                line_size = 0;
                overlong = false;
            } else if (line_size < sizeof line) {
                line[line_size++] = chunk[i];
            } else {
                // A line longer than 512 bytes is skipped whole rather than parsed from a cut
                // copy.
                overlong = true;
            }
        }
    }
    ::close(fd);
}

// "#0 0x7f3a12345678 libexample.so+0x1a2b" per frame: module offsets, which
// a developer turns into source lines with the matching debug symbols.
std::size_t capture_stack(char* out, std::size_t capacity) noexcept {
    // Both arrays live on the stack; backtrace() does not allocate here because the reporter's
    // constructor already called it once.
    void* addresses[kMaxBacktraceFrames];
    const int count = ::backtrace(addresses, kMaxBacktraceFrames);
    FrameModule frames[kMaxBacktraceFrames];
    for (int i = 0; i < count; ++i)
        frames[i].address = reinterpret_cast<std::uintptr_t>(addresses[i]);
    locate_frames(frames, count);
    ReportWriter text(out, capacity);
    for (int i = 0; i < count; ++i) {
        // The longest line ("#63 ", two 18-byte hex numbers, a 63-byte module name and separators)
        // stays under 160 bytes.
        char line[160];
        std::size_t size = 0;
        line[size++] = '#';
        size += format_decimal(static_cast<std::uint64_t>(i), 1, line + size);
        line[size++] = ' ';
        size += format_hex(frames[i].address, line + size);
        if (frames[i].found) {
            line[size++] = ' ';
            const std::size_t module_size = std::strlen(frames[i].module);
            std::memcpy(line + size, frames[i].module, module_size);
            size += module_size;
            line[size++] = '+';
            size += format_hex(frames[i].offset, line + size);
        }
        line[size++] = '\n';
        // Stops at the first line that does not fit whole, so the text only ever holds complete
        // frames.
        if (!text.raw(std::string_view(line, size))) break;
    }
    return text.size();
}

// Adapter with the signature set_crash_hook expects; it routes to the process's one reporter.
void panic_hook(const PanicInfo& info) {
    report_panic(crash_reporter(), info);
}

}  // namespace

// Examples: "a.json" is true; ".json" is false (dot first); "x.json.tmp" is false.
bool has_json_extension(std::string_view name) noexcept {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "json";
}

std::filesystem::path crash_reports_dir() {
    return agent_state_dir() / "crash-reports";
}

CrashReporter::CrashReporter(std::filesystem::path reports_dir_, std::string api_base_url_)
    : reports_dir(std::move(reports_dir_)),
      api_base_url(std::move(api_base_url_)),
      os_version(os_pretty_name()) {
    // The first backtrace() loads the unwinder, which allocates: do it now.
    void* frames[4];
    (void)::backtrace(frames, 4);
}

CrashReporter& crash_reporter() {
    // A function-local static, made once even under concurrent first calls. Its constructor
    // allocates, so it must run before any panic; install_crash_reporting sees to that.
    static CrashReporter reporter(crash_reports_dir(), settings_api_base_url(shared_settings()));
    return reporter;
}

void install_crash_reporting() {
    CrashReporter& reporter = crash_reporter();
    // Reporting stays off when the setting is absent.
    reporter.enabled.store(settings_get_bool(shared_settings(), "sendAnalytics", false));
    set_crash_hook(panic_hook);
}

void report_panic(CrashReporter& reporter, const PanicInfo& info) {
    // Checked before capturing the stack, so a disabled reporter does no work in the panic path.
    if (!reporter.enabled.load()) return;
    // 8 KiB on the caller's stack; frames that do not fit are left out by capture_stack.
    char stack[8192];
    const std::size_t stack_size = capture_stack(stack, sizeof stack);
    write_crash_report(reporter, "panic", kPanicExceptionName, info.message,
                       std::string_view(stack, stack_size), spawned_thread_name());
}

void write_crash_report(const CrashReporter& reporter, std::string_view kind,
                        std::string_view exception, std::string_view reason,
                        std::string_view stack, std::string_view thread) {
    if (!reporter.enabled.load()) return;
    // Returns with the flag already set by another call; only the caller that set it clears it at
    // the end.
    if (report_busy.test_and_set()) return;
    // Room kept for the fields after each one: the longest reason (500
    // characters of up to six bytes escaped) and thread name (200), keys and
    // braces.
    constexpr std::size_t kAfterStack = kCrashThreadChars * 6 + 64;
    constexpr std::size_t kAfterReason = kAfterStack + 1024;
    constexpr std::size_t kAfterHeader = kAfterReason + kCrashReasonChars * 6;
    const TextCut whole;
    ReportWriter json(report_buffer, sizeof report_buffer);
    // Keys go in byte order, matching the sorted order the uploader's JSON object writes back. ok
    // is false only when a key or quote fails to fit, and then nothing is stored.
    bool ok = json.raw("{") && json.field("appVersion", kVersion, whole, kAfterHeader, true) &&
              json.field("arch", kArch, whole, kAfterHeader) &&
              json.field("exception", exception, whole, kAfterHeader) &&
              json.field("kind", kind, whole, kAfterHeader) &&
              json.field("osVersion", reporter.os_version, whole, kAfterHeader) &&
              json.field("platform", "linux", whole, kAfterHeader) &&
              json.field("reason", reason, TextCut{kCrashReasonChars, SIZE_MAX, true},
                         kAfterReason) &&
              json.field("stack", stack, TextCut{SIZE_MAX, kCrashStackLines, false},
                         kAfterStack) &&
              json.field("thread", thread, TextCut{kCrashThreadChars, SIZE_MAX, true}, 2) &&
              json.raw("}");
    if (ok) store_report(reporter.reports_dir.c_str(), json.data(), json.size());
    report_busy.clear();
}

std::vector<std::filesystem::path> list_crash_reports(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> reports;
    std::error_code error;
    // A link in place of the folder points at files that are not reports:
    // they are neither uploaded nor deleted.
    const auto folder = std::filesystem::symlink_status(dir, error);
    if (std::filesystem::is_symlink(folder)) {
        // first_report_of decides whether this message is printed; the folder is left alone either
        // way.
        if (first_report_of(dir, StateFileError::Link))
            std::fprintf(stderr,
                         "Vindara: the crash reports folder %s is a symbolic link; it is left "
                         "as it is\n",
                         dir.c_str());
        return reports;
    }
    if (!std::filesystem::is_directory(folder)) return reports;
    std::filesystem::directory_iterator entries(dir, error);
    if (error) return reports;
    // An iteration error ends the listing and keeps what was found so far.
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        // Only the reports the agent wrote, never what a link points at.
        std::error_code kind_error;
        if (has_json_extension(name) && it->is_regular_file(kind_error) &&
            !it->is_symlink(kind_error))
            reports.push_back(it->path());
    }
    // Byte order of the names, which the report name format makes oldest first.
    std::sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
        return a.filename().native() < b.filename().native();
    });
    return reports;
}

std::size_t upload_crash_reports(const CrashReporter& reporter, const AppSettings& settings,
                                 std::chrono::milliseconds timeout) {
    if (!reporter.enabled.load() || reporter.api_base_url.empty()) return 0;
    const std::string installation_id = installation_id_from_settings(settings);
    auto reports = list_crash_reports(reporter.reports_dir);
    // Only the five oldest per call; newer ones wait for a later start.
    if (reports.size() > kCrashReportsPerUpload) reports.resize(kCrashReportsPerUpload);
    std::size_t accepted = 0;
    for (const auto& path : reports) {
        std::error_code ignored;
        // Links are refused, so a link put in place of a report is never read.
        auto text = read_state_file(path, kCrashReportFileLimit, StateFileLinks::Refuse);
        if (!text) {
            // Missing (removed since listing) and link errors leave the path as it is; any other
            // read error deletes the file so it cannot block the queue.
            if (text.error() != StateFileError::Missing && text.error() != StateFileError::Link)
                std::filesystem::remove(path, ignored);
            continue;
        }
        // Keys in byte order, as the agent writes them.
        auto report = nlohmann::json::parse(*text, nullptr, false);
        if (report.is_discarded() || !report.is_object()) {
            std::filesystem::remove(path, ignored);
            continue;
        }
        report["installationId"] = installation_id;
        HttpRequest request;
        request.method = "POST";
        request.url = reporter.api_base_url + "/api/v1/crashes";
        request.headers = {{"content-type", "application/json"}, {"X-Platform", "linux"}};
        // Invalid UTF-8 in a string is replaced rather than making dump() throw.
        request.body = report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        const HttpResult result = send_http_request(request, timeout);
        const auto* response = std::get_if<HttpResponse>(&result);
        // Failed or rejected sends keep the file for the next start.
        if (response == nullptr || response->status < 200 || response->status > 299) continue;
        // A report counts as accepted only once its file is actually removed.
        if (std::filesystem::remove(path, ignored)) ++accepted;
    }
    return accepted;
}

std::size_t upload_crash_reports(const CrashReporter& reporter) {
    return upload_crash_reports(reporter, shared_settings(), kTelemetryRequestTimeout);
}

std::size_t delete_crash_reports(const CrashReporter& reporter) {
    // Counts only files that were really removed; errors are skipped.
    std::size_t deleted = 0;
    for (const auto& path : list_crash_reports(reporter.reports_dir)) {
        std::error_code error;
        if (std::filesystem::remove(path, error)) ++deleted;
    }
    return deleted;
}

// The counts from both steps are discarded; failures simply leave their data for a later run.
void crash_upload_thread() {
    (void)upload_crash_reports(crash_reporter());
    (void)flush_analytics(make_analytics_client());
}

std::string os_pretty_name() {
    auto text = read_state_file("/etc/os-release", kOsReleaseLimit);
    // An unreadable or missing file falls back to "linux".
    if (!text) return "linux";
    return os_pretty_name_from(*text);
}

// Example: a line PRETTY_NAME="Example OS 1" gives Example OS 1. The first matching line wins,
// CRLF endings are accepted, and every quote at either end is stripped, so an empty value returns
// an empty string.
std::string os_pretty_name_from(std::string_view os_release) {
    constexpr std::string_view kKey = "PRETTY_NAME=";
    while (!os_release.empty()) {
        const std::size_t end = os_release.find('\n');
        std::string_view line = os_release.substr(0, end);
        os_release = end == std::string_view::npos ? std::string_view() : os_release.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The key must start the line; leading blanks or a different case do not match.
        if (!line.starts_with(kKey)) continue;
        std::string_view value = line.substr(kKey.size());
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        return std::string(value);
    }
    return "linux";
}

}  // namespace vindara
