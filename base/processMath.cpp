// Image arithmetic, conversion, cropping, Z projection and region painting
// (include/base/processMath.h). Rows are read into float64 buffers, worked
// on there, and written back through SaturateCast, so every sample type
// shares one arithmetic.

#include "base/processMath.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/parallel.h"
#include "base/regionClip.h"

namespace base {
namespace {

constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();
constexpr int ROWS_PER_PIECE = 16;

// Samples [x0, x0 + n) of row y of a one-channel view, as float64.
void ReadRow(const ImageView &view, int y, int x0, int n, double *out)
{
    VisitSampleType(view.type, [&]<typename T>() {
        const std::byte *p = view.origin + y * view.rowStride + x0 * view.pixelStride;
        for (int x = 0; x < n; ++x, p += view.pixelStride) {
            T value;
            std::memcpy(&value, p, sizeof value);
            out[x] = static_cast<double>(value);
        }
    });
}

void WriteRow(const Plane &plane, int y, const double *values)
{
    VisitSampleType(plane.type, [&]<typename T>() {
        std::byte *p = plane.origin + y * plane.rowStride;
        for (int x = 0; x < plane.width; ++x, p += plane.pixelStride) {
            const T value = SaturateCast<T>(values[x]);
            std::memcpy(p, &value, sizeof value);
        }
    });
}

// numpy's minimum and maximum: a NaN on either side gives NaN.
double Minimum(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? NOT_A_NUMBER : (b < a ? b : a);
}
double Maximum(double a, double b)
{
    return std::isnan(a) || std::isnan(b) ? NOT_A_NUMBER : (b > a ? b : a);
}

template <typename F>
void Combine(double *a, const double *b, int n, F f)
{
    for (int x = 0; x < n; ++x) {
        a[x] = f(a[x], b[x]);
    }
}

template <typename F>
void Transform(double *a, int n, F f)
{
    for (int x = 0; x < n; ++x) {
        a[x] = f(a[x]);
    }
}

// a = op(a, b) over a row; clip reads its bounds from `operand`.
void ApplyRow(MathOp op, double *a, const double *b, int n, const MathOperand &operand)
{
    switch (op) {
    case MathOp::Add:
        return Combine(a, b, n, [](double u, double v) { return u + v; });
    case MathOp::Subtract:
        return Combine(a, b, n, [](double u, double v) { return u - v; });
    case MathOp::Multiply:
        return Combine(a, b, n, [](double u, double v) { return u * v; });
    case MathOp::Divide:
        return Combine(a, b, n, [](double u, double v) { return u / v; });
    case MathOp::Min:
        return Combine(a, b, n, Minimum);
    case MathOp::Max:
        return Combine(a, b, n, Maximum);
    case MathOp::Pow:
        return Combine(a, b, n, [](double u, double v) { return std::pow(u, v); });
    case MathOp::Clip: {
        const double low = operand.constant;
        const double high = operand.high;
        return Transform(a, n, [=](double u) { return Minimum(Maximum(u, low), high); });
    }
    case MathOp::Abs:
        return Transform(a, n, [](double u) { return std::fabs(u); });
    case MathOp::Sqrt:
        return Transform(a, n, [](double u) { return std::sqrt(u); });
    case MathOp::Log:
        return Transform(a, n, [](double u) { return std::log(u); });
    case MathOp::Exp:
        return Transform(a, n, [](double u) { return std::exp(u); });
    }
}

// Runs rows(begin, end, a, b) over bands of rows, with two row buffers of
// `width` float64 per band.
template <typename Rows>
void ForRowBands(int width, int height, Rows rows)
{
    ParallelFor(height, ROWS_PER_PIECE, [&](int begin, int end) {
        std::vector<double> a(static_cast<std::size_t>(width));
        std::vector<double> b(static_cast<std::size_t>(width));
        rows(begin, end, a.data(), b.data());
    });
}

}  // namespace

void MathChannel(MathOp op, const ImageView &a, const MathOperand &operand, const Plane &out)
{
    const int width = out.width;
    ForRowBands(width, out.height, [&](int begin, int end, double *row, double *other) {
        if (operand.image == nullptr) {
            std::fill(other, other + width, operand.constant);
        }
        for (int y = begin; y < end; ++y) {
            ReadRow(a, y, 0, width, row);
            if (operand.image != nullptr) {
                ReadRow(*operand.image, y, 0, width, other);
            }
            ApplyRow(op, row, other, width, operand);
            WriteRow(out, y, row);
        }
    });
}

bool SampleRange(std::span<const ImageView> channels, double *low, double *high)
{
    *low = std::numeric_limits<double>::infinity();
    *high = -*low;
    bool any = false;
    for (const ImageView &view : channels) {
        std::vector<double> row(static_cast<std::size_t>(view.width));
        for (int y = 0; y < view.height; ++y) {
            ReadRow(view, y, 0, view.width, row.data());
            for (const double v : row) {
                if (!std::isnan(v)) {
                    *low = std::min(*low, v);
                    *high = std::max(*high, v);
                    any = true;
                }
            }
        }
    }
    return any;
}

void TargetRange(SampleType type, double *low, double *high)
{
    *low = 0;
    *high = 1;
    VisitSampleType(type, [&]<typename T>() {
        if constexpr (std::is_integral_v<T>) {
            *low = static_cast<double>(std::numeric_limits<T>::min());
            *high = static_cast<double>(std::numeric_limits<T>::max());
        }
    });
}

void ConvertScaled(const ImageView &source, double low, double high, const Plane &out)
{
    double targetLow = 0, targetHigh = 0;
    TargetRange(out.type, &targetLow, &targetHigh);
    const double factor = high != low ? (targetHigh - targetLow) / (high - low) : 0.0;
    ForRowBands(out.width, out.height, [&](int begin, int end, double *row, double *) {
        for (int y = begin; y < end; ++y) {
            ReadRow(source, y, 0, out.width, row);
            Transform(row, out.width, [=](double v) { return targetLow + (v - low) * factor; });
            WriteRow(out, y, row);
        }
    });
}

void ConvertChannel(const ImageView &source, const Plane &out)
{
    ForRowBands(out.width, out.height, [&](int begin, int end, double *row, double *) {
        for (int y = begin; y < end; ++y) {
            ReadRow(source, y, 0, out.width, row);
            WriteRow(out, y, row);
        }
    });
}

void CropChannel(const ImageView &source, int x0, int y0, const Plane &out)
{
    const std::size_t bytes = SampleBytes(source.type);
    for (int y = 0; y < out.height; ++y) {
        const std::byte *from =
            source.origin + (y0 + y) * source.rowStride + x0 * source.pixelStride;
        std::byte *to = out.origin + y * out.rowStride;
        for (int x = 0; x < out.width; ++x) {
            std::memcpy(to, from, bytes);
            from += source.pixelStride;
            to += out.pixelStride;
        }
    }
}

Projection::Projection(ProjectOp op, int width, int height)
    : op_(op), width_(width), height_(height)
{
    const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (op != ProjectOp::Median) {
        first_.assign(size, 0.0);
    }
    if (op == ProjectOp::Sd) {
        second_.assign(size, 0.0);
    }
}

void Projection::Add(const ImageView &page)
{
    if (op_ == ProjectOp::Median) {
        pages_.push_back(page);
        ++count_;
        return;
    }
    const int n = ++count_;
    ForRowBands(width_, height_, [&](int begin, int end, double *row, double *) {
        for (int y = begin; y < end; ++y) {
            ReadRow(page, y, 0, width_, row);
            double *first = first_.data() + static_cast<std::size_t>(y) * width_;
            double *second = second_.empty() ? nullptr : second_.data() + y * std::size_t(width_);
            for (int x = 0; x < width_; ++x) {
                const double v = row[x];
                switch (op_) {
                case ProjectOp::Max:
                    first[x] = n == 1 ? v : Maximum(first[x], v);
                    break;
                case ProjectOp::Min:
                    first[x] = n == 1 ? v : Minimum(first[x], v);
                    break;
                case ProjectOp::Sum:
                case ProjectOp::Mean:
                    first[x] += v;
                    break;
                case ProjectOp::Sd: {
                    // Welford's running mean and squared deviations.
                    const double delta = v - first[x];
                    first[x] += delta / n;
                    second[x] += delta * (v - first[x]);
                    break;
                }
                case ProjectOp::Median:
                    break;
                }
            }
        }
    });
}

namespace {

// numpy's median of n values (NaN if any is NaN; the mean of the two middle
// values when n is even). Reorders `values`.
double Median(std::vector<double> &values)
{
    if (std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); })) {
        return NOT_A_NUMBER;
    }
    const std::size_t half = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half),
                     values.end());
    const double upper = values[half];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(half));
    return (lower + upper) / 2;
}

}  // namespace

