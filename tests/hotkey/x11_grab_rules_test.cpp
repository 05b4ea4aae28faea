// The X11 back-end's rules that need no server: masks, matching of presses,
// the keysym map built from a keyboard mapping, the server's clock and the
// auto-repeat of a held key.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "hotkey/x11_key_grab.h"

namespace vindara {
namespace {

TEST(X11GrabMasks, StoredModifiersBecomeFourLockVariants) {
    struct Case {
        std::uint32_t modifiers;
        std::array<std::uint16_t, 4> variants;
    };
    const Case cases[] = {
        {0x5, {0x05, 0x07, 0x15, 0x17}},
        {0x4000004, {0x44, 0x46, 0x54, 0x56}},
        {0x8, {0x08, 0x0a, 0x18, 0x1a}},
        {0x400000d, {0x4d, 0x4f, 0x5d, 0x5f}},
        // Lock, Num Lock and GDK's other bits never reach the server.
        {0x4 | 0x2 | 0x10 | 0x40 | 0x10000000, {0x04, 0x06, 0x14, 0x16}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(x11_grab_variants(x11_modifier_mask(c.modifiers)), c.variants)
            << "modifiers " << c.modifiers;
}

TEST(X11GrabMasks, OnlyPrintableAsciiKeysAreGrabbed) {
    for (std::uint32_t key : {32u, 57u, 0x57u, 126u}) EXPECT_TRUE(is_grabbable_key(key)) << key;
    for (std::uint32_t key : {0u, 31u, 127u, 0xe9u, 0xffc2u, 0xff0du, 0xff1bu})
        EXPECT_FALSE(is_grabbable_key(key)) << key;
}

TEST(X11GrabbedKeys, PressesMatchWhateverTheLockKeys) {
    GrabbedKeys grabbed;
    grabbed.insert(18, {HotkeyAction::Region, 57, 0x5});
    const HotkeyEvent region{57, 0x5, HotkeyAction::Region};
    struct Case {
        std::uint8_t keycode;
        std::uint16_t state;
        std::optional<HotkeyEvent> event;
    };
    const Case cases[] = {
        {18, 0x05, region},       {18, 0x07, region},  // Caps Lock
        {18, 0x15, region},                            // Num Lock
        {18, 0x17, region},                            // both
        {18, 0x105, region},                           // a pointer button held
        {18, 0x2005, region},                          // second keyboard group
        {18, 0x85, std::nullopt},                      // Mod5 on top
        {18, 0x0d, std::nullopt},                      // Alt on top
        {18, 0x04, std::nullopt},                      // Shift missing
        {19, 0x05, std::nullopt},                      // another key
    };
    for (const Case& c : cases)
        EXPECT_EQ(grabbed.match(c.keycode, c.state), c.event)
            << "keycode " << int(c.keycode) << " state " << c.state;
}

TEST(X11GrabbedKeys, OneKeyCarriesBindingsThatDifferInModifiers) {
    GrabbedKeys grabbed;
    grabbed.insert(39, {HotkeyAction::Region, 's', 0x5});  // Ctrl+Shift+S: region
    grabbed.insert(39, {HotkeyAction::Screen, 's', 0x8});  // Alt+S: screen
    EXPECT_EQ(grabbed.match(39, 0x05), (HotkeyEvent{'s', 0x5, HotkeyAction::Region}));
    EXPECT_EQ(grabbed.match(39, 0x18), (HotkeyEvent{'s', 0x8, HotkeyAction::Screen}));
    EXPECT_EQ(grabbed.keycodes(), std::vector<std::uint8_t>{39});

    // The same combination twice: the later binding holds it.
    grabbed.insert(39, {HotkeyAction::Window, 'S', 0x5});
    EXPECT_EQ(grabbed.match(39, 0x05), (HotkeyEvent{'S', 0x5, HotkeyAction::Window}));
}

// Each case is one stream of key events from the server; only the presses
// that start a hold count.
TEST(X11KeyRepeats, AKeyHeldDownIsOnePress) {
    struct Event {
        bool press;
        std::uint8_t keycode;
        std::uint32_t time;
    };
    struct Case {
        const char* name;
        bool paired_repeats;
        std::vector<Event> events;
        std::vector<bool> new_presses;  // one per press, in order
    };
    const Case cases[] = {
        {"detectable auto-repeat: presses, then one release",
         false,
         {{true, 18, 100}, {true, 18, 760}, {true, 18, 800}, {true, 18, 840}, {false, 18, 860}},
         {true, false, false, false}},
        {"two separate presses",
         false,
         {{true, 18, 100}, {false, 18, 180}, {true, 18, 400}, {false, 18, 480}},
         {true, true}},
        {"a press and release in the same millisecond, then another press",
         false,
         {{true, 18, 100}, {false, 18, 100}, {true, 18, 100}},
         {true, true}},
        {"release and press pairs of one time are repeats without detectable auto-repeat",
         true,
         {{true, 18, 100},
          {false, 18, 760},
          {true, 18, 760},
          {false, 18, 800},
          {true, 18, 800},
          {false, 18, 830},
          {true, 18, 1200}},
         {true, false, false, true}},
        {"a release without its press, as after a rebuild during a hold",
         false,
         {{false, 18, 50}, {true, 18, 300}},
         {true}},
        {"another key pressed while one is held is its own press",
         false,
         {{true, 18, 100}, {true, 39, 200}, {true, 18, 800}, {true, 39, 900}},
         {true, true, false, false}},
    };
    for (const Case& c : cases) {
        KeyRepeatFilter filter(c.paired_repeats);
        std::vector<bool> seen;
        for (const Event& event : c.events) {
            if (event.press)
                seen.push_back(filter.is_new_press(event.keycode, event.time));
            else
                filter.released(event.keycode, event.time);
        }
        EXPECT_EQ(seen, c.new_presses) << c.name;
    }
}

TEST(X11KeysymMap, EveryKeysymGoesToTheLowestKeyCodeCarryingIt) {
    // Two keysyms per key code from key code 8.
    const std::vector<std::uint32_t> keysyms = {
        0,   0,    // 8: nothing
        '9', '(',  // 9
        'w', 'W',  // 10
        '(', 0,    // 11: "(" again, lower key code wins
        0,   'q',  // 12: a keysym in the second column only
    };
    auto map = keysym_keycodes_from_mapping(8, 2, keysyms);
    EXPECT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at('9'), 9);
    EXPECT_EQ(map.at('('), 9);
    EXPECT_EQ(map.at('w'), 10);
    EXPECT_EQ(map.at('W'), 10);
    EXPECT_EQ(map.at('q'), 12);
    EXPECT_FALSE(map.contains(0));

    EXPECT_TRUE(keysym_keycodes_from_mapping(8, 0, keysyms).empty());
    // A list that ends inside a key code keeps what it has; nothing past 255.
    EXPECT_EQ(
        keysym_keycodes_from_mapping(8, 3, std::vector<std::uint32_t>{'a', 'b', 'c', 'd'}).at('d'),
        9);
    EXPECT_EQ(keysym_keycodes_from_mapping(255, 1, std::vector<std::uint32_t>{'a', 'b'}).size(),
              1u);
}

TEST(X11ServerClock, ThePromptestSampleMapsServerTimesOntoTheSteadyClock) {
    using namespace std::chrono_literals;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    const auto late = t0 + 1h;  // a read long after, so that nothing clamps
    ServerTimeMapping clock;
    EXPECT_EQ(clock.steady_at(5000, t0), t0);  // no sample yet: the moment of reading

    // Server time 1000 read 3 ms into the steady clock's t0.
    clock.sample(1000, t0 + 3ms);
    EXPECT_EQ(clock.steady_at(1020, late), t0 + 23ms);
    EXPECT_EQ(clock.steady_at(990, late), t0 - 7ms);
    // Never later than the reading of the event that carried it.
    EXPECT_EQ(clock.steady_at(1020, t0 + 10ms), t0 + 10ms);

    // A sample that came later than the reference predicts changes nothing;
    // one that came sooner becomes the reference.
    clock.sample(1010, t0 + 20ms);
    EXPECT_EQ(clock.steady_at(1020, late), t0 + 23ms);
    clock.sample(1030, t0 + 32ms);
    EXPECT_EQ(clock.steady_at(1040, late), t0 + 42ms);
    EXPECT_EQ(clock.steady_at(1020, late), t0 + 22ms);

    // Millisecond counts wrap after 49 days.
    ServerTimeMapping wrapping;
    wrapping.sample(0xfffffffe, t0);
    EXPECT_EQ(wrapping.steady_at(3, late), t0 + 5ms);
}

}  // namespace
}  // namespace vindara
