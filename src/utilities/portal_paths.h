#pragma once
// The desktop portal's request convention, shared by the screen-cast capture
// and the global-shortcut back-end: each call carries a handle token of ours,
// and the portal answers on an object path made from our unique bus name and
// that token, so the Response can be subscribed to before the call is made.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vindara {

// "vndra_" and ten characters of A-Z, a-z, 0-9 picked by the given bytes
// (each taken modulo 62).
std::string make_handle_token(const std::array<std::uint8_t, 10>& random_bytes);
// The same with bytes from the system's random source.
std::string make_handle_token();

// The unique name of our connection as it appears in portal object paths:
// without the leading ':' and with every '.' replaced by '_'.
std::string portal_sender_component(std::string_view unique_name);
// The Request and Session objects the portal makes for a call carrying the
// given token.
std::string portal_request_path(std::string_view unique_name, std::string_view handle_token);
std::string portal_session_path(std::string_view unique_name, std::string_view session_token);

}  // namespace vindara
