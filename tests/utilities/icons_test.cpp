/*
 * Tests the icon helpers: turning the tray PNGs into ARGB pixmaps, picking an icon theme folder
 * from an environment map, answering icon lookups from a folder listing without a display, and
 * adding the data folder's icon theme to GTK's search path. Tests without a display build
 * throwaway data folders under a TempHome and write real PNGs through libpng. The IconTheme
 * fixture starts GTK on a TestDisplay and counts how often the data icon-theme folder appears in
 * GTK's search path. Order matters in the fixture tests: XDG_DATA_DIRS is set before start_gtk,
 * and install_icon_theme_path runs before the lookups that expect the agent's icons to be found.
 */
#include "utilities/icons.h"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_home.h"
#include "support/test_display.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

// Shipped data folder in the source tree, located through the compiled-in VINDARA_SOURCE_DIR;
// tests that need the real icons read from here, and the others build their own data folder.
const fs::path kData = fs::path(VINDARA_SOURCE_DIR) / "data";

// Path of the tray PNG for one size folder, such as "24x24", under a data root; the tests expect
// tray_icon_pixmaps and tray_icon_name to read this layout.
fs::path tray_file(const fs::path& data, const char* size) {
    return data / "icons" / "hicolor" / size / "apps" / "dev.tormel.vindara-tray.png";
}

// Parent folders are created first because ofstream does not create them. The stream is a
// temporary, so it is closed at the end of the statement and the file is complete before the next
// line reads it.
void write_bytes(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes straight-alpha RGBA pixels as a PNG.
void write_png(const fs::path& path, int width, int height, const std::vector<std::uint8_t>& rgba) {
    fs::create_directories(path.parent_path());
    // Zero-initialised, so every field of the simplified libpng API that is not set below starts
    // empty.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    // A row stride of 0 lets libpng work the stride out from the width and the format. ASSERT_TRUE
    // in a void helper returns only from this helper, so the calling test goes on even when the
    // write fails.
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr));
}

TEST(TrayPixmaps, ShippedIconsComeInEverySizeAsArgb) {
    const auto pixmaps = tray_icon_pixmaps(kData);
    // Expected order of the pixmaps, smallest first; each index of the result is checked against
    // the same index here.
    const int sizes[] = {16, 22, 24, 32, 48, 64};
    // ASSERT rather than EXPECT, so the indexing below never runs past the end of sizes.
    ASSERT_EQ(pixmaps.size(), std::size(sizes));
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
        const auto& pixmap = pixmaps[i];
        EXPECT_EQ(pixmap.width, sizes[i]);
        EXPECT_EQ(pixmap.height, sizes[i]);
        // Four bytes per pixel, so the 16-pixel icon must give 16·16·4 = 1024 bytes.
        ASSERT_EQ(pixmap.argb.size(), std::size_t(sizes[i] * sizes[i] * 4));
        // The tile has rounded corners: the corner pixel is transparent and
        // the middle one opaque, with alpha in the first byte of each pixel.
        EXPECT_EQ(pixmap.argb[0], 0) << sizes[i];
        // Byte offset of the pixel at (size/2, size/2). For size 22 this is (11·22 + 11)·4 = 1012,
        // which is that pixel's alpha byte.
        const std::size_t middle = (std::size_t(sizes[i] / 2) * sizes[i] + sizes[i] / 2) * 4;
        EXPECT_EQ(pixmap.argb[middle], 255) << sizes[i];
    }
}

TEST(TrayPixmaps, PixelsInNetworkOrderWithStraightAlpha) {
    testing::TempHome home;
    const auto data = home.root() / "data";
    // Red opaque, then half-transparent green: alpha is not multiplied in.
    write_png(tray_file(data, "24x24"), 2, 1, {255, 0, 0, 255, 0, 200, 0, 128});
    const auto pixmaps = tray_icon_pixmaps(data);
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 2);  // the image's size, not the folder's
    EXPECT_EQ(pixmaps[0].height, 1);
    EXPECT_EQ(pixmaps[0].argb, (std::vector<std::uint8_t>{255, 255, 0, 0, 128, 0, 200, 0}));
}

