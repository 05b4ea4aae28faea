/*
 * Turns presses, pointer motion and releases into edits of a CanvasState's session: drawing new
 * shapes, moving or resizing the selected annotation, and dragging out a pending crop.
 * canvas_press maps widget pixels to image pixels through fit_image_to_widget, then either opens a
 * text edit or calls canvas_drag_begin, which records a CanvasDrag. canvas_motion clamps the
 * pointer into the image and feeds canvas_drag_update, and canvas_drag_end takes the drag and
 * settles it. Undo snapshots are pushed just before a change is made, and call_redraw tells the
 * view after state changes.
 */
#include "annotation/editor/canvas_drag.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "annotation/editor/canvas_text.h"
#include "settings/shortcut_settings.h"

namespace vindara {
namespace {

// A move or resize starts only once the pointer is this far from the press.
constexpr double kMoveThreshold = 3.0;
// A new shape is kept when its two points differ by this much on an axis.
constexpr double kMinimumShapeSpan = 2.0;
// A crop survives its release only when it is at least this wide and high.
constexpr double kMinimumCropSide = 4.0;

double distance(AnnotationPoint a, AnnotationPoint b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Null when nothing is selected or when the selected id is no longer in the list.
const Annotation* selected_annotation(const CanvasState& state) {
    if (!state.session.selection) return nullptr;
    return find_annotation(state.session, *state.session.selection);
}

// Steps a and b of a press: a handle of the selected annotation, else its
// body. True when the drag was set.
bool grab_selected(CanvasState& state, AnnotationPoint point, double scale) {
    const Annotation* selected = selected_annotation(state);
    if (!selected) return false;
    const double radius = handle_grab_radius(scale);
    // Handles are tried in the order handles_for_kind gives and the first within reach wins; the
    // negated test also skips a NaN distance.
    for (SelectionHandle handle : handles_for_kind(selected->kind)) {
        std::optional<AnnotationPoint> at = handle_position(*selected, handle);
        if (!at || !(distance(point, *at) <= radius)) continue;
        CanvasDrag drag;
        drag.kind = CanvasDrag::Kind::Resizing;
        // The drag keeps the annotation as it was at the press, so each update is computed from
        // that copy and the total offset instead of piling up small steps.
        drag.annotation = *selected;
        drag.press = point;
        drag.handle = handle;
        state.drag = std::move(drag);
        return true;
    }
    // The body is tested only when no handle was in reach, so a handle over the body takes
    // priority.
    if (hit_test_annotation(*selected, point)) {
        CanvasDrag drag;
        drag.kind = CanvasDrag::Kind::Moving;
        drag.annotation = *selected;
        drag.press = point;
        state.drag = std::move(drag);
        return true;
    }
    return false;
}

// Pen marks, and anything with fewer than two points, are kept when they have any point; two-point
// kinds need a span of at least 2 on one axis, so (10,10) to (11,13) is kept (dy 3) while (10,10)
// to (11,11) is dropped.
bool shape_is_kept(const Annotation& shape) {
    const bool one_point_kind = shape.kind == AnnotationKind::Pen;
    if (one_point_kind || shape.points.size() < 2) return !shape.points.empty();
    const AnnotationPoint a = shape.points[0];
    const AnnotationPoint b = shape.points[1];
    return !(std::abs(a.x - b.x) < kMinimumShapeSpan && std::abs(a.y - b.y) < kMinimumShapeSpan);
}

}  // namespace

// settings holds the address of store, so the AppSettings must outlive this state.
CanvasState::CanvasState(AnnotationSession document, const AppSettings& store)
    : session(std::move(document)), tool(initial_canvas_tool(store)), settings(&store) {}

// Falls back to Pen when nothing is stored, the value does not parse, or it is Crop, so a new
// editor never opens in crop mode.
AnnotationTool initial_canvas_tool(const AppSettings& settings) {
    auto stored = settings_get_string(settings, "annotationTool");
    std::optional<AnnotationTool> tool = stored ? parse_annotation_tool(*stored) : std::nullopt;
    if (!tool || *tool == AnnotationTool::Crop) return AnnotationTool::Pen;
    return *tool;
}

// Does nothing when no redraw callback is set or the one set is empty; it calls through a local
// copy of state.redraw.
void call_redraw(CanvasState& state) {
    RedrawCallback callback = state.redraw;
    if (callback && *callback) (*callback)();
}

// The snapshot is taken before the push so that undo removes the new annotation. Clearing the tool
// means the next press on empty space only clears the selection instead of starting another shape.
void add_finished_annotation(CanvasState& state, Annotation annotation) {
    push_undo_snapshot(state.session, make_snapshot(state.session));
    state.session.selection = annotation.id;
    state.session.annotations.push_back(std::move(annotation));
    ++state.session.revision;
    state.tool.reset();
    call_redraw(state);
}

// The smaller ratio makes the whole image fit, centred: widget 800x600 and image 1600x900 give
// scale 0.5 and offsets (0, 75). Non-positive or NaN image sizes and a zero, NaN or infinite scale
// give none.
std::optional<CanvasMapping> fit_image_to_widget(double widget_width, double widget_height,
                                                 double image_width, double image_height) {
    if (!(image_width > 0) || !(image_height > 0)) return std::nullopt;
    const double scale = std::min(widget_width / image_width, widget_height / image_height);
    if (!(scale > 0) || !std::isfinite(scale)) return std::nullopt;
    return CanvasMapping{scale, (widget_width - scale * image_width) / 2,
                         (widget_height - scale * image_height) / 2};
}

AnnotationPoint widget_to_image(const CanvasMapping& mapping, double wx, double wy) {
    return {(wx - mapping.offset_x) / mapping.scale, (wy - mapping.offset_y) / mapping.scale};
}

// Six widget pixels expressed in image pixels, plus 1.5: at scale 0.5 the radius is 13.5. The max
// keeps a zero scale from dividing by zero.
double handle_grab_radius(double scale) {
    return 6.0 / std::max(scale, 0.0001) + 1.5;
}

// The order matters: crop first, then the selected annotation's handles and body, then the topmost
// annotation hit (the list is walked from the back), and only then a new shape.
void canvas_drag_begin(CanvasState& state, AnnotationPoint point, double scale) {
    if (state.tool == AnnotationTool::Text) return;
    if (state.tool == AnnotationTool::Crop) {
        // A zero-sized crop at the press replaces any earlier pending crop.
        state.session.pending_crop = LogicalRect{point.x, point.y, 0, 0};
        CanvasDrag drag;
        drag.kind = CanvasDrag::Kind::Cropping;
        drag.press = point;
        state.drag = std::move(drag);
        call_redraw(state);
        return;
    }
    if (grab_selected(state, point, scale)) return;

    const auto& annotations = state.session.annotations;
    for (auto it = annotations.rbegin(); it != annotations.rend(); ++it) {
        if (!hit_test_annotation(*it, point)) continue;
        state.session.selection = it->id;
        CanvasDrag drag;
        drag.kind = CanvasDrag::Kind::Moving;
        drag.annotation = *it;
        drag.press = point;
        state.drag = std::move(drag);
        call_redraw(state);
        return;
    }

    state.session.selection.reset();
    // With no tool chosen, a press on empty space only clears the selection.
    if (state.tool) {
        if (std::optional<AnnotationKind> kind = annotation_kind_for_tool(*state.tool)) {
            CanvasDrag drag;
            drag.kind = CanvasDrag::Kind::Creating;
            drag.annotation =
                start_annotation(*kind, point, settings_annotation_color(*state.settings),
                                 settings_annotation_stroke_width(*state.settings));
            state.drag = std::move(drag);
        }
    }
    call_redraw(state);
}

bool canvas_grab_selected(CanvasState& state, AnnotationPoint point, double scale) {
    return grab_selected(state, point, scale);
}

void canvas_drag_update(CanvasState& state, AnnotationPoint point) {
    if (!state.drag) return;
    CanvasDrag& drag = *state.drag;
    switch (drag.kind) {
        case CanvasDrag::Kind::Creating: {
            auto& points = drag.annotation.points;
            if (drag.annotation.kind == AnnotationKind::Pen) {
                // A pen point is added only at least one image pixel from the last one, so a still
                // pointer adds none.
                if (points.empty() || distance(point, points.back()) >= 1.0)
                    points.push_back(point);
            } else if (points.size() >= 2) {
                points[1] = point;
            }
            return;
        }
        case CanvasDrag::Kind::Moving:
        case CanvasDrag::Kind::Resizing: {
            // The snapshot waits for a move of 3 image pixels, so a plain click on an annotation
            // leaves the undo history as it was.
            if (!drag.moved) {
                if (distance(point, drag.press) < kMoveThreshold) return;
                push_undo_snapshot(state.session, make_snapshot(state.session));
                drag.moved = true;
            }
            Annotation changed =
                drag.kind == CanvasDrag::Kind::Moving
                    ? translate_annotation(drag.annotation, point.x - drag.press.x,
                                           point.y - drag.press.y)
                    : resize_annotation_by_handle(drag.annotation, drag.handle, point);
            replace_annotation(state.session, std::move(changed));
            call_redraw(state);
            return;
        }
        case CanvasDrag::Kind::Cropping:
            // Normalised so width and height are never negative: press (50,40) and pointer (20,60)
            // give x 20, y 40, width 30, height 20.
            state.session.pending_crop =
                LogicalRect{std::min(drag.press.x, point.x), std::min(drag.press.y, point.y),
                            std::abs(drag.press.x - point.x), std::abs(drag.press.y - point.y)};
            return;
    }
}

void canvas_drag_end(CanvasState& state) {
    // state.drag is cleared before anything below can call back into the state.
    std::optional<CanvasDrag> taken = std::exchange(state.drag, std::nullopt);
    if (!taken) return;
    switch (taken->kind) {
        case CanvasDrag::Kind::Moving:
        case CanvasDrag::Kind::Resizing:
            if (taken->moved) call_redraw(state);
            return;
        case CanvasDrag::Kind::Cropping: {
            auto& crop = state.session.pending_crop;
            // The negated test also drops a crop with a NaN side; a 3 by 10 crop is removed.
            if (crop && !(crop->width >= kMinimumCropSide && crop->height >= kMinimumCropSide))
                crop.reset();
            call_redraw(state);
            return;
        }
        case CanvasDrag::Kind::Creating: {
            Annotation shape = std::move(taken->annotation);
            // A shape that is too small is dropped without an undo entry.
            if (!shape_is_kept(shape)) return;
            // The colour is read again at release, so a colour chosen during the drag applies.
            shape.color = settings_annotation_color(*state.settings);
            add_finished_annotation(state, std::move(shape));
            return;
        }
    }
}

CanvasPressResult canvas_press(CanvasState& state, double widget_width, double widget_height,
                               double wx, double wy) {
    // Any open text edit is committed first, even when the press then falls outside the image.
    commit_text_edit(state);
    const RgbaImage& image = *state.session.base_image;
    std::optional<CanvasMapping> mapping =
        fit_image_to_widget(widget_width, widget_height, image.width, image.height);
    if (!mapping) return {};
    const AnnotationPoint point = widget_to_image(*mapping, wx, wy);
    // Presses outside the image are ignored, whereas canvas_motion clamps, so a drag that leaves
    // the image still follows the pointer along its edge.
    if (!(point.x >= 0 && point.x <= image.width && point.y >= 0 && point.y <= image.height))
        return {};
    if (state.tool == AnnotationTool::Text) {
        // With the text tool, a press on the selected annotation moves or resizes it instead of
        // opening a new text edit.
        if (canvas_grab_selected(state, point, mapping->scale)) return {};
        // The true result asks the widget to take focus so that typing reaches the edit.
        state.text_edit = TextEdit{std::string(), point, 0};
        return {true};
    }
    canvas_drag_begin(state, point, mapping->scale);
    return {};
}

void canvas_motion(CanvasState& state, double widget_width, double widget_height, double wx,
                   double wy) {
    const double width = state.session.base_image->width;
    const double height = state.session.base_image->height;
    std::optional<CanvasMapping> mapping =
        fit_image_to_widget(widget_width, widget_height, width, height);
    if (!mapping) return;
    AnnotationPoint point = widget_to_image(*mapping, wx, wy);
    point.x = std::clamp(point.x, 0.0, width);
    point.y = std::clamp(point.y, 0.0, height);
    canvas_drag_update(state, point);
}

bool canvas_apply_crop(CanvasState& state) {
    if (!apply_pending_crop(state.session)) return false;
    call_redraw(state);
    return true;
}

void canvas_undo(CanvasState& state) {
    undo_session(state.session);
    call_redraw(state);
}

void canvas_redo(CanvasState& state) {
    redo_session(state.session);
    call_redraw(state);
}

void canvas_reset_image(CanvasState& state, RgbaImage image) {
    // The revision keeps counting so that a view never mistakes the new
    // document for the one it last showed.
    const std::uint64_t revision = state.session.revision;
    state.session = AnnotationSession(std::move(image));
    state.session.revision = revision + 1;
    // The drag and text edit refer to the old document, so both are dropped.
    state.drag.reset();
    state.text_edit.reset();
    call_redraw(state);
}

void canvas_choose_tool(CanvasState& state, std::optional<AnnotationTool> tool) {
    // The open edit is committed under the old tool before the switch.
    commit_text_edit(state);
    state.tool = tool;
    call_redraw(state);
}

}  // namespace vindara
