// Share service answers ("id", "url", "expiresAt", "nonce") read out of
// whatever bytes the service sends: whatever comes out is the last top-level
// string member of that name, as a full JSON parse sees it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "sharing/share_client.h"
#include "utilities/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        vindara::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto answer = vindara::read_answer_strings(text, {"id", "url", "expiresAt", "nonce"});
    if (!answer) return 0;
    // The reader accepted it, so it is one JSON object; the document parser
    // keeps the last of repeated members as well.
    const nlohmann::json document =
        nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) std::abort();
    for (const char* key : {"id", "url", "expiresAt", "nonce"}) {
        const auto found = answer->find(key);
        const auto member = document.find(key);
        const bool is_string = member != document.end() && member->is_string();
        if ((found != answer->end()) != is_string) std::abort();
        if (is_string && member->get<std::string>() != found->second) std::abort();
    }
    if (answer->size() > 4) std::abort();
    return 0;
}