TEST(TrayPixmaps, MissingAndCorruptFilesAreSkipped) {
    testing::TempHome home;
    const auto data = home.root() / "data";
    // With no icons folder at all, the result is empty rather than an error.
    EXPECT_TRUE(tray_icon_pixmaps(data).empty());

    // The only valid file; each of the other sizes below fails in a different way and must drop
    // out without taking the valid one with it.
    write_png(tray_file(data, "48x48"), 48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 255));
    // The file begins like a PNG, so the failure can only be detected while decoding, not from its
    // first bytes.
    write_bytes(tray_file(data, "16x16"), "\x89PNG\r\n\x1a\n not really a PNG");
    // A PNG cut off half way through its pixel data.
    write_png(tray_file(data, "32x32"), 32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 7));
    // Halving the file keeps the header and cuts into the pixel data, so the image's size can be
    // read but its pixels cannot be decoded.
    const auto truncated = fs::file_size(tray_file(data, "32x32")) / 2;
    fs::resize_file(tray_file(data, "32x32"), truncated);
    // A folder where a file is expected.
    fs::create_directories(tray_file(data, "64x64"));

    const auto pixmaps = tray_icon_pixmaps(data);
    ASSERT_EQ(pixmaps.size(), 1u);
    EXPECT_EQ(pixmaps[0].width, 48);
}

// The expected candidates, in order, are XDG_DATA_HOME/icons, HOME/.local/share/icons, then
// /usr/local/share/icons, and /usr/share/icons last. A candidate counts only when it has a hicolor
// folder.
TEST(TrayIconThemeDir, FirstCandidateWithAHicolorFolder) {
    testing::TempHome home;
    const auto data_home = home.root() / "xdg-data";
    const auto user_home = home.root() / "user";
    EnvironmentMap environment{{"XDG_DATA_HOME", data_home.string()}, {"HOME", user_home.string()}};
    // The system answer depends on the machine running the test, so it is worked out here the same
    // way the function is expected to work it out.
    const std::string system = fs::is_directory("/usr/local/share/icons/hicolor")
                                   ? "/usr/local/share/icons"
                                   : "/usr/share/icons";

    // Neither user folder exists yet, so the answer falls through to the system folder.
    EXPECT_EQ(tray_icon_theme_dir(environment), system);
    // Creating each hicolor folder in turn shows that an earlier candidate wins as soon as it
    // qualifies.
    fs::create_directories(user_home / ".local/share/icons/hicolor");
    EXPECT_EQ(tray_icon_theme_dir(environment), user_home.string() + "/.local/share/icons");
    fs::create_directories(data_home / "icons/hicolor");
    EXPECT_EQ(tray_icon_theme_dir(environment), data_home.string() + "/icons");

    // An empty XDG_DATA_HOME is skipped; HOME is used even when empty.
    environment["XDG_DATA_HOME"] = "";
    EXPECT_EQ(tray_icon_theme_dir(environment), user_home.string() + "/.local/share/icons");
    environment["HOME"] = "";
    // With HOME empty, the second candidate becomes "/.local/share/icons" at the filesystem root,
    // so the expected answer depends on whether the host has that folder.
    const std::string root_candidate =
        fs::is_directory("/.local/share/icons/hicolor") ? "/.local/share/icons" : system;
    EXPECT_EQ(tray_icon_theme_dir(environment), root_candidate);
    // A regular file named hicolor is no theme.
    fs::remove_all(user_home / ".local/share/icons/hicolor");
    write_bytes(user_home / ".local/share/icons/hicolor", "");
    environment["HOME"] = user_home.string();
    EXPECT_EQ(tray_icon_theme_dir(environment), system);
}

