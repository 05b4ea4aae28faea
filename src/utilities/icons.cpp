#include "utilities/icons.h"

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "utilities/install_paths.h"

namespace vindara {

namespace {

constexpr const char* kAppId = "dev.tormel.vindara";

std::string app_name(const char* suffix) {
    return std::string(kAppId) + suffix;
}

// Both follow symbolic links; an error reads as "no".
bool regular_file_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool directory_at(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::filesystem::path apps_dir(const std::filesystem::path& data_dir, const char* size) {
    return data_dir / "icons" / "hicolor" / size / "apps";
}

GObjectPtr<GdkPaintable> load_texture(const std::filesystem::path& path) {
    if (!regular_file_at(path)) return {};
    auto file = GObjectPtr<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GErrorHolder error;
    auto texture =
        GObjectPtr<GdkTexture>::adopt(gdk_texture_new_from_file(file.get(), error.out()));
    if (!texture) return {};
    return GObjectPtr<GdkPaintable>::adopt(GDK_PAINTABLE(texture.release()));
}

// The hicolor folders the agent ships icons in, as "<size>/<context>". Every
// icon theme falls back to hicolor, whose index lists each of them, so GTK
// finds a file of these folders in any theme.
constexpr const char* kOwnHicolorFolders[] = {"16x16/apps",   "22x22/apps",    "24x24/apps",
                                              "32x32/apps",   "48x48/apps",    "64x64/apps",
                                              "512x512/apps", "scalable/apps", "scalable/actions"};

// The folder install_icon_theme_path handed to GTK; empty until it did.
std::filesystem::path& installed_theme_dir() {
    static std::filesystem::path dir;
    return dir;
}

// The icon names (PNG and SVG files) of a theme folder's own hicolor
// folders. An editor asks for a few dozen names as it is built, on the main
// thread: one listing serves them all instead of two file look-ups per
// folder and name. The listing is made again once any of the folders changed
// (its modification time), so files added or removed later are seen. A
// folder changed within the last seconds may change again without its time
// moving (file times are coarse): such a listing is not trusted, and made
// again at the next question.
class OwnIconNames {
  public:
    bool has(const std::filesystem::path& theme_dir, const std::string& name) {
        using Clock = std::filesystem::file_time_type::clock;
        std::vector<std::filesystem::file_time_type> stamps = folder_stamps(theme_dir);
        std::lock_guard lock(mutex_);
        if (theme_dir != theme_dir_ || stamps != stamps_ || !settled_) {
            const auto listed_at = Clock::now();
            names_ = list(theme_dir);
            theme_dir_ = theme_dir;
            stamps_ = std::move(stamps);
            settled_ = std::all_of(stamps_.begin(), stamps_.end(), [&](const auto& stamp) {
                return stamp + kSettledAfter < listed_at;
            });
        }
        return names_.count(name) > 0;
    }

  private:
    static constexpr std::chrono::seconds kSettledAfter{2};

    // A missing folder has the earliest time, so its coming is a change.
    static std::vector<std::filesystem::file_time_type> folder_stamps(
        const std::filesystem::path& theme_dir) {
        std::vector<std::filesystem::file_time_type> stamps;
        for (const char* folder : kOwnHicolorFolders) {
            std::error_code error;
            const auto stamp =
                std::filesystem::last_write_time(theme_dir / "hicolor" / folder, error);
            stamps.push_back(error ? std::filesystem::file_time_type::min() : stamp);
        }
        return stamps;
    }

    static std::unordered_set<std::string> list(const std::filesystem::path& theme_dir) {
        std::unordered_set<std::string> names;
        for (const char* folder : kOwnHicolorFolders) {
            std::error_code error;
            std::filesystem::directory_iterator entries(theme_dir / "hicolor" / folder, error);
            for (; !error && entries != std::filesystem::directory_iterator();
                 entries.increment(error)) {
                const std::filesystem::path& path = entries->path();
                const auto extension = path.extension();
                if ((extension == ".png" || extension == ".svg") && regular_file_at(path))
                    names.insert(path.stem().string());
            }
        }
        return names;
    }

    std::mutex mutex_;
    std::filesystem::path theme_dir_;
    std::vector<std::filesystem::file_time_type> stamps_;
    bool settled_ = false;
    std::unordered_set<std::string> names_;
};

}  // namespace

bool theme_folder_has_icon(const std::filesystem::path& theme_dir, const std::string& name) {
    if (theme_dir.empty()) return false;
    static OwnIconNames names;
    return names.has(theme_dir, name);
}

namespace {

// Whether a folder of GTK's search path holds the same hicolor folder as
// `theme_dir` (the source tree's theme folder links to the data folder's).
bool search_path_holds(GtkIconTheme* theme, const std::filesystem::path& theme_dir) {
    GUniquePtr<char*> paths(gtk_icon_theme_get_search_path(theme));
    for (char** path = paths.get(); path && *path; ++path) {
        std::error_code error;
        if (std::filesystem::equivalent(std::filesystem::path(*path) / "hicolor",
                                        theme_dir / "hicolor", error))
            return true;
    }
    return false;
}

// GTK drops the themes it has read whenever its search path changes, and
// reads them all again at the next question, which would otherwise be the
// main thread's, in the middle of building the first window after start-up.
// GTK reads its themes at start on a thread of its own (GLib's task pool),
// and its icon theme answers any thread: the same pool asks the first
// question here, so the read happens there. A main-thread question asked
// meanwhile waits for it, as it would have for GTK's own read.
void read_icon_themes_in_background(GtkIconTheme* theme) {
    auto task = GObjectPtr<GTask>::adopt(g_task_new(theme, nullptr, nullptr, nullptr));
    g_task_run_in_thread(
        task.get(), +[](GTask* self, gpointer source, gpointer, GCancellable*) {
            g_task_return_boolean(self, gtk_icon_theme_has_icon(GTK_ICON_THEME(source), kAppId));
        });
}

// A png_image is released on every path out of the decoder.
struct PngImage {
    png_image image{};
    PngImage() { image.version = PNG_IMAGE_VERSION; }
    ~PngImage() { png_image_free(&image); }
};

}  // namespace

std::filesystem::path source_data_dir() {
    return VINDARA_DATA_DIR;
}

IconFolders agent_icon_folders() {
    if (const auto share = installed_share_dir()) {
        if (regular_file_at(apps_dir(*share, "512x512") / app_name(".png")))
            return {*share, *share / "icons"};
    }
    return {source_data_dir(), source_data_dir() / "icon-theme"};
}

std::optional<TrayPixmap> load_tray_pixmap(const std::filesystem::path& png_file) {
    if (!regular_file_at(png_file)) return std::nullopt;
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, png_file.c_str())) return std::nullopt;
    // libpng hands the 8-bit sRGB formats over with straight alpha, which is
    // what the tray protocol carries.
    png.image.format = PNG_FORMAT_ARGB;
    TrayPixmap pixmap;
    pixmap.width = std::int32_t(png.image.width);
    pixmap.height = std::int32_t(png.image.height);
    pixmap.argb.resize(PNG_IMAGE_SIZE(png.image));
    if (!png_image_finish_read(&png.image, nullptr, pixmap.argb.data(), 0, nullptr))
        return std::nullopt;
    return pixmap;
}

