#include "capture/capture_backend.h"

#include "capture/kwin_capture.h"
#include "capture/portal_capture.h"
#include "capture/x11_capture.h"

namespace vindara {

namespace {

// A Wayland session none of whose routes can be used.
class UnavailableBackend final : public CaptureBackend {
  public:
    std::string_view name() const override { return "unavailable"; }
    CaptureOutcome capture_full_screen() override { return CaptureFailure::Unsupported; }
};

class X11Backend final : public CaptureBackend {
  public:
    explicit X11Backend(CaptureOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "x11"; }
    CaptureOutcome capture_full_screen() override { return capture_x11_screen(options_); }

  private:
    CaptureOptions options_;
};

}  // namespace

std::unique_ptr<CaptureBackend> make_x11_capture_backend(const CaptureOptions& options) {
    return std::make_unique<X11Backend>(options);
}

std::unique_ptr<CaptureBackend> select_capture_backend(const SessionEnvironment& environment,
                                                       const CaptureOptions& options) {
    if (environment.wayland()) {
        // KWin's own failures are final: no fall-back to the portal then.
        if (kwin_screenshot_available()) {
            if (auto kwin = make_kwin_capture_backend()) return kwin;
        }
        if (auto portal = make_portal_capture_backend(options)) return portal;
        return std::make_unique<UnavailableBackend>();
    }
    return make_x11_capture_backend(options);
}

}  // namespace vindara
