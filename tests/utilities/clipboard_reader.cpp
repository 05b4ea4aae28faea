// A separate clipboard reader for the clipboard tests: reads the default
// display's clipboard in each MIME type given and writes the bytes to
// OUTPUT-PREFIX.0, OUTPUT-PREFIX.1, ..., as another application on the
// desktop would receive them.
//
//   clipboard_reader OUTPUT-PREFIX MIME-TYPE...

#include <gtk/gtk.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/clipboard_reading.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: clipboard_reader OUTPUT-PREFIX MIME-TYPE...\n");
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "clipboard_reader: no display\n");
        return 3;
    }
    for (int i = 2; i < argc; ++i) {
        // Generous: the owner answers from its main loop, which a loaded
        // machine may not run for a while.
        const auto data = vindara::testing::read_clipboard(argv[i], std::chrono::seconds(60));
        if (!data) {
            std::fprintf(stderr, "clipboard_reader: nothing in %s\n", argv[i]);
            return 1;
        }
        std::ofstream out(std::string(argv[1]) + "." + std::to_string(i - 2), std::ios::binary);
        out.write(reinterpret_cast<const char*>(data->bytes.data()),
                  static_cast<std::streamsize>(data->bytes.size()));
        if (!out) return 1;
    }
    return 0;
}
