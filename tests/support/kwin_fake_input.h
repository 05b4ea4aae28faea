#pragma once
// Key presses into a real KWin through its org_kde_kwin_fake_input protocol,
// spoken directly on the Wayland socket. KWin offers the protocol only to a
// program it trusts: RealKwin::authorise_test_program() first.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vindara::testing {

// Linux input event codes of the keys the tests press.
inline constexpr std::uint32_t kEvdevLeftCtrl = 29;
inline constexpr std::uint32_t kEvdevLeftShift = 42;
inline constexpr std::uint32_t kEvdevLeftAlt = 56;
inline constexpr std::uint32_t kEvdev9 = 10;
inline constexpr std::uint32_t kEvdevS = 31;
inline constexpr std::uint32_t kEvdevW = 17;

class KwinFakeInput {
  public:
    // Connects to $XDG_RUNTIME_DIR/$WAYLAND_DISPLAY and binds the protocol.
    // Throws std::runtime_error when KWin does not offer it.
    KwinFakeInput();
    ~KwinFakeInput();
    KwinFakeInput(const KwinFakeInput&) = delete;
    KwinFakeInput& operator=(const KwinFakeInput&) = delete;

    // Holds the keys in order, then lets them go in reverse, each step
    // waited for by a round trip.
    void press_combination(std::initializer_list<std::uint32_t> evdev_codes);
    // The two halves of a press, for a key held down meanwhile: the keys go
    // down in order and come up in reverse, each step waited for.
    void hold_keys(std::initializer_list<std::uint32_t> evdev_codes);
    void release_keys(std::initializer_list<std::uint32_t> evdev_codes);

  private:
    struct Event {
        std::uint32_t object;
        std::uint32_t opcode;
        std::vector<std::uint8_t> payload;
    };
    std::uint32_t new_id() { return next_id_++; }
    void send(std::uint32_t object, std::uint32_t opcode, const std::vector<std::uint8_t>& payload);
    std::vector<Event> roundtrip();
    void key(std::uint32_t code, std::uint32_t state);

    int socket_ = -1;
    std::uint32_t next_id_ = 2;
    std::uint32_t fake_input_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace vindara::testing