// The agent's icon folders are answered from a listing, which must follow
// the files as they come and go.
TEST(IconFilesWithoutDisplay, ThemeFolderAnswersFollowFilesAddedAndRemoved) {
    testing::TempHome home;
    const fs::path theme = home.root() / "theme";
    const fs::path actions = theme / "hicolor/scalable/actions";
    const fs::path apps = theme / "hicolor/48x48/apps";
    write_bytes(actions / "tool-symbolic.svg", "<svg/>");
    write_bytes(apps / "app.png", "png");
    write_bytes(apps / "notes.txt", "text");
    write_bytes(theme / "hicolor/128x128/apps/elsewhere.png", "png");
    fs::create_directories(apps / "folder.png");
    // Folders as an install leaves them, long unchanged.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& folder : {actions, apps}) fs::last_write_time(folder, settled);

    struct Case {
        const char* name;
        bool found;
    };
    // Checks every case against one theme folder and tags each failure with the icon name.
    const auto expect = [&](const fs::path& dir, std::initializer_list<Case> cases) {
        for (const Case& c : cases)
            EXPECT_EQ(theme_folder_has_icon(dir, c.name), c.found) << c.name;
    };
    // Names are matched by stem and only to image files in the expected folders: a .txt file, a
    // folder named like a PNG, the name with its extension, and the PNG in the 128x128 folder are
    // all expected to be absent.
    expect(theme, {{"tool-symbolic", true},
                   {"app", true},
                   {"notes", false},
                   {"folder", false},
                   {"elsewhere", false},
                   {"tool-symbolic.svg", false},
                   {"missing", false}});

    write_bytes(apps / "added.svg", "<svg/>");
    expect(theme, {{"added", true}, {"app", true}});
    // The time is reset before the removal, so the removal again moves the folder time from an
    // hour back to now, instead of landing in the same tick as the write of added.svg.
    fs::last_write_time(apps, settled);
    fs::remove(apps / "app.png");
    expect(theme, {{"app", false}, {"added", true}});
    // A size folder created after the earlier answers must still be found, not only changes inside
    // folders seen before.
    write_bytes(theme / "hicolor/16x16/apps/small.png", "png");
    expect(theme, {{"small", true}, {"tool-symbolic", true}});

    const fs::path other = home.root() / "other";
    write_bytes(other / "hicolor/scalable/apps/other.svg", "<svg/>");
    // Answers belong to their own theme folder: an icon found in one must not appear in the other.
    expect(other, {{"other", true}, {"tool-symbolic", false}});
    expect(theme, {{"other", false}, {"tool-symbolic", true}});
    // An empty path finds nothing.
    EXPECT_FALSE(theme_folder_has_icon(fs::path(), "tool-symbolic"));
}

// Without a display the theme has nothing, so the files decide.
TEST(IconFilesWithoutDisplay, TrayNameAppIconAndSymbolicIcon) {
    testing::TempHome home;
    const auto empty = home.root() / "nothing-here";
    // No display means GTK's theme has no icons, so these answers come from the data folder alone.
    EXPECT_FALSE(icon_theme_has_icon("dev.tormel.vindara"));
    // With no files, the plain icon name comes back; with the shipped files, the full path of the
    // 24-pixel PNG comes back instead.
    EXPECT_EQ(tray_icon_name(empty), "dev.tormel.vindara-tray");
    EXPECT_FALSE(load_app_icon(empty));
    EXPECT_FALSE(app_symbolic_icon_loads(empty));

    EXPECT_EQ(tray_icon_name(kData), tray_file(kData, "24x24").string());
    auto icon = load_app_icon(kData);
    ASSERT_TRUE(icon);
    // 512 is the size of the shipped 512x512 app icon, loaded straight from the file.
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(icon.get()), 512);
    EXPECT_TRUE(app_symbolic_icon_loads(kData));
}