std::vector<TrayPixmap> tray_icon_pixmaps(const std::filesystem::path& data_dir) {
    std::vector<TrayPixmap> pixmaps;
    for (const char* size : kTrayIconSizes) {
        if (auto pixmap = load_tray_pixmap(apps_dir(data_dir, size) / app_name("-tray.png")))
            pixmaps.push_back(std::move(*pixmap));
    }
    return pixmaps;
}

std::vector<TrayPixmap> tray_icon_pixmaps() {
    return tray_icon_pixmaps(agent_icon_folders().data_dir);
}

std::string tray_icon_theme_dir(const EnvironmentMap& environment) {
    std::vector<std::string> candidates;
    if (const auto data = environment.find("XDG_DATA_HOME");
        data != environment.end() && !data->second.empty())
        candidates.push_back(data->second + "/icons");
    if (const auto home = environment.find("HOME"); home != environment.end())
        candidates.push_back(home->second + "/.local/share/icons");
    candidates.push_back("/usr/local/share/icons");
    candidates.push_back("/usr/share/icons");
    for (const auto& candidate : candidates) {
        if (directory_at(candidate + "/hicolor")) return candidate;
    }
    return "/usr/share/icons";
}

std::string tray_icon_theme_dir() {
    EnvironmentMap environment;
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        if (const char* value = std::getenv(name)) environment.emplace(name, value);
    }
    return tray_icon_theme_dir(environment);
}

