// Linear filters: Gaussian smoothing, the mean over a square or a disk, and
// correlation or convolution with any kernel. Each reads one channel (a
// ChannelView) and writes one channel (a Plane) of the same size; values are
// computed in floating point and converted to the plane's type with
// SaturateCast. NaN spreads to every output whose neighbourhood holds it
// with a weight above 2^-52, as in scipy.ndimage.
//
// Border values come from the edge rule: Reflect and Nearest as EdgeIndex
// maps them, Constant reads `constant`. Separable filters (Gaussian, square
// mean) extend each 1-D pass on its own, as scipy.ndimage does.
//
// Kernels run over bands of rows on ProcessThreads() threads; every output
// sample is computed by the same arithmetic whatever the band split.
#ifndef BASE_PROCESSLINEAR_H
#define BASE_PROCESSLINEAR_H

#include <vector>

#include "base/process.h"

namespace base {

// The largest reach of a linear filter in pixels (a radius, 4 sigma, half
// a kernel side): the working rows grow with it.
constexpr int MAX_LINEAR_RADIUS = 100000;
// The largest sigma: its 4-sigma reach is MAX_LINEAR_RADIUS.
constexpr double MAX_SIGMA = MAX_LINEAR_RADIUS / 4.0;

struct EdgeRule {
    Edge edge = Edge::Reflect;
    double constant = 0;  // read outside the image under Edge::Constant
};

// scipy.ndimage's Gaussian weights: exp(-x^2 / (2 sigma^2)) for x from -r
// to r, r = int(4 sigma + 0.5), divided by their sum. Throws ProcessError
// {VALUE, SIGMA} unless 0 < sigma <= MAX_SIGMA.
std::vector<double> GaussianWeights(double sigma);

// Gaussian smoothing with sigma sigmaX along rows and sigmaY along columns:
// the column pass first, then the row pass, each truncated at 4 sigma.
// 8-, 16-bit and float32 sources are summed in single precision unless the
// plane is float64; the rest in double precision.
void GaussianFilter(const ImageView &source, const Plane &result, double sigmaX, double sigmaY,
                    const EdgeRule &edge);

enum class MeanShape { Square, Disk };

// The mean over the (2r+1)^2 square or the disk dx^2 + dy^2 <= r^2 around
// each pixel. Sums are running sums: exact in 64-bit integers for integer
// sources, in double precision for floats (restarted every few hundred
// rows, so that a band split cannot change them). Cost per pixel does not
// depend on r for the square, and grows as r for the disk. Throws
// ProcessError {VALUE, RADIUS} for r outside 0 .. MAX_LINEAR_RADIUS.
void MeanFilter(const ImageView &source, const Plane &result, int radius, MeanShape shape,
                const EdgeRule &edge);

// A kernel of width x height weights, row by row, top row first. Its centre
// is the weight at column width / 2, row height / 2 (rounded down).
struct Kernel {
    int width = 0;
    int height = 0;
    std::vector<double> weights;
};

// out(x, y) = sum of w(i, j) * in(x + i - cx, y + j - cy): scipy.ndimage's
// correlate. Weights of magnitude up to 2^-52 (zero among them) are left
// out, so a NaN under them does not spread. Throws ProcessError {KERNEL}
// for an empty kernel, one whose weights are not width x height, or a side
// above 2 MAX_LINEAR_RADIUS + 1.
void CorrelateFilter(const ImageView &source, const Plane &result, const Kernel &kernel,
                     const EdgeRule &edge);

// out(x, y) = sum of w(i, j) * in(x - i + cx, y - j + cy): convolution, the
// kernel turned by 180 degrees about its centre; scipy.ndimage's convolve.
void ConvolveFilter(const ImageView &source, const Plane &result, const Kernel &kernel,
                    const EdgeRule &edge);

// The instruction sets the Gaussian and correlation loops are built for.
// Each gives the same results; the best the processor offers is used, up
// to a limit that tests and benchmarks lower to compare them.
enum class LinearInstructionSet { Baseline, Avx2, Avx512 };
LinearInstructionSet LinearInstructions();
void LimitLinearInstructions(LinearInstructionSet limit);

}  // namespace base

#endif
