// The `process` command's shared Tcl layer: every operation (one
// tcl/process*Cmd.cpp module per family) registers itself under its name,
// reads its source through GetSource, parses its options with
// ParseOptions, runs a kernel of base_process per channel, and hands the
// new image to Deliver, which stores it as a new typed image or -into an
// existing one and sets the result. Kernels throw base::ProcessError for
// input they refuse; the command turns it into PROCESS ... codes.
#ifndef PROCESS_H
#define PROCESS_H

#include <functional>
#include <optional>
#include <span>
#include <string>

#include <tcl.h>

#include "base/process.h"
#include "base/region.h"
#include "base/typedImage.h"
#include "typedImage.h"

namespace process {

constexpr const char *CODE = "PROCESS";

// An operation: objv[1] is its name, objv[2] onwards its words.
using Operation = int (*)(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// Registers `name` (static object in the operation's module):
//     const process::Registration gaussian{"gaussian", Gaussian};
struct Registration {
    Registration(const char *name, Operation operation);
};

// An image an operation reads: a typed image (any channel count) or a
// photo (red, green and blue, 8-bit).
struct Source {
    const base::TypedImage *typed = nullptr;
    base::ImageView view;  // photos: the three channels; typed: first four
    int width = 0;
    int height = 0;
    int channels = 0;
    base::SampleType type = base::SampleType::U8;

    // Channel c (0 .. channels - 1) as a one-channel view.
    base::ImageView Channel(int c) const;
};

// The typed image or photo named by `name`, or an error PROCESS IMAGE
// UNKNOWN (photos need Tk in the interpreter).
int GetSource(Tcl_Interp *interp, Tcl_Obj *name, Source *source);

// Where a result goes, from the options every operation shares:
//   -into NAME    an existing typed image of the result's size, channels
//                 and type (may be the source itself)
//   -within REG   only the pixels of region REG change; the others keep the
//                 source's values (converted to the result's type)
//   -type T       the result's sample type (operations that allow it)
struct Output {
    Tcl_Obj *into = nullptr;
    Tcl_Obj *within = nullptr;
    std::optional<base::SampleType> type;
};

// An operation's own option: the name (with its dash) and what parses its
// value. Returning TCL_ERROR stops the parse (with the error set).
struct Option {
    const char *name;
    std::function<int(Tcl_Obj *value)> parse;
};

// Parses "-name value" pairs from objv[first] on: the operation's own
// options and, when `output` is given, -into, -within and (when
// `allowType`) -type. Errors: an odd word count gives `usage` (PROCESS
// USAGE); an unknown option lists the valid ones (PROCESS OPTION).
int ParseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
                 std::span<const Option> options, Output *output, bool allowType,
                 const char *usage);

// Value parsers with PROCESS VALUE <WHAT> codes: a finite number > 0
// (sigma), an integer from 0 to `max` (radius), one of the words of a
// table (edge modes, shapes).
int GetPositive(Tcl_Interp *interp, Tcl_Obj *word, const char *what, double *value);
int GetRadius(Tcl_Interp *interp, Tcl_Obj *word, int max, int *radius);
int GetWord(Tcl_Interp *interp, Tcl_Obj *word, const char *what, const char *const table[],
            int *index);
int GetEdge(Tcl_Interp *interp, Tcl_Obj *word, base::Edge *edge);

// A new image of the source's size and channels in `type`, checked against
// the typed-image memory limit (PROCESS TOOLARGE); null on error.
typedimage::ImagePtr NewResult(Tcl_Interp *interp, const Source &source, base::SampleType type);

// Stores `result` as the operation's outcome: -within restores the pixels
// outside the region from the source, then the result goes -into the named
// image or becomes a new typed image; the interpreter result is its name.
int Deliver(Tcl_Interp *interp, const Source &source, typedimage::ImagePtr result,
            const Output &output);

// Runs kernel(channelView, plane) for every channel of the source into a
// new image of `type`, then delivers it. Kernels may throw
// base::ProcessError; it becomes PROCESS <code...> with its message.
int RunPerChannel(Tcl_Interp *interp, const Source &source, base::SampleType type,
                  const Output &output,
                  const std::function<void(const base::ImageView &, const base::Plane &)> &kernel);

// Turns a kernel's base::ProcessError into the interpreter's error.
int FailProcess(Tcl_Interp *interp, const base::ProcessError &error);

}  // namespace process

#endif
