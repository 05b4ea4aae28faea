/*
 * Runs a fixed table of setShortcut calls against a running kglobalaccel over D-Bus and reports
 * each way its answers and stored keys differ from the table. Each step registers its action on
 * first use and calls setShortcut with its keys and flags. It then compares the returned list, and
 * reads back the action's keys and default keys through getComponent and allShortcutInfos. Steps
 * on one action build on the earlier ones, so the table's order matters. Differences are collected
 * as text, and a failed call stops the run and adds its error last.
 */
#include "support/kglobalaccel_rules.h"

#include <cstdint>
#include <optional>

#include "support/fake_service.h"
#include "utilities/glib_ptr.h"

namespace vindara::testing {

namespace {

constexpr const char* kComponent = "vindara-rules";
constexpr guint32 kSetPresent = 2;
constexpr guint32 kNoAutoloading = 4;
constexpr guint32 kIsDefault = 8;

// Ctrl+Alt+ a letter, in Qt's codes.
constexpr std::int32_t key(char letter) {
    // The letter's character code goes into the low bits, so key('A') and key('B') differ only
    // there.
    return 0x0C000000 | letter;
}

struct Step {
    const char* action;
    std::vector<std::int32_t> keys;
    guint32 flags;
    // The answer, then the action's keys and default keys afterwards.
    std::vector<std::int32_t> answer;
    std::vector<std::int32_t> keys_after;
    std::vector<std::int32_t> defaults_after;
};

const std::vector<Step>& steps() {
    // Steps depend on earlier ones. The second "autoload" row expects A because the first set it.
    // "clash" gets 0 for E because "forced" last took E, and "clash-fresh" gets 0 because
    // "autoload" holds A. For "default": F with IsDefault sets defaults to F and leaves keys
    // empty. G without it sets keys to G and keeps defaults F. H with IsDefault then sets defaults
    // to H and keeps keys G.
    static const std::vector<Step> table = {
        // Autoloading (no NoAutoloading): a fresh action takes the keys, one
        // that has keys keeps them.
        {"autoload", {key('A')}, kSetPresent, {key('A')}, {key('A')}, {}},
        {"autoload", {key('B')}, kSetPresent, {key('A')}, {key('A')}, {}},
        {"autoload", {key('B')}, 0, {key('A')}, {key('A')}, {}},
        // NoAutoloading: the keys asked for, every time.
        {"forced", {key('C')}, kSetPresent | kNoAutoloading, {key('C')}, {key('C')}, {}},
        {"forced", {key('D')}, kSetPresent | kNoAutoloading, {key('D')}, {key('D')}, {}},
        {"forced", {key('E')}, kNoAutoloading, {key('E')}, {key('E')}, {}},
        // IsDefault: only the default keys change, the action stays fresh.
        {"default", {key('F')}, kIsDefault | kSetPresent, {key('F')}, {}, {key('F')}},
        {"default", {key('G')}, kSetPresent, {key('G')}, {key('G')}, {key('F')}},
        {"default", {key('H')}, kIsDefault | kNoAutoloading, {key('H')}, {key('G')}, {key('H')}},
        // A key another action holds is 0, in its place.
        {"clash",
         {key('E'), key('I')},
         kSetPresent | kNoAutoloading,
         {0, key('I')},
         {0, key('I')},
         {}},
        {"clash-fresh", {key('A')}, kSetPresent, {0}, {0}, {}},
        // No keys at all.
        {"empty", {}, kSetPresent | kNoAutoloading, {}, {}, {}},
    };
    return table;
}

GVariant* action_id(const char* action) {
    // The action id as four strings: component, action, then their display texts, with the
    // action's name reused as its own.
    const char* id[] = {kComponent, action, "Vindara rules", action, nullptr};
    return g_variant_new_strv(id, -1);
}

GVariant* key_list(const std::vector<std::int32_t>& keys) {
    // Each code goes into an "ai" as an int32; an empty vector gives an empty array.
    return g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, keys.data(), keys.size(),
                                     sizeof(gint32));
}

std::vector<std::int32_t> read_keys(GVariant* list) {
    gsize count = 0;
    // The array is borrowed from `list`, so it is copied into the vector before the caller drops
    // `list`.
    const auto* codes =
        static_cast<const gint32*>(g_variant_get_fixed_array(list, &count, sizeof(gint32)));
    return std::vector<std::int32_t>(codes, codes + count);
}

std::string text(const std::vector<std::int32_t>& keys) {
    // ref_sink takes ownership of the floating array, so the pointer frees it after printing.
    return print_variant(GVariantPtr::adopt(g_variant_ref_sink(key_list(keys))).get());
}

GVariantPtr call(GDBusConnection* connection, const char* path, const char* interface,
                 const char* method, GVariant* arguments, const char* reply_type,
                 std::string& problem) {
    GErrorHolder error;
    // The reply type is checked by GDBus. On failure the result is empty and `problem` is
    // overwritten with the method and error, so only the latest failure survives.
    auto reply = GVariantPtr::adopt(g_dbus_connection_call_sync(
        connection, "org.kde.kglobalaccel", path, interface, method, arguments,
        G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.out()));
    if (!reply) problem = std::string(method) + ": " + error.message();
    return reply;
}

struct Info {
    std::vector<std::int32_t> keys, defaults;
};

// The component's actions as allShortcutInfos lists them.
std::optional<Info> info_of(GDBusConnection* connection, const char* action, std::string& problem) {
    // getComponent gives the component's object path; allShortcutInfos is asked on that path.
    auto component = call(connection, "/kglobalaccel", "org.kde.KGlobalAccel", "getComponent",
                          g_variant_new("(s)", kComponent), "(o)", problem);
    if (!component) return std::nullopt;
    const char* path = nullptr;
    // The path is borrowed from `component`, which lives until this function returns.
    g_variant_get(component.get(), "(&o)", &path);
    auto infos = call(connection, path, "org.kde.kglobalaccel.Component", "allShortcutInfos",
                      nullptr, "(a(ssssssaiai))", problem);
    if (!infos) return std::nullopt;
    auto list = GVariantPtr::adopt(g_variant_get_child_value(infos.get(), 0));
    // Each entry is (ssssssaiai): child 0 is the action name, children 6 and 7 its keys and its
    // default keys.
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        auto entry = GVariantPtr::adopt(g_variant_get_child_value(list.get(), i));
        const char* name = nullptr;
        g_variant_get_child(entry.get(), 0, "&s", &name);
        if (std::string(name) != action) continue;
        auto keys = GVariantPtr::adopt(g_variant_get_child_value(entry.get(), 6));
        auto defaults = GVariantPtr::adopt(g_variant_get_child_value(entry.get(), 7));
        return Info{read_keys(keys.get()), read_keys(defaults.get())};
    }
    // An action missing from the list is reported like a failed call and ends the run.
    problem = std::string("allShortcutInfos does not list ") + action;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> set_shortcut_rule_mismatches(GDBusConnection* connection) {
    std::vector<std::string> mismatches;
    std::string problem;
    // An action nobody registered gets nothing.
    if (auto reply = call(connection, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
                          g_variant_new("(@as@aiu)", action_id("unregistered"),
                                        key_list({key('Z')}), kSetPresent | kNoAutoloading),
                          "(ai)", problem)) {
        auto answer = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
        if (!read_keys(answer.get()).empty())
            mismatches.push_back("an unregistered action was given " + print_variant(answer.get()));
    }
    std::vector<std::string> registered;
    for (const Step& step : steps()) {
        // The label names the action, the keys asked for and the flags, and prefixes each mismatch
        // of this step.
        const std::string where = std::string(step.action) + " " + text(step.keys) + " flags " +
                                  std::to_string(step.flags) + ": ";
        // doRegister runs once per action name, before its first setShortcut. Its reply is not
        // checked here; a failure only shows up in `problem`.
        if (std::find(registered.begin(), registered.end(), step.action) == registered.end()) {
            call(connection, "/kglobalaccel", "org.kde.KGlobalAccel", "doRegister",
                 g_variant_new("(@as)", action_id(step.action)), "()", problem);
            registered.push_back(step.action);
        }
        auto reply = call(
            connection, "/kglobalaccel", "org.kde.KGlobalAccel", "setShortcut",
            g_variant_new("(@as@aiu)", action_id(step.action), key_list(step.keys), step.flags),
            "(ai)", problem);
        // A failed call ends the loop, since each later step expects the state the earlier ones
        // leave.
        if (!reply) break;
        auto answer = GVariantPtr::adopt(g_variant_get_child_value(reply.get(), 0));
        if (read_keys(answer.get()) != step.answer)
            mismatches.push_back(where + "answered " + print_variant(answer.get()) + ", not " +
                                 text(step.answer));
        const auto info = info_of(connection, step.action, problem);
        if (!info) break;
        if (info->keys != step.keys_after)
            mismatches.push_back(where + "keys " + text(info->keys) + ", not " +
                                 text(step.keys_after));
        if (info->defaults != step.defaults_after)
            mismatches.push_back(where + "default keys " + text(info->defaults) + ", not " +
                                 text(step.defaults_after));
    }
    // The last failure's text goes after every mismatch found before it.
    if (!problem.empty()) mismatches.push_back(problem);
    return mismatches;
}

}  // namespace vindara::testing