TEST(IconFilesWithoutDisplay, BrokenPngAppIconFallsBackToTheSvg) {
    testing::TempHome home;
    const auto data = home.root() / "data";
    const auto apps = data / "icons/hicolor/512x512/apps";
    // A PNG that cannot decode, next to a working SVG copied from the shipped data.
    write_bytes(apps / "dev.tormel.vindara.png", "broken");
    fs::create_directories(apps);
    fs::copy_file(kData / "icons/hicolor/512x512/apps/dev.tormel.vindara.svg",
                  apps / "dev.tormel.vindara.svg");
    auto icon = load_app_icon(data);
    ASSERT_TRUE(icon);
    // A texture rather than an icon paintable shows the SVG file was loaded directly, rendered at
    // its 512-pixel size.
    EXPECT_TRUE(GDK_IS_TEXTURE(icon.get()));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(icon.get()), 512);

    fs::remove(apps / "dev.tormel.vindara.svg");
    // With the SVG unreadable as well, no candidate is left and the load returns empty.
    write_bytes(apps / "dev.tormel.vindara.svg", "<svg");
    EXPECT_FALSE(load_app_icon(data));

    const auto symbolic = data / "icons/hicolor/symbolic/apps/dev.tormel.vindara-symbolic.svg";
    // An unfinished SVG must make the symbolic check fail, not just pass because the file exists.
    write_bytes(symbolic, "<svg xmlns=");
    EXPECT_FALSE(app_symbolic_icon_loads(data));
}

}  // namespace
}  // namespace vindara

namespace vindara {
namespace {

// Members are destroyed in reverse order of declaration: env_ first, then display_, then home_.
class IconTheme : public ::testing::Test {
  protected:
    // The display comes up before GTK initialises so that GTK can find it. The cairo renderer is
    // GTK's software renderer, and the bus address points at a path that does not exist, so GTK
    // gets no session bus.
    void start_gtk() {
        display_.emplace();
        env_.set("GSK_RENDERER", "cairo");
        env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vindara-test-bus");
        ASSERT_TRUE(gtk_init_check());
    }
    // Counts exact string matches with the data folder's icon-theme path. A folder reached through
    // another path, such as a symlink, is not counted.
    int theme_paths_added() {
        GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
        GUniquePtr<char*> paths(gtk_icon_theme_get_search_path(theme));
        int count = 0;
        for (char** path = paths.get(); path && *path; ++path)
            count += std::string(*path) == (kData / "icon-theme").string();
        return count;
    }

