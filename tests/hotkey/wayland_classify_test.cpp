// How the portal's and kglobalaccel's answers and signals are read.
#include "hotkey/wayland_classify.h"

#include <gtest/gtest.h>

#include "support/fake_service.h"

namespace vindara {
namespace {

using testing::parse_variant_text;
using State = ShortcutBindingState;

// Shared bindings: keyvals 57, 119 and 115, all with modifiers 5. Their position in this list
// gives the ids vindara-capture-1, -2 and -3, as the activation cases below show.
const std::vector<ShortcutBinding> kBindings = {
    {HotkeyAction::Region, 57, 5}, {HotkeyAction::Window, 119, 5}, {HotkeyAction::Screen, 115, 5}};

// The table gives the rules. Every binding's id carrying a trigger is Bound, or AlreadyBound when
// listed_before is set. Any id missing is Rejected. Ids present but none with a key is
// Unconfigured. Some with keys is Partial.
TEST(PortalClassification, OutcomesOfABindAnswer) {
    struct Case {
        const char* what;
        std::vector<ShortcutBinding> bindings;
        std::vector<BoundShortcut> bound;
        bool listed_before;
        State state;
    };
    // The triggers are spelled in mixed case, so the text of a trigger is not checked, only
    // whether it counts as a key.
    const std::vector<BoundShortcut> all_real = {{"vindara-capture-1", "CTRL+SHIFT+9"},
                                                 {"vindara-capture-2", "Ctrl+Shift+W"},
                                                 {"vindara-capture-3", "Ctrl+Shift+S"}};
    const Case cases[] = {
        {"all with keys", kBindings, all_real, false, State::Bound},
        {"all with keys, keys listed before", kBindings, all_real, true, State::AlreadyBound},
        {"two of three ids", kBindings, {all_real[0], all_real[2]}, false, State::Rejected},
        {"no shortcuts at all", kBindings, {}, false, State::Rejected},
        {"ids without keys",
         kBindings,
         {{"vindara-capture-1", ""},
          {"vindara-capture-2", " none "},
          {"vindara-capture-3", "Disabled"}},
         true,
         State::Unconfigured},
        {"one of three with keys",
         kBindings,
         {{"vindara-capture-1", "none"},
          {"vindara-capture-2", "Ctrl+W"},
          {"vindara-capture-3", ""}},
         false,
         State::Partial},
        {"a later entry with keys counts after one without",
         {{HotkeyAction::Region, 57, 5}},
         {{"vindara-capture-1", "none"}, {"vindara-capture-1", "Ctrl+9"}},
         false,
         State::Bound},
        {"another application's id does not count",
         {{HotkeyAction::Region, 57, 5}},
         {{"other-capture-1", "Ctrl+9"}},
         false,
         State::Rejected},
        {"no bindings", {}, all_real, false, State::Unconfigured},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_bound_shortcuts(c.bindings, c.bound, c.listed_before), c.state)
            << c.what;
}

// A results dictionary without "shortcuts" yields an empty list, not nullopt. Unknown entry keys
// such as 'extra' are ignored. One entry lacking a string trigger_description, or a non-list
// value, discards the whole answer.
TEST(PortalAnswers, BoundShortcutListsAreReadWholeOrNotAtAll) {
    struct Case {
        const char* results;
        std::optional<std::vector<BoundShortcut>> bound;
    };
    const Case cases[] = {
        {"@a{sv} {}", std::vector<BoundShortcut>{}},
        {"{'shortcuts': <@a(sa{sv}) [('a', {'description': <'A'>, 'trigger_description': "
         "<'Ctrl+A'>}),"
         " ('b', {'description': <'B'>, 'trigger_description': <''>, 'extra': <1>})]>}",
         std::vector<BoundShortcut>{{"a", "Ctrl+A"}, {"b", ""}}},
        {"{'shortcuts': <@a(sa{sv}) [('a', {'description': <'A'>})]>}", std::nullopt},
        {"{'shortcuts': <@a(sa{sv}) [('a', {'description': <'A'>, 'trigger_description': <1>})]>}",
         std::nullopt},
        {"{'shortcuts': <'not a list'>}", std::nullopt},
    };
    for (const Case& c : cases) {
        GVariantPtr results = parse_variant_text(c.results);
        EXPECT_EQ(read_bound_shortcuts(results.get()), c.bound) << c.results;
    }
}

// Ids and descriptions come from each binding's position and action. Only the first binding gets a
// preferred_trigger here; the other two carry just a description.
TEST(PortalAnswers, ShortcutListCarriesDescriptionsAndTriggersWherePossible) {
    GVariantPtr list = build_portal_shortcut_list({{HotkeyAction::Region, 57, 5},
                                                   {HotkeyAction::Window, 0x57, 4},
                                                   {HotkeyAction::Screen, 0xffff, 0xd}});
    EXPECT_EQ(testing::print_variant(list.get()),
              "[('vindara-capture-1', {'description': <'Capture screenshot'>, "
              "'preferred_trigger': <'CTRL+SHIFT+9'>}), "
              "('vindara-capture-2', {'description': <'Capture window'>}), "
              "('vindara-capture-3', {'description': <'Capture screen'>})]");
}

// The first field must be an object path equal to our session handle. A plain string with the same
// text, an older session, a short tuple or an int64 timestamp all give nullopt. Another
// application's id passes through, and the options dictionary is not inspected.
TEST(PortalActivation, OnlyPressesOfOurSessionAreRead) {
    const std::string ours = "/org/freedesktop/portal/desktop/session/1_5/vndra_abc";
    struct Case {
        std::string body;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"(objectpath '" + ours + "', 'vindara-capture-2', uint64 5, @a{sv} {})",
         "vindara-capture-2"},
        {"(objectpath '" + ours +
             "', 'other-capture-1', uint64 18446744073709551615, "
             "{'activation_token': <'x'>, 'n': <uint32 3>})",
         "other-capture-1"},
        {"(objectpath '/org/freedesktop/portal/desktop/session/1_5/old', 'vindara-capture-1', "
         "uint64 5, @a{sv} {})",
         std::nullopt},
        {"('" + ours + "', 'vindara-capture-1', uint64 5, @a{sv} {})", std::nullopt},
        {"(objectpath '" + ours + "', 'vindara-capture-1')", std::nullopt},
        {"(objectpath '" + ours + "', 'vindara-capture-1', int64 5, @a{sv} {})", std::nullopt},
    };
    for (const Case& c : cases) {
        GVariantPtr body = parse_variant_text(c.body);
        EXPECT_EQ(read_portal_activation(ours, body.get()), c.id) << c.body;
    }
    EXPECT_EQ(read_portal_activation(ours, nullptr), std::nullopt);
}

// The id's number picks the binding by position: -2 gives the second, Window with keyval 119. -9
// lies beyond the three bindings, and foreign or empty ids match nothing.
TEST(PortalActivation, OnlyOurIdsBecomeEvents) {
    struct Case {
        const char* id;
        std::optional<HotkeyEvent> event;
    };
    const Case cases[] = {
        {"vindara-capture-2", HotkeyEvent{119, 5, HotkeyAction::Window}},
        {"vindara-capture-9", std::nullopt},
        {"other-capture-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(portal_shortcut_event(kBindings, c.id), c.event) << c.id;
}

// The component must be "dev.tormel.vindara" and the action one of our ids. KDE's timestamp must
// be int64, unlike the portal's uint64, so a uint64 body is refused.
TEST(KdeActivation, OnlyOurComponentAndOurActions) {
    struct Case {
        const char* body;
        std::optional<HotkeyEvent> event;
    };
    const Case cases[] = {
        {"('dev.tormel.vindara', 'vindara-capture-3', int64 7)",
         HotkeyEvent{115, 5, HotkeyAction::Screen}},
        {"('dev.tormel.vindara', 'vindara-capture-4', int64 7)", std::nullopt},
        {"('org.kde.kwin', 'vindara-capture-1', int64 7)", std::nullopt},
        {"('dev.tormel.vindara', 'vindara-capture-1', uint64 7)", std::nullopt},
    };
    for (const Case& c : cases) {
        GVariantPtr body = parse_variant_text(c.body);
        EXPECT_EQ(read_kde_activation(kBindings, body.get()), c.event) << c.body;
    }
}

}  // namespace
}  // namespace vindara
