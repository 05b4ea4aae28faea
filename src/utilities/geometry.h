#pragma once
// The two rectangles every subsystem speaks in. Conversions between them
// round in more than one way (outward for repaints and effects, the crop's
// own rule for cut-outs); each lives beside the code it serves, named after
// what it does, so that none is applied by accident.

namespace vindara {

// A rectangle in logical units (device pixels divided by the scale) unless
// its holder says otherwise (frame pixels for a crop). Width and height may
// be negative where a drag spans it backwards.
struct LogicalRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const LogicalRect&) const = default;
};

// A box of whole device pixels.
struct PixelBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelBox&) const = default;
};

// The smallest box holding both; an empty one adds nothing.
PixelBox unite(const PixelBox& a, const PixelBox& b);
// What both cover; empty when they do not meet.
PixelBox intersect(const PixelBox& a, const PixelBox& b);

}  // namespace vindara
