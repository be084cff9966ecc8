// Background subtraction: the background of an image is its grey erosion
// by a non-flat structuring function (a ball, or a paraboloid), and the
// result is the image minus that background.
//
// Ball of radius R (skimage.restoration.rolling_ball's definition): for
// every pixel p,
//     background(p) = min over offsets d with |d|^2 <= R^2 of
//                     f(p + d) + (R - sqrt(R^2 - |d|^2))
// over the offsets that stay inside the image. It is computed in float64
// (float32 for float32 images, as skimage does) and an integer background
// is truncated toward zero.
//
// Paraboloid of radius R: the same with the paraboloid that has the ball's
// curvature at its top, on the square |dx| <= R, |dy| <= R:
//     background(p) = min over d of f(p + d) + (dx^2 + dy^2) / (2R)
// It is separable; it is computed exactly as min(2R f + dx^2 + dy^2) / (2R)
// (integers: the quotient truncated toward zero).
//
// NaN samples are ignored; a NaN pixel whose neighbourhood has no other
// value than +inf keeps NaN as its background.
#ifndef BASE_PROCESSBACKGROUND_H
#define BASE_PROCESSBACKGROUND_H

#include "base/process.h"

namespace base {

enum class BackgroundMethod : std::uint8_t { Ball, Paraboloid };

struct BackgroundOptions {
    int radius = 50;
    BackgroundMethod method = BackgroundMethod::Ball;
    // Light background: the image is inverted first (unsigned: max - v,
    // signed: -1 - v, floats: -v, as skimage.util.invert), its background
    // is subtracted, and the result (or the background) is inverted back.
    bool light = false;
    // Write the background instead of the image minus the background.
    bool showBackground = false;
};

// The largest radius accepted: it bounds the working set (about 3 (R + 1)
// rows of 256 float64 per thread) before anything is allocated.
constexpr int MAX_BACKGROUND_RADIUS = 2000;

// Writes source - background, clamped at 0 and saturated to the source's
// type (or the background itself), into out, which has the source's size
// and type. Throws ProcessError for a radius out of range.
void SubtractBackground(const ImageView &source, const BackgroundOptions &options,
                        const Plane &out);

}  // namespace base

#endif
