// `process gaussian`, `process mean` and `process convolve`: the linear
// filters of base/processLinear.cpp, one channel at a time, into an image
// of the source's type unless -type says otherwise.

#include <string>
#include <vector>

#include "base/processLinear.h"
#include "process.h"
#include "tclResult.h"

namespace process {
namespace {

using toolkit::Fail;

// -edge and -cval, which every linear filter takes.
struct EdgeOptions {
    // Filled by -edge and -cval while options are parsed, then read by the filter lambdas;
    // rule.constant holds the -cval number.
    base::EdgeRule rule;

    // The lambdas keep the this pointer, so the EdgeOptions must not move and must outlive both
    // parsing and filtering; each filter keeps it as a local for that reason.
    void AddTo(Tcl_Interp *interp, std::vector<Option> &options)
    {
        options.push_back({"-edge", [this, interp](Tcl_Obj *value) {
                               return GetEdge(interp, value, &rule.edge);
                           }});
        options.push_back({"-cval", [this, interp](Tcl_Obj *value) {
                               if (Tcl_GetDoubleFromObj(nullptr, value, &rule.constant) != TCL_OK) {
                                   return Fail(interp, {CODE, "VALUE", "CVAL"}, "bad cval \"",
                                               Tcl_GetString(value), "\": must be a number");
                               }
                               return TCL_OK;
                           }});
    }
};

int GetSigma(Tcl_Interp *interp, Tcl_Obj *word, double *sigma)
{
    // GetPositive has already refused values at or below 0; MAX_SIGMA is the upper bound, shown as
    // an integer in the message.
    if (GetPositive(interp, word, "sigma", sigma) != TCL_OK) {
        return TCL_ERROR;
    }
    if (*sigma > base::MAX_SIGMA) {
        return Fail(interp, {CODE, "VALUE", "SIGMA"}, "bad sigma \"", Tcl_GetString(word),
                    "\": must be at most ", std::to_string(static_cast<int>(base::MAX_SIGMA)));
    }
    return TCL_OK;
}

// Parses the words after the source, reads the source, and runs `kernel`
// over every channel once the operation's own options are checked by
// `ready` (which reports what is missing).
int RunFilter(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], std::vector<Option> &options,
              const char *usage, const std::function<bool()> &ready,
              const std::function<void(const base::ImageView &, const base::Plane &)> &kernel)
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    Output output;
    // Options are parsed before the source is read, so a bad option is reported even when the
    // source is also bad; true lets -type pick the sample type.
    if (ParseOptions(interp, objc, objv, 3, options, &output, true, usage) != TCL_OK) {
        return TCL_ERROR;
    }
    // ready tells whether the operation's required option arrived, such as -sigma; without it the
    // usage is the error.
    if (!ready()) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    Source source;
    if (GetSource(interp, objv[2], &source) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without -type the result keeps the source's sample type.
    return RunPerChannel(interp, source, output.type.value_or(source.type), output, kernel);
}

int Gaussian(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // 0 means not given, since GetSigma accepts only positive values.
    double sigmaX = 0;
    double sigmaY = 0;
    EdgeOptions edge;
    std::vector<Option> options{
        {"-sigma", [&](Tcl_Obj *value) { return GetSigma(interp, value, &sigmaX); }},
        {"-sigmay", [&](Tcl_Obj *value) { return GetSigma(interp, value, &sigmaY); }},
    };
    edge.AddTo(interp, options);
    return RunFilter(
        interp, objc, objv, options,
        "usage: process gaussian source -sigma S ?-sigmay S? ?-edge reflect|nearest|constant? "
        "?-cval V? ?-type T? ?-into NAME? ?-within REGION?",
        [&] { return sigmaX > 0; },
        [&](const base::ImageView &in, const base::Plane &out) {
            // Without -sigmay the filter is the same in both directions: -sigma 2 alone runs with
            // 2 along x and y.
            base::GaussianFilter(in, out, sigmaX, sigmaY > 0 ? sigmaY : sigmaX, edge.rule);
        });
}

int Mean(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const shapes[] = {"square", "disk", nullptr};
    // -1 marks a missing -radius; ready's test radius >= 0 tells whether one was given.
    int radius = -1;
    // Index into shapes: 0, the default, is square and 1 is disk.
    int shape = 0;
    EdgeOptions edge;
    std::vector<Option> options{
        {"-radius",
         [&](Tcl_Obj *value) {
             return GetRadius(interp, value, base::MAX_LINEAR_RADIUS, &radius);
         }},
        {"-shape", [&](Tcl_Obj *value) { return GetWord(interp, value, "shape", shapes, &shape); }},
    };
    edge.AddTo(interp, options);
    return RunFilter(
        interp, objc, objv, options,
        "usage: process mean source -radius R ?-shape square|disk? "
        "?-edge reflect|nearest|constant? ?-cval V? ?-type T? ?-into NAME? ?-within REGION?",
        [&] { return radius >= 0; },
        [&](const base::ImageView &in, const base::Plane &out) {
            base::MeanFilter(in, out, radius,
                             shape == 0 ? base::MeanShape::Square : base::MeanShape::Disk,
                             edge.rule);
        });
}

// A kernel from a list of rows of numbers, all rows of one length.
int GetKernel(Tcl_Interp *interp, Tcl_Obj *word, base::Kernel *kernel)
{
    int rows = 0;
    Tcl_Obj **rowObjs = nullptr;
    if (Tcl_ListObjGetElements(nullptr, word, &rows, &rowObjs) != TCL_OK || rows == 0) {
        return Fail(interp, {CODE, "KERNEL"}, "bad kernel \"", Tcl_GetString(word),
                    "\": must be a list of rows of numbers");
    }
    // Neither side may exceed that of a kernel of the largest radius r, which is 2r + 1.
    constexpr int maxSide = 2 * base::MAX_LINEAR_RADIUS + 1;
    if (rows > maxSide) {
        return Fail(interp, {CODE, "KERNEL"}, "bad kernel: at most ", std::to_string(maxSide),
                    " rows");
    }
    // Reset so a repeated -kernel replaces the earlier kernel instead of adding to its weights.
    kernel->weights.clear();
    kernel->height = 0;
    kernel->width = 0;
    for (int j = 0; j < rows; ++j) {
        int count = 0;
        Tcl_Obj **numbers = nullptr;
        if (Tcl_ListObjGetElements(nullptr, rowObjs[j], &count, &numbers) != TCL_OK || count == 0) {
            return Fail(interp, {CODE, "KERNEL"}, "bad kernel row \"", Tcl_GetString(rowObjs[j]),
                        "\": must be a list of numbers");
        }
        // Row 1 sets the width, and every later row must match it.
        if (j > 0 && count != kernel->width) {
            return Fail(interp, {CODE, "KERNEL"}, "bad kernel: row ", std::to_string(j + 1),
                        " has ", std::to_string(count), " numbers, row 1 has ",
                        std::to_string(kernel->width));
        }
        if (count > maxSide) {
            return Fail(interp, {CODE, "KERNEL"}, "bad kernel: at most ", std::to_string(maxSide),
                        " numbers in a row");
        }
        // Weights go in row-major order: {{1 2 1} {2 4 2}} gives width 3, height 2 and six
        // weights.
        kernel->width = static_cast<int>(count);
        for (int i = 0; i < count; ++i) {
            double w = 0;
            if (Tcl_GetDoubleFromObj(nullptr, numbers[i], &w) != TCL_OK) {
                return Fail(interp, {CODE, "KERNEL"}, "bad kernel weight \"",
                            Tcl_GetString(numbers[i]), "\": must be a number");
            }
            kernel->weights.push_back(w);
        }
    }
    // Height is set last, so after a failure part-way through it stays 0.
    kernel->height = static_cast<int>(rows);
    return TCL_OK;
}

int Convolve(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    base::Kernel kernel;
    EdgeOptions edge;
    std::vector<Option> options{
        {"-kernel", [&](Tcl_Obj *value) { return GetKernel(interp, value, &kernel); }},
    };
    edge.AddTo(interp, options);
    return RunFilter(
        interp, objc, objv, options,
        "usage: process convolve source -kernel {row ...} ?-edge reflect|nearest|constant? "
        "?-cval V? ?-type T? ?-into NAME? ?-within REGION?",
        [&] { return kernel.height > 0; },
        [&](const base::ImageView &in, const base::Plane &out) {
            base::ConvolveFilter(in, out, kernel, edge.rule);
        });
}

const Registration gaussian{"gaussian", Gaussian};
const Registration mean{"mean", Mean};
const Registration convolve{"convolve", Convolve};

}  // namespace
}  // namespace process