void start_icon_theme_read() {
    if (GdkDisplay* display = gdk_display_get_default())
        (void)gtk_icon_theme_get_for_display(display);
}

void add_icon_folder_to_data_dirs() {
    const std::filesystem::path data_dir = agent_icon_folders().data_dir;
    if (!directory_at(data_dir / "icons" / "hicolor")) return;
    const char* current = std::getenv("XDG_DATA_DIRS");
    const std::optional<std::string> saved =
        current ? std::optional<std::string>(current) : std::nullopt;
    // GLib's own list when the variable is absent or empty.
    std::string dirs = current && *current ? current : "/usr/local/share/:/usr/share/";
    std::stringstream entries(dirs);
    for (std::string entry; std::getline(entries, entry, ':');) {
        std::error_code error;
        if (!entry.empty() && std::filesystem::equivalent(entry, data_dir, error)) return;
    }
    setenv("XDG_DATA_DIRS", (dirs + ":" + data_dir.string()).c_str(), 1);
    (void)g_get_system_data_dirs();
    if (saved)
        setenv("XDG_DATA_DIRS", saved->c_str(), 1);
    else
        unsetenv("XDG_DATA_DIRS");
}

bool own_icon_folder_has_icon(const std::string& name) {
    return theme_folder_has_icon(agent_icon_folders().theme_dir, name);
}

void install_icon_theme_path() {
    static bool done = false;
    if (done) return;
    done = true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    const auto theme_dir = agent_icon_folders().theme_dir;
    if (!directory_at(theme_dir)) return;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    installed_theme_dir() = theme_dir;
    // The folder is usually one GTK searches already (add_icon_folder_to_data_dirs,
    // or an install under a share folder of XDG_DATA_DIRS): adding it again
    // would only have GTK read every theme anew.
    if (search_path_holds(theme, theme_dir)) return;
    gtk_icon_theme_add_search_path(theme, theme_dir.c_str());
    read_icon_themes_in_background(theme);
}

bool icon_theme_has_icon(const std::string& name) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return false;
    // GTK reads the desktop's themes on a thread of its own, and its first
    // question waits for that read (a good part of the agent's start-up). The
    // agent's own icons are known from its own folder without it.
    if (theme_folder_has_icon(installed_theme_dir(), name)) return true;
    return gtk_icon_theme_has_icon(gtk_icon_theme_get_for_display(display), name.c_str());
}

std::string themed_or_own_icon(const std::string& name) {
    install_icon_theme_path();
    if (icon_theme_has_icon(name)) return name;
    std::string own = app_name("-") + name;
    return icon_theme_has_icon(own) ? own : name;
}

std::string tray_icon_name(const std::filesystem::path& data_dir) {
    const std::string name = app_name("-tray");
    if (icon_theme_has_icon(name)) return name;
    const auto file = apps_dir(data_dir, "24x24") / (name + ".png");
    if (regular_file_at(file)) return file.string();
    return name;
}

std::string tray_icon_name() {
    return tray_icon_name(agent_icon_folders().data_dir);
}

GObjectPtr<GdkPaintable> load_app_icon(const std::filesystem::path& data_dir) {
    if (icon_theme_has_icon(kAppId)) {
        GdkDisplay* display = gdk_display_get_default();
        auto icon = GObjectPtr<GIcon>::adopt(g_themed_icon_new(kAppId));
        auto paintable = GObjectPtr<GtkIconPaintable>::adopt(
            gtk_icon_theme_lookup_by_gicon(gtk_icon_theme_get_for_display(display), icon.get(), 48,
                                           1, GTK_TEXT_DIR_NONE, GtkIconLookupFlags(0)));
        return GObjectPtr<GdkPaintable>::adopt(GDK_PAINTABLE(paintable.release()));
    }
    const auto folder = apps_dir(data_dir, "512x512");
    for (const char* extension : {".png", ".svg"}) {
        if (auto texture = load_texture(folder / app_name(extension))) return texture;
    }
    return {};
}

GObjectPtr<GdkPaintable> load_app_icon() {
    return load_app_icon(agent_icon_folders().data_dir);
}

bool app_symbolic_icon_loads(const std::filesystem::path& data_dir) {
    return bool(load_texture(apps_dir(data_dir, "symbolic") / app_name("-symbolic.svg")));
}

bool app_symbolic_icon_loads() {
    return app_symbolic_icon_loads(agent_icon_folders().data_dir);
}

}  // namespace vindara
