/*
 * Builds the handle tokens and object paths that the desktop portal uses for its Request and
 * Session objects. The no-argument token maker fills ten bytes from getrandom and passes them to
 * the byte form. Both path builders strip and rewrite the bus name the same way before appending
 * the token.
 */
#include "utilities/portal_paths.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "utilities/panic.h"

namespace vindara {
namespace {

constexpr std::string_view kTokenPrefix = "vndra_";
constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::string make_handle_token(const std::array<std::uint8_t, 10>& random_bytes) {
    std::string token(kTokenPrefix);
    // Each byte picks one character by its remainder modulo 62. For example, byte 200 gives 200 %
    // 62 = 14, which is 'O', and byte 62 gives 0, which is 'A'.
    for (std::uint8_t byte : random_bytes) token += kTokenAlphabet[byte % kTokenAlphabet.size()];
    return token;
}

std::string make_handle_token() {
    std::array<std::uint8_t, 10> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop asks only for the rest. An
        // interrupted call is retried, and any other failure ends the process through panic.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            panic(std::string("no random bytes for a portal token: ") + std::strerror(errno));
        }
        filled += static_cast<std::size_t>(got);
    }
    return make_handle_token(bytes);
}

std::string portal_sender_component(std::string_view unique_name) {
    // For example, ":1.42" becomes "1_42". A name without the colon keeps its first character.
    if (!unique_name.empty() && unique_name.front() == ':') unique_name.remove_prefix(1);
    std::string result(unique_name);
    for (char& c : result) {
        if (c == '.') c = '_';
    }
    return result;
}

std::string portal_request_path(std::string_view unique_name, std::string_view handle_token) {
    return "/org/freedesktop/portal/desktop/request/" + portal_sender_component(unique_name) + "/" +
           std::string(handle_token);
}

std::string portal_session_path(std::string_view unique_name, std::string_view session_token) {
    return "/org/freedesktop/portal/desktop/session/" + portal_sender_component(unique_name) + "/" +
           std::string(session_token);
}

}  // namespace vindara
