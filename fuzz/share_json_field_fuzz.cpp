// Share service answers read by plain search: "id", "url", "expiresAt" and
// "nonce" come out of whatever bytes the service sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "sharing/share_client.h"
#include "sharing/utf8_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The first byte picks the key length, so odd keys get exercised too.
    const std::size_t key_length = size == 0 ? 0 : std::min<std::size_t>(data[0] % 12, size - 1);
    const std::string_view key = bytes.substr(size == 0 ? 0 : 1, key_length);
    const std::string text = vindara::utf8_lossy(bytes.substr(size == 0 ? 0 : 1 + key_length));

    for (std::string_view name : {key, std::string_view("id"), std::string_view("nonce")}) {
        const auto value = vindara::extract_json_string_field(text, name);
        if (!value) continue;
        const std::string pattern = "\"" + std::string(name) + "\":\"" + *value + "\"";
        if (value->find('"') != std::string::npos || text.find(pattern) == std::string::npos) {
            std::abort();
        }
    }
    return 0;
}
