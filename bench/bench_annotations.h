/*
 * Builds the benchmark inputs deterministically, so every run draws the same pixels and the same
 * shapes. test_image fills an image pixel by pixel from fixed patterns plus a seeded noise
 * sequence. make builds each annotation through start_annotation and then swaps in the full point
 * list. mixed_annotations cycles through eight kinds, placing each from its index.
 */
#pragma once
// The documents the annotation benchmarks draw: a screenshot-like image and
// fifty annotations of every drawn kind spread over it.

#include <cmath>
#include <cstdint>
#include <vector>

#include "annotation/annotation_session.h"
#include "utilities/rgba_image.h"

namespace vindara::bench {

// Screenshot-like content: flat panels, hard edges, gradients and noise.
inline RgbaImage test_image(std::uint32_t w, std::uint32_t h) {
    RgbaImage image(w, h);
    // A fixed seed, so the noise is identical in every run; each pixel advances it one linear
    // congruential step, wrapping modulo 2^32.
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            std::uint8_t* p = image.pixel(x, y);
            // Flat panels are blocks of 97x61 pixels whose block indices sum to a multiple of
            // three.
            const bool panel = (x / 97 + y / 61) % 3 == 0;
            p[0] = panel ? 240 : static_cast<std::uint8_t>(x * 255 / w);
            p[1] = ((x / 3 + y / 11) % 2) ? 220 : 30;
            // The top byte of the state is the best-mixed part of the sequence.
            p[2] = panel ? 20 : static_cast<std::uint8_t>(state >> 24);
            p[3] = 255;
        }
    return image;
}

inline Annotation make(AnnotationKind kind, std::vector<AnnotationPoint> points, double stroke_width,
                AnnotationColor color) {
    // points must not be empty, since front() is read before the move.
    Annotation a = start_annotation(kind, points.front(), color, stroke_width);
    a.points = std::move(points);
    return a;
}

// Fifty annotations of every drawn kind spread over the image, no blur.
inline std::vector<Annotation> mixed_annotations(double w, double h) {
    std::vector<Annotation> out;
    const AnnotationColor colors[] = {{1, 0.23, 0.19, 1}, {0.2, 0.5, 1, 0.8}, {1, 0.9, 0, 1}};
    // Each pass pushes exactly one annotation, so i runs 0 to 49. Cases 0 and 1 get seven each,
    // the other six kinds get six.
    for (int i = 0; out.size() < 50; ++i) {
        // For example, i = 1 gives fx 0.37 and fy 0.61. The 0.8 scale keeps each box, 0.15 wide,
        // inside the image.
        const double fx = (i * 37 % 100) / 100.0;
        const double fy = (i * 61 % 100) / 100.0;
        const AnnotationPoint a{w * fx * 0.8, h * fy * 0.8};
        const AnnotationPoint b{a.x + w * 0.15, a.y + h * 0.12};
        const AnnotationColor color = colors[i % 3];
        switch (i % 8) {
            case 0: {
                std::vector<AnnotationPoint> stroke;
                for (int k = 0; k < 60; ++k)
                    stroke.push_back({a.x + k * 6.0, a.y + 40 * std::sin(k * 0.3)});
                out.push_back(make(AnnotationKind::Pen, stroke, 15, color));
                break;
            }
            case 1:
                out.push_back(make(AnnotationKind::Arrow, {a, b}, 15, color));
                break;
            case 2:
                out.push_back(make(AnnotationKind::Rectangle, {a, b}, 15, color));
                break;
            case 3:
                out.push_back(make(AnnotationKind::Ellipse, {a, b}, 15, color));
                break;
            case 4:
                out.push_back(make(AnnotationKind::Line, {a, b}, 8, color));
                break;
            case 5:
                out.push_back(make(AnnotationKind::Highlight, {a, b}, 15, color));
                break;
            case 6: {
                Annotation text = make(AnnotationKind::Text, {a}, 15, color);
                text.text = "Look here";
                out.push_back(text);
                break;
            }
            case 7:
                // The box is a fixed 200x120, whatever the image size.
                out.push_back(
                    make(AnnotationKind::Pixelate, {a, {a.x + 200, a.y + 120}}, 15, color));
                break;
        }
    }
    return out;
}

}  // namespace vindara::bench
