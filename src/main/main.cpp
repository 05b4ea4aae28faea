// The process entry: for now only the informational options.
#include <cstdio>
#include <cstring>

#include "telemetry/http_request.h"

namespace {

constexpr const char* kUsage =
    "Usage: vindara [OPTION]\n"
    "  -V, --version          print the version and exit\n"
    "  -h, --help             print this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
    // The HTTP library's global set-up is not thread-safe: run it before any
    // worker thread exists.
    vindara::http_global_init();
    if (argc > 1) {
        const char* first = argv[1];
        if (std::strcmp(first, "-V") == 0 || std::strcmp(first, "--version") == 0) {
            std::printf("Vindara 1.0.2\n");
            return 0;
        }
        if (std::strcmp(first, "-h") == 0 || std::strcmp(first, "--help") == 0) {
            std::fputs(kUsage, stderr);
            return 0;
        }
        std::fprintf(stderr, "unknown argument: %s\n%s", first, kUsage);
        return 2;
    }
    return 0;
}
