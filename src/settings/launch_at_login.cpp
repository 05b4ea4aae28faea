/*
 * Reads and writes the user's autostart desktop entry for the app. The state comes from the user
 * entry's lines, falling back to whether the user or system entry exists. Enabling writes an
 * entry. Disabling removes the user entry or, when a system entry exists, writes a user entry
 * marked Hidden that shadows it. The Exec value is built with desktop-entry quoting and escaping,
 * and the file is replaced atomically.
 */
#include "settings/launch_at_login.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "utilities/install_paths.h"
#include "utilities/l10n.h"
#include "utilities/sandbox.h"
#include "utilities/state_file.h"
#include "utilities/text_checks.h"

namespace vindara {
namespace {

std::string login_item_error() {
    return tr("error.loginItem");
}

std::string login_item_error(const std::error_code& error) {
    return login_item_error() + " (" + error.message() + ")";
}

// Case-insensitive, with white space around ignored: " Hidden=TRUE " disables, while "Hidden =
// true" does not, since spaces inside the line stay.
bool line_disables(std::string_view line) {
    std::string lowered(trim_white_space(line));
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lowered == "x-gnome-autostart-enabled=false" || lowered == "hidden=true";
}

bool is_plain_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Characters that make an Exec argument need quoting.
bool is_reserved(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '"':
        case '\'':
        case '\\':
        case '>':
        case '<':
        case '~':
        case '|':
        case '&':
        case ';':
        case '$':
        case '*':
        case '?':
        case '#':
        case '(':
        case ')':
        case '`':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::optional<std::filesystem::path> login_config_dir() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty XDG_CONFIG_HOME is treated as unset; without HOME there is nowhere to put an entry,
    // and callers report the login item as unavailable or fail.
    if (config && *config) return std::filesystem::path(config);
    const char* home = std::getenv("HOME");
    if (home) return std::filesystem::path(home) / ".config";
    return std::nullopt;
}

std::filesystem::path user_autostart_path(const std::filesystem::path& config_dir) {
    return config_dir / "autostart" / std::string(kLoginItemFileName);
}

std::filesystem::path system_autostart_path() {
    return std::filesystem::path(kSystemAutostartDir) / std::string(kLoginItemFileName);
}

bool can_change_launch_at_login() {
    return can_change_launch_at_login(SandboxFiles{});
}

bool can_change_launch_at_login(const SandboxFiles& sandbox) {
    if (is_sandboxed(sandbox.flatpak_info, sandbox.cgroup)) return false;
    return login_config_dir().has_value();
}

LoginItemState is_launch_at_login_enabled() {
    return is_launch_at_login_enabled(SandboxFiles{});
}

LoginItemState is_launch_at_login_enabled(const SandboxFiles& sandbox) {
    if (!can_change_launch_at_login(sandbox)) return LoginItemState::Unavailable;
    auto config = login_config_dir();
    if (!config) return LoginItemState::Unavailable;
    return login_item_state_in(*config);
}

LoginItemState login_item_state_in(const std::filesystem::path& config_dir) {
    return login_item_state(user_autostart_path(config_dir), system_autostart_path());
}

LoginItemState login_item_state(const std::filesystem::path& user_entry,
                                const std::filesystem::path& system_entry) {
    auto text = read_state_file(user_entry);
    // A user entry that is readable UTF-8 decides alone: enabled unless one of its lines turns it
    // off.
    if (text && is_valid_utf8(*text)) {
        std::string_view rest = *text;
        while (!rest.empty()) {
            std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line_disables(line)) return LoginItemState::Disabled;
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
        return LoginItemState::Enabled;
    }
    // A user entry that exists but could not be read as UTF-8 text still counts as enabled, as
    // does any system entry when no user entry is there; the system entry's lines are not read.
    if (is_plain_file(user_entry)) return LoginItemState::Enabled;
    if (is_plain_file(system_entry)) return LoginItemState::Enabled;
    return LoginItemState::Disabled;
}

Result<Unit, std::string> set_launch_at_login(bool enable) {
    auto config = login_config_dir();
    if (!config) return Unexpected(login_item_error());
    return apply_login_item(*config, enable);
}

Result<Unit, std::string> apply_login_item(const std::filesystem::path& config_dir, bool enable) {
    return update_login_item_file(config_dir, system_autostart_path(), enable);
}

Result<Unit, std::string> update_login_item_file(const std::filesystem::path& config_dir,
                                                 const std::filesystem::path& system_entry,
                                                 bool enable,
                                                 const std::optional<std::string>& executable) {
    std::filesystem::path user_entry = user_autostart_path(config_dir);
    // With a system entry present, disabling cannot just delete the user file; it writes a hidden
    // user entry of the same name. Example: enable=false with a system entry writes Hidden=true.
    if (enable || is_plain_file(system_entry)) {
        auto text = login_item_desktop_entry(!enable, executable.value_or(login_item_executable()));
        if (!text) return Unexpected(text.error());
        return write_login_item_file(user_entry, *text);
    }
    // Without a system entry, disabling deletes the user entry; a file that is already missing
    // counts as success.
    std::error_code error;
    std::filesystem::remove(user_entry, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return Unexpected(login_item_error(error));
    return Unit{};
}

std::optional<std::string> desktop_exec_value(std::string_view program) {
    if (!is_valid_utf8(program)) return std::nullopt;
    bool quote = false;
    for (char c : program) {
        auto byte = static_cast<unsigned char>(c);
        // Control characters cannot be expressed in an Exec line, so such a program path is
        // refused.
        if (byte < 0x20 || byte == 0x7f) return std::nullopt;
        if (is_reserved(c)) quote = true;
    }
    // First the Exec quoting rule (inside double quotes a backslash escapes
    // '"', '`', '$' and '\'), then "%" doubled so no field code is read, and
    // last the string-value escape, which the reader undoes first.
    std::string argument;
    if (quote) argument += '"';
    for (char c : program) {
        // Example: /opt/my app/vindara becomes "/opt/my app/vindara" with quotes; a path with no
        // reserved character is left bare.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        argument += c;
        if (c == '%') argument += '%';
    }
    if (quote) argument += '"';
    std::string value;
    for (char c : argument) {
        // The second pass doubles every backslash: a quoted path containing "$" is first written
        // \$ and then stored as \\$.
        if (c == '\\') value += '\\';
        value += c;
    }
    return value;
}

Result<std::string, std::string> login_item_desktop_entry(bool hidden,
                                                          const std::string& executable) {
    auto exec = desktop_exec_value(executable);
    if (!exec) return Unexpected(login_item_error());
    std::string text = "[Desktop Entry]\nType=Application\nName=Vindara\nExec=";
    text += *exec;
    text += "\nIcon=dev.tormel.vindara\nTerminal=false\n";
    // Hidden=true marks the entry as removed; otherwise the GNOME key states that it is on.
    text += hidden ? "Hidden=true\n" : "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::string login_item_executable() {
    return login_item_executable(running_executable());
}

std::string login_item_executable(const std::optional<std::filesystem::path>& exe) {
    // With no known executable path the bare name is used, which the launcher looks up on PATH.
    if (!exe) return "vindara";
    std::string path = exe->string();
    constexpr std::string_view kDeleted = " (deleted)";
    // The " (deleted)" suffix, which Linux reports for a running binary whose file was replaced,
    // is cut off so the entry names the installed path.
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

Result<Unit, std::string> write_login_item_file(const std::filesystem::path& path,
                                                std::string_view text) {
    std::filesystem::path parent = path.parent_path();
    // A bare file name has no folder to create, so it is refused.
    if (parent.empty()) return Unexpected(login_item_error());
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) return Unexpected(login_item_error(error));
    // errno is cleared first so that an error left by an earlier call is not reported; EIO is used
    // when the write set none.
    errno = 0;
    if (!replace_file_atomically(path, text, 0644)) {
        int saved = errno != 0 ? errno : EIO;
        return Unexpected(login_item_error(std::error_code(saved, std::generic_category())));
    }
    return Unit{};
}

}  // namespace vindara
