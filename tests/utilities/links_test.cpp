#include "utilities/links.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

namespace vindara {
namespace {

TEST(SafeLink, OnlyWebLinksToARealHost) {
    struct Case {
        const char* link;
        bool safe;
    };
    const Case cases[] = {
        {"https://example.org", true},
        {"https://example.org/path?q=1#top", true},
        {"HTTPS://Example.ORG/Path", true},
        {"http://LOCALHOST:8080/", true},
        {"http://localhost", true},
        {"http://127.0.0.1:3000/x", true},
        {"https://[2001:db8::1]:8443/", true},
        {"http://example.org/", false},
        {"http://localhost.example.org/", false},
        {"http://127.0.0.1.example.org/", false},
        // Credentials before the host: a browser goes to example.org.
        {"http://localhost:x@example.org/", false},
        {"http://localhost@example.org/", false},
        {"https://user:secret@example.org/", false},
        {"http://[::1]:8080/", false},
        {"http://[::1/", false},
        {"https://", false},
        {"https:///path", false},
        {"https:example.org", false},
        {"mailto:someone@example.org", false},
        {"file:///etc/passwd", false},
        {"ftp://example.org/", false},
        {"javascript://example.org/%0aalert(1)", false},
        {"https://exa mple.org/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_safe_link(c.link), c.safe) << c.link;
}

TEST(FileManagerCommands, KdeOpenersFirstThenXdgOpen) {
    using Commands = std::vector<std::vector<std::string>>;
    EXPECT_EQ(file_manager_commands(false, "/home/u/Pictures/Vindara"),
              (Commands{{"xdg-open", "/home/u/Pictures/Vindara"}}));
    const std::string folder = "/home/u/My Pictures";
    EXPECT_EQ(file_manager_commands(true, folder), (Commands{
                                                       {"dolphin", folder},
                                                       {"kioclient6", "exec", folder},
                                                       {"kioclient5", "exec", folder},
                                                       {"kde-open6", folder},
                                                       {"kde-open5", folder},
                                                       {"xdg-open", folder},
                                                   }));
}

TEST(FileManagerCommands, ARelativeFolderIsMadeAbsoluteSoItCannotReadAsAnOption) {
    const auto commands = file_manager_commands(false, "-n");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0][1], (std::filesystem::current_path() / "-n").string());
}

}  // namespace
}  // namespace vindara
