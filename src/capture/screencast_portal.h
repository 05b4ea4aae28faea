#pragma once
// The desktop portal's ScreenCast handshake: a session, one monitor chosen by
// the portal (its own dialog, unless a restore token lets it skip asking), the
// cast started, and the PipeWire node of the stream reported back. The portal
// session stays open while the frames are read and is closed on the close
// signal, or after two minutes at the latest.

#include <gio/gio.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "utilities/channel.h"
#include "utilities/glib_ptr.h"
#include "utilities/portal_paths.h"
#include "utilities/result.h"

namespace vindara {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";
inline constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
inline constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";

// ScreenCast `cursor_mode` bits.
inline constexpr std::uint32_t kCursorModeHidden = 1;
inline constexpr std::uint32_t kCursorModeEmbedded = 2;
inline constexpr std::uint32_t kCursorModeMetadata = 4;

// The success of a handshake: the first stream of Start's answer.
struct ScreencastStream {
    std::optional<std::string> restore_token;
    std::uint32_t node_id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool window_source = false;
    bool operator==(const ScreencastStream&) const = default;
};

struct PortalFailure {
    enum class Kind {
        Cancelled,     // the user cancelled the dialog, or no stream was offered
        NotAvailable,  // the portal has no ScreenCast implementation
        Message,       // anything else; `message` says what
    };
    Kind kind = Kind::Message;
    std::string message;
    bool operator==(const PortalFailure&) const = default;
};

using PortalReply = std::variant<ScreencastStream, PortalFailure>;

// What a handshake is asked for.
struct ScreencastRequest {
    std::optional<std::string> restore_token;  // none: the portal asks the user
    bool window = false;                       // a window instead of a monitor
};

// The close signal carries nothing; the last sender going away counts too.
struct PortalCloseSignal {};

// ---- The pieces of the exchange, kept apart so they can be checked alone ----

// The pointer travels as metadata when the portal offers that, else it is
// hidden; either way it stays out of the frame. A portal that cannot say
// gets the hidden mode, which every portal accepts.
std::uint32_t choose_cursor_mode(std::optional<std::uint32_t> available_cursor_modes);

// SelectSources options, in the order the portal is sent them.
GVariantPtr build_select_sources_options(std::string_view handle_token, bool window,
                                         std::uint32_t cursor_mode,
                                         const std::optional<std::string>& restore_token);

// A Request's Response signal body (u response, a{sv} results): the results
// on response 0, else the failure it stands for.
Result<GVariantPtr, PortalFailure> read_portal_response(GVariant* body);

// Start's results: the first stream, or the failure they stand for.
Result<ScreencastStream, PortalFailure> read_start_results(GVariant* results);

// ---- The thread ----

// The session-bus connection every portal call of the process goes through,
// opened by the first caller and kept: the portal grants a restore token to a
// connection, not to a program. One the bus has closed is replaced.
Result<GObjectPtr<GDBusConnection>, PortalFailure> portal_client_connection();

// Runs one handshake on the calling thread (its own main context, the
// process's portal connection), sends exactly one reply, and for a success
// holds the portal session until the close signal or `hold_limit`, then
// closes it.
void run_portal_handshake_thread(ScreencastRequest request, Sender<PortalReply> reply,
                                 Receiver<PortalCloseSignal> close,
                                 std::chrono::milliseconds hold_limit = std::chrono::minutes(2));

}  // namespace vindara