    testing::TempHome home_;
    std::optional<testing::TestDisplay> display_;
    testing::ScopedEnv env_;
};

TEST_F(IconTheme, InstalledOnceAndThenPreferredToTheFiles) {
    start_gtk();
    // Before installation, neither the theme nor the files named by the bare icon name are known
    // to GTK, so tray_icon_name returns the PNG's full path.
    EXPECT_FALSE(icon_theme_has_icon("dev.tormel.vindara-tray"));
    EXPECT_EQ(tray_icon_name(), tray_file(kData, "24x24").string());

    // Called twice on purpose: the path must appear in GTK's search path only once.
    install_icon_theme_path();
    install_icon_theme_path();
    EXPECT_EQ(theme_paths_added(), 1);
    EXPECT_TRUE(icon_theme_has_icon("dev.tormel.vindara-tray"));
    EXPECT_TRUE(icon_theme_has_icon("dev.tormel.vindara"));
    EXPECT_EQ(tray_icon_name(), "dev.tormel.vindara-tray");
    auto icon = load_app_icon();
    ASSERT_TRUE(icon);
    EXPECT_TRUE(GTK_IS_ICON_PAINTABLE(icon.get()));
    // Through the theme, the app icon is a GTK icon paintable of 48 pixels, not the 512-pixel
    // texture loaded from the file.
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(icon.get()), 48);
}

// The agent answers for its own icons from its folder; GTK, once it has read
// the desktop's themes, must say the same for every one of them.
TEST_F(IconTheme, OwnIconsAnsweredFromTheFolderAsGtkAnswersThem) {
    start_gtk();
    install_icon_theme_path();
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    int checked = 0;
    // Switching the theme name makes GTK look the icons up again under each theme.
    for (const char* theme_name : {"Adwaita", "hicolor"}) {
        g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", theme_name, nullptr);
        // Follows directory symlinks, so size folders that are links are walked too.
        for (const auto& entry :
             fs::recursive_directory_iterator(kData / "icon-theme" / "hicolor",
                                              fs::directory_options::follow_directory_symlink)) {
            const auto extension = entry.path().extension();
            if (extension != ".png" && extension != ".svg") continue;
            const std::string name = entry.path().stem().string();
            // Only the names icon_theme_has_icon claims are checked against GTK, and checked must
            // end above zero so the loop cannot pass without comparing anything.
            if (!icon_theme_has_icon(name)) continue;
            ++checked;
            EXPECT_TRUE(gtk_icon_theme_has_icon(theme, name.c_str()))
                << theme_name << " " << entry.path();
        }
    }
    EXPECT_GT(checked, 0);
    // A made-up name with the agent's prefix must still be refused.
    EXPECT_FALSE(icon_theme_has_icon("dev.tormel.vindara-no-such-icon"));
}

// A folder GTK searches already (an install under a share folder of
// XDG_DATA_DIRS) is not added again: that would only have GTK read every
// theme anew.
TEST_F(IconTheme, AFolderGtkSearchesAlreadyIsNotAddedAgain) {
    const auto share = home_.root() / "share";
    fs::create_directories(share);
    // share/icons is a link to the data icon-theme folder, so GTK reaches the agent's icons
    // through XDG_DATA_DIRS under a different path.
    fs::create_directory_symlink(kData / "icon-theme", share / "icons");
    env_.set("XDG_DATA_DIRS", share.string() + ":/usr/local/share:/usr/share");
    start_gtk();
    install_icon_theme_path();
    // Zero means installation saw that GTK already searches the folder and added nothing.
    EXPECT_EQ(theme_paths_added(), 0);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "dev.tormel.vindara-tray"));
    EXPECT_TRUE(icon_theme_has_icon("dev.tormel.vindara-tray"));
    EXPECT_EQ(tray_icon_name(), "dev.tormel.vindara-tray");
}

// Before GTK starts, the agent's folder joins the data folders GLib hands out
// once per process, so GTK's first read of the themes has the agent's icons
// and nothing is added later; the variable programs inherit stays the user's.
TEST_F(IconTheme, TheAgentFolderIsReadWithTheDesktopThemesFromTheStart) {
    // Runs once with XDG_DATA_DIRS set and once with it unset; in both runs the variable must come
    // out of the call exactly as it went in.
    for (const char* user_dirs :
         {"/usr/local/share:/usr/share", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(user_dirs ? user_dirs : "(unset)");
        if (user_dirs)
            env_.set("XDG_DATA_DIRS", user_dirs);
        else
            env_.unset("XDG_DATA_DIRS");
        add_icon_folder_to_data_dirs();
        const char* after = std::getenv("XDG_DATA_DIRS");
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt,
                  user_dirs ? std::optional<std::string>(user_dirs) : std::nullopt);
    }
    bool listed = false;
    // g_get_system_data_dirs must include the data folder. fs::equivalent compares the real files,
    // so a differently spelled path to the same folder still matches.
    for (const char* const* dir = g_get_system_data_dirs(); *dir; ++dir)
        listed = listed || fs::equivalent(*dir, kData);
    EXPECT_TRUE(listed);

    start_gtk();
    install_icon_theme_path();
    // The icons are already on GTK's first read, so installation has nothing to add.
    EXPECT_EQ(theme_paths_added(), 0);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "dev.tormel.vindara-tray"));
    EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "dev.tormel.vindara-draw-arrow-symbolic"));
    EXPECT_EQ(tray_icon_name(), "dev.tormel.vindara-tray");
}

TEST_F(IconTheme, AFirstCallWithoutADisplayIsSpentForGood) {
    // Called before GTK has a display; the later call must not add the path either.
    install_icon_theme_path();
    start_gtk();
    install_icon_theme_path();
    EXPECT_EQ(theme_paths_added(), 0);
    EXPECT_FALSE(icon_theme_has_icon("dev.tormel.vindara"));
}

}  // namespace
}  // namespace vindara

