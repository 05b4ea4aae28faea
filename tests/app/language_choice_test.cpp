// The language chosen in the settings file (appLanguage) decides the texts of
// the tray menu, the settings window and the editor, read from the shipped
// tables through the real lookup: once from an explicit translation folder,
// once from the folder the agent finds by itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/app_state.h"
#include "settings/app_settings.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "utilities/l10n.h"

namespace vindara {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* code;
    const char* tray_settings;  // menu.settings
    const char* settings_tray;  // settings.menuBar.label, a text of the linux layer
    const char* editor_save;    // editor.save
};

const Case kCases[] = {
    {"de", "Einstellungen\u2026", "Symbol im Systemabschnitt anzeigen", "Speichern"},
    {"es", "Configuraci\u00f3n\u2026", "Mostrar icono en la bandeja del sistema", "Guardar"},
    {"fr", "Param\u00e8tres\u2026", "Afficher l\u2019ic\u00f4ne dans la zone de notification",
     "Enregistrer"},
    {"bs", "Postavke\u2026", "Prika\u017ei ikonu u sistemskoj traci", "Sa\u010duvaj"},
    {"sr", "Pode\u0161avanja\u2026", "Prika\u017ei ikonu u sistemskoj traci", "Sa\u010duvaj"},
    {"sr-Cyrl", "\u041f\u043e\u0434\u0435\u0448\u0430\u0432\u0430\u045a\u0430\u2026",
     "\u041f\u0440\u0438\u043a\u0430\u0436\u0438 \u0438\u043a\u043e\u043d\u0443 \u0443 "
     "\u0441\u0438\u0441\u0442\u0435\u043c\u0441\u043a\u043e\u0458 \u0442\u0440\u0430\u0446\u0438",
     "\u0421\u0430\u0447\u0443\u0432\u0430\u0458"},
    {"hr", "Postavke\u2026", "Prika\u017ei ikonu u sistemskoj traci", "Spremi"},
    {"en", "Settings\u2026", "Show tray icon", "Save"},
};

void expect_texts_of(const Case& c) {
    SCOPED_TRACE(c.code);
    set_app_language(configured_language());
    EXPECT_EQ(current_language_code(), c.code);
    EXPECT_EQ(tr("menu.settings"), c.tray_settings);
    EXPECT_EQ(tr("settings.menuBar.label"), c.settings_tray);
    EXPECT_EQ(tr("editor.save"), c.editor_save);
}

// The first language comes from the settings file as the agent finds it at
// start; the others are saved the way the settings window saves a choice.
void check_every_language() {
    testing::TempHome home;
    testing::ScopedEnv env;
    env.set("LANG", "C.UTF-8");
    env.unset("LC_ALL");
    env.unset("LC_MESSAGES");
    const fs::path file = default_settings_path();
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "{\"appLanguage\": \"" << kCases[0].code << "\"}\n";
    expect_texts_of(kCases[0]);
    for (const Case& c : kCases) {
        settings_set_string(shared_settings(), "appLanguage", c.code);
        settings_save(shared_settings());
        expect_texts_of(c);
    }
    // "system" follows the environment's locale.
    env.set("LANG", "hr_HR.UTF-8");
    settings_set_string(shared_settings(), "appLanguage", "system");
    set_app_language(configured_language());
    EXPECT_EQ(tr("editor.save"), "Spremi");
}

TEST(LanguageChoice, EveryLanguageFromTheGivenTranslationFolder) {
    testing::ScopedEnv env;
    env.set("VINDARA_LOCALES_DIR", fs::path(VINDARA_SOURCE_DIR "/locales").string());
    check_every_language();
}

TEST(LanguageChoice, EveryLanguageFromTheFolderTheAgentFinds) {
    testing::ScopedEnv env;
    env.unset("VINDARA_LOCALES_DIR");
    if (fs::exists("/usr/share/vindara/locales/shared/en.strings") ||
        fs::exists("/app/share/vindara/locales/shared/en.strings")) {
        GTEST_SKIP() << "an installed translation folder takes precedence";
    }
    ASSERT_TRUE(fs::equivalent(locales_dir(), fs::path(VINDARA_SOURCE_DIR "/locales")))
        << locales_dir();
    check_every_language();
}

}  // namespace
}  // namespace vindara