void Projection::Finish(const Plane &out) const
{
    const double n = count_;
    ForRowBands(width_, height_, [&](int begin, int end, double *row, double *) {
        std::vector<double> column(pages_.size());
        for (int y = begin; y < end; ++y) {
            const std::size_t at = static_cast<std::size_t>(y) * width_;
            for (int x = 0; x < width_; ++x) {
                switch (op_) {
                case ProjectOp::Max:
                case ProjectOp::Min:
                case ProjectOp::Sum:
                    row[x] = first_[at + x];
                    break;
                case ProjectOp::Mean:
                    row[x] = first_[at + x] / n;
                    break;
                case ProjectOp::Sd:
                    row[x] = std::sqrt(second_[at + x] / n);
                    break;
                case ProjectOp::Median:
                    for (std::size_t k = 0; k < pages_.size(); ++k) {
                        VisitSampleType(pages_[k].type, [&]<typename T>() {
                            column[k] = static_cast<double>(pages_[k].At<T>(x, y, 0));
                        });
                    }
                    row[x] = Median(column);
                    break;
                }
            }
            WriteRow(out, y, row);
        }
    });
}

void PaintRegion(const Base_Region &region, TypedImage &image, std::span<const double> values)
{
    VisitSampleType(image.Type(), [&]<typename T>() {
        const int channels = image.Channels();
        std::vector<T> pixel(static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            pixel[static_cast<std::size_t>(c)] =
                SaturateCast<T>(values[static_cast<std::size_t>(c)]);
        }
        ForEachClippedSpan(region, image.Width(), image.Height(), [&](int y, int x0, int x1) {
            T *row = image.Row<T>(y).data();
            for (int x = x0; x < x1; ++x) {
                std::copy(pixel.begin(), pixel.end(), row + static_cast<std::size_t>(x) * channels);
            }
        });
    });
}

}  // namespace base
