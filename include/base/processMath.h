// Image arithmetic, conversion, cropping, Z projection, and painting
// regions into images (masks, label images, filling).
//
// Arithmetic follows numpy with an explicit cast: every sample is read as a
// float64, the operation is done in float64 with IEEE rules (x / 0 is
// +-inf, 0 / 0 and sqrt(-1) are NaN), and the value is converted to the
// result type with SaturateCast (integers: nearest, halves away from zero,
// clamped, NaN to 0; float32: rounded to nearest).
#ifndef BASE_PROCESSMATH_H
#define BASE_PROCESSMATH_H

#include <memory>
#include <span>
#include <vector>

#include "base/process.h"
#include "base/region.h"

namespace base {

enum class MathOp : std::uint8_t {
    Add,
    Subtract,
    Multiply,
    Divide,
    Min,
    Max,
    Pow,
    Clip,
    Abs,
    Sqrt,
    Log,
    Exp,
};

// Whether the operation reads nothing beyond the source (abs, sqrt, ...).
constexpr bool IsUnary(MathOp op)
{
    return op >= MathOp::Abs;
}

// The second operand: a constant, or one channel of another image of the
// source's size. Clip takes the constants low and high.
struct MathOperand {
    const ImageView *image = nullptr;  // null: the constant
    double constant = 0;
    double high = 0;  // clip only
};

// out = op(a, operand) sample by sample, for one channel.
void MathChannel(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out);

// The smallest and largest sample that is a number over the channels, or
// false when there is none.
bool SampleRange(std::span<const ImageView> channels, double *low, double *high);

// The range a scaled conversion maps onto: the type's whole range for
// integers, 0 to 1 for floats.
void TargetRange(SampleType type, double *low, double *high);

// out = SaturateCast(targetLow + (v - low) * ((targetHigh - targetLow) /
// (high - low))) with the target range of out's type; high == low maps every
// sample to the target's low end.
void ConvertScaled(const ImageView &source, double low, double high, const Plane &out);
// out = SaturateCast(v).
void ConvertChannel(const ImageView &source, const Plane &out);

// Copies the pixels [x0, x0 + out.width) x [y0, y0 + out.height) of the
// source channel into out (same sample type).
void CropChannel(const ImageView &source, int x0, int y0, const Plane &out);

enum class ProjectOp : std::uint8_t { Max, Min, Sum, Mean, Sd, Median };

// A Z projection built one page at a time: every page is one channel of
// the same size. Max, min, sum, mean and sd keep float64 accumulators per
// pixel; median keeps the pages themselves, which must stay alive until
// Finish. NaN propagates as numpy's reductions do.
class Projection {
public:
    Projection(ProjectOp op, int width, int height);
    void Add(const ImageView &page);
    // Writes the projection of the pages added so far (at least one).
    void Finish(const Plane &out) const;

private:
    ProjectOp op_;
    int width_;
    int height_;
    int count_ = 0;
    std::vector<double> first_;     // max, min, sum, or the running mean
    std::vector<double> second_;    // sd: the running sum of squared deviations
    std::vector<ImageView> pages_;  // median
};

// Sets every pixel of the region inside the image to values[c] in channel
// c (values has one entry per channel), converted with SaturateCast.
void PaintRegion(const Base_Region &region, TypedImage &image, std::span<const double> values);

}  // namespace base

#endif
