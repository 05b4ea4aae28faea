// The agent with one share upload under way: the same start-up and run as
// the vindara executable, which starts the upload of a small image as soon
// as it is up, to the service named in its settings. The test sends its
// signals while the service holds the upload.
//
//   share_upload_agent
//       prints "ended STATUS" after the run.
#include <cstdio>

#include "app/application.h"
#include "app/process_setup.h"
#include "sharing/share_upload_flow.h"
#include "utilities/rgba_image.h"

int main() {
    using namespace vindara;
    prepare_agent_process();
    const int status = run_application(std::nullopt, [](AppState&) {
        RgbaImage image(64, 48);
        for (std::uint32_t y = 0; y < image.height; ++y)
            for (std::uint32_t x = 0; x < image.width; ++x) {
                std::uint8_t* p = image.pixel(x, y);
                p[0] = static_cast<std::uint8_t>(x * 4);
                p[1] = static_cast<std::uint8_t>(y * 5);
                p[2] = 0x80;
                p[3] = 0xff;
            }
        start_share_upload(std::move(image));
    });
    std::printf("ended %d\n", status);
    return status;
}
