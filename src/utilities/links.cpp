#include "utilities/links.h"

#include <glib.h>

#include "utilities/desktop.h"
#include "utilities/glib_ptr.h"

namespace vindara {

namespace {

std::string ascii_lower(const char* text) {
    std::string lowered = text ? text : "";
    for (char& c : lowered) c = g_ascii_tolower(c);
    return lowered;
}

}  // namespace

bool is_safe_link(std::string_view link) {
    const std::string text(link);
    if (text.find("://") == std::string::npos) return false;
    // A URI has no white space or control characters; the parser lets some
    // through in the host, and a browser would read them its own way.
    for (const unsigned char c : text) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    GUniquePtr<GUri> uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
    if (!uri) return false;
    // A browser reads "user:password@" as credentials, not as the host; such a
    // link mostly exists to make the host look like something it is not.
    if (g_uri_get_userinfo(uri.get())) return false;
    const std::string host = ascii_lower(g_uri_get_host(uri.get()));
    if (host.empty()) return false;
    const std::string scheme = ascii_lower(g_uri_get_scheme(uri.get()));
    if (scheme == "https") return true;
    if (scheme == "http") return host == "localhost" || host == "127.0.0.1";
    return false;
}

std::vector<std::vector<std::string>> file_manager_commands(bool kde_session,
                                                            std::string_view folder) {
    const std::string path =
        GCharPtr::adopt(g_canonicalize_filename(std::string(folder).c_str(), nullptr)).text();
    std::vector<std::vector<std::string>> commands;
    if (kde_session) {
        commands.push_back({"dolphin", path});
        commands.push_back({"kioclient6", "exec", path});
        commands.push_back({"kioclient5", "exec", path});
        commands.push_back({"kde-open6", path});
        commands.push_back({"kde-open5", path});
    }
    commands.push_back({"xdg-open", path});
    return commands;
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib starts the program through an
    // intermediate child that it reaps at once, so the program ends up as a
    // child of init and no zombie is left, even without a main loop here.
    return g_spawn_async(nullptr, pointers.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                         nullptr, nullptr);
}

bool start_file_manager(bool kde_session, std::string_view folder) {
    for (const auto& command : file_manager_commands(kde_session, folder)) {
        if (spawn_detached(command)) return true;
    }
    return false;
}

void reveal_in_file_manager(std::string_view folder) {
    is_kde_session_async(
        [folder = std::string(folder)](bool kde) { start_file_manager(kde, folder); });
}

}  // namespace vindara
