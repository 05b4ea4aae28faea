// The start-up decision on GDK's OpenGL set-up.
#include "app/process_setup.h"

#include <gtest/gtest.h>

namespace vindara {
namespace {

TEST(ProcessSetup, GlIsTurnedOffOnlyForCairoAndAnUnsetGdkDebug) {
    struct Case {
        const char* gsk_renderer;
        const char* gdk_debug;
        std::optional<std::string_view> expected;
    };
    const Case cases[] = {
        {"cairo", nullptr, "gl-disable"},
        // The user's own debug flags stay exactly as given.
        {"cairo", "", std::nullopt},
        {"cairo", "misc", std::nullopt},
        // Renderers that draw with GL need it; an empty value means GTK's default.
        {"gl", nullptr, std::nullopt},
        {"ngl", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"Cairo", nullptr, std::nullopt},
        {nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gl_off_gdk_debug(c.gsk_renderer, c.gdk_debug), c.expected)
            << (c.gsk_renderer ? c.gsk_renderer : "(unset)") << " / "
            << (c.gdk_debug ? c.gdk_debug : "(unset)");
    }
}

}  // namespace
}  // namespace vindara
