#pragma once
// The document one editor edits: the base image, the annotations drawn over
// it, the selection, a pending crop and a bounded undo/redo history. Plain
// data and synchronous operations; the canvas drives them from the main
// thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/annotation_types.h"
#include "utilities/geometry.h"
#include "utilities/rgba_image.h"

namespace vindara {

// What an annotation is. Crop is a tool but never a kind, so the numbers after
// Blur are one lower than the tool's.
enum class AnnotationKind : std::uint8_t {
    Pen = 0,
    Arrow = 1,
    Rectangle = 2,
    Ellipse = 3,
    Text = 4,
    Blur = 5,
    Line = 6,
    Highlight = 7,
    Pixelate = 8,
};

// The kind a tool creates; none for the crop tool.
std::optional<AnnotationKind> annotation_kind_for_tool(AnnotationTool tool);

// Process-wide sequence number, unique across every editor window.
using AnnotationId = std::uint64_t;
AnnotationId next_annotation_id();

inline constexpr double kDefaultStrokeWidth = 15.0;
inline constexpr double kAnnotationFontSize = 32.0;
inline constexpr std::size_t kUndoLimit = 30;

struct AnnotationPoint {
    double x = 0;
    double y = 0;
    bool operator==(const AnnotationPoint&) const = default;
};

struct Annotation {
    AnnotationColor color;
    AnnotationId id = 0;
    double stroke_width = kDefaultStrokeWidth;
    double font_size = kAnnotationFontSize;
    // Pen: the polyline; Text: the baseline's left end; others: start and end
    // (opposite corners for the box kinds).
    std::vector<AnnotationPoint> points;
    std::string text;
    AnnotationKind kind = AnnotationKind::Pen;
};

// Every field but the id; NaN compares unequal, as floating point does.
bool annotation_content_equal(const Annotation& a, const Annotation& b);

// A new annotation of `kind` with a fresh id, started at `at` (once for Pen
// and Text, twice for the two-point kinds). The stroke width comes from
// settings_annotation_stroke_width, which already refuses unusable values.
Annotation start_annotation(AnnotationKind kind, AnnotationPoint at, AnnotationColor color,
                            double stroke_width);

using SharedImage = std::shared_ptr<const RgbaImage>;

struct SessionSnapshot {
    std::vector<Annotation> annotations;
    SharedImage image;
};

struct AnnotationSession {
    explicit AnnotationSession(RgbaImage image);
    explicit AnnotationSession(SharedImage image);

    std::optional<AnnotationId> selection;
    std::optional<LogicalRect> pending_crop;
    std::vector<Annotation> annotations;
    std::deque<SessionSnapshot> undo;  // newest at the back
    std::deque<SessionSnapshot> redo;
    // A blurred copy of the whole base image, kept by the renderer while any
    // blur annotation exists.
    SharedImage blur_cache;
    SharedImage base_image;
    // Raised by every change of the list or the image, so that views can tell
    // when what they show is stale.
    std::uint64_t revision = 0;
};

SessionSnapshot make_snapshot(const AnnotationSession& session);
void push_undo_snapshot(AnnotationSession& session, SessionSnapshot snapshot);
void undo_session(AnnotationSession& session);
void redo_session(AnnotationSession& session);
void restore_snapshot(AnnotationSession& session, const SessionSnapshot& snapshot);
// The annotation with that id, or null.
const Annotation* find_annotation(const AnnotationSession& session, AnnotationId id);
bool delete_selected_annotation(AnnotationSession& session);
void replace_annotation(AnnotationSession& session, Annotation annotation);
// True when the image was cropped.
bool apply_pending_crop(AnnotationSession& session);
// The w x h block of `image` at (x, y), which must lie inside it.
RgbaImage copy_region(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                      std::uint32_t h);

}  // namespace vindara