namespace vindara {
namespace {

// Reuses IconTheme's GTK start-up and its count of added search paths.
class OwnIconFallback : public IconTheme {};

TEST_F(OwnIconFallback, ThemeNameWhereTheThemeHasItElseTheAgentsOwnDrawing) {
    // A theme of the desktop that draws one of the tool icons itself.
    const fs::path theme = home_.data_home() / "icons" / "VindaraTestTheme";
    // A minimal theme that inherits hicolor and has one scalable actions folder.
    write_bytes(theme / "index.theme",
                "[Icon Theme]\nName=VindaraTestTheme\nInherits=hicolor\n"
                "Directories=scalable/actions\n\n[scalable/actions]\nSize=16\nMinSize=8\n"
                "MaxSize=512\nType=Scalable\n");
    const std::string drawing =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\">"
        "<path d=\"M1 1h14v14H1z\"/></svg>";
    // Draws only draw-rectangle-symbolic, so draw-ellipse-symbolic must still fall back to the
    // agent's drawing under this theme.
    write_bytes(theme / "scalable/actions/draw-rectangle-symbolic.svg", drawing);
    start_gtk();

    struct Case {
        const char* theme;
        const char* name;
        std::string shown;
    };
    // The name comes back as given when the current theme has it or when no drawing exists
    // anywhere; otherwise the agent's prefixed name comes back.
    const Case cases[] = {
        {"Adwaita", "edit-undo-symbolic", "edit-undo-symbolic"},
        {"Adwaita", "draw-rectangle-symbolic", "dev.tormel.vindara-draw-rectangle-symbolic"},
        {"Adwaita", "zoom-pixels-symbolic", "dev.tormel.vindara-zoom-pixels-symbolic"},
        {"Adwaita", "no-such-icon-anywhere", "no-such-icon-anywhere"},
        {"VindaraTestTheme", "draw-rectangle-symbolic", "draw-rectangle-symbolic"},
        {"VindaraTestTheme", "draw-ellipse-symbolic", "dev.tormel.vindara-draw-ellipse-symbolic"},
    };
    for (const Case& c : cases) {
        g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", c.theme, nullptr);
        EXPECT_EQ(themed_or_own_icon(c.name), c.shown) << c.theme << " " << c.name;
    }
    // Lookups across both themes add the data folder to GTK's search path exactly once.
    EXPECT_EQ(theme_paths_added(), 1);

    // Every drawing the agent ships is found and loads, on the default theme.
    g_object_set(gtk_settings_get_default(), "gtk-icon-theme-name", "Adwaita", nullptr);
    GtkIconTheme* icons = gtk_icon_theme_get_for_display(gdk_display_get_default());
    int shipped = 0;
    for (const auto& entry : fs::directory_iterator(kData / "icons/hicolor/scalable/actions")) {
        const std::string name = entry.path().stem().string();
        ++shipped;
        ASSERT_TRUE(icon_theme_has_icon(name)) << name;
        // Looked up at 16 pixels, scale 1, under the default theme.
        auto paintable = GObjectPtr<GtkIconPaintable>::adopt(gtk_icon_theme_lookup_icon(
            icons, name.c_str(), nullptr, 16, 1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
        ASSERT_TRUE(paintable) << name;
        auto file = GObjectPtr<GFile>::adopt(gtk_icon_paintable_get_file(paintable.get()));
        ASSERT_TRUE(file) << name;
        auto path = GCharPtr::adopt(g_file_get_path(file.get()));
        // GTK must resolve each name to the shipped file itself, not to a theme's drawing with the
        // same name.
        EXPECT_EQ(fs::path(path.text()).filename(), entry.path().filename());
        // Loading each file directly shows that the shipped drawing decodes.
        auto texture = GObjectPtr<GdkTexture>::adopt(
            gdk_texture_new_from_filename(entry.path().c_str(), nullptr));
        EXPECT_TRUE(texture) << name;
    }
    EXPECT_GT(shipped, 0);
}

}  // namespace
}  // namespace vindara
