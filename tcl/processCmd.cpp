// The `process` command: image operations that read a typed image or a
// photo and make a new typed image. This module holds the command, the
// registry of operations, and what every operation shares (sources,
// options, delivery); the operations live in tcl/process*Cmd.cpp.

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "base/parallel.h"
#include "base/regionClip.h"
#include "imageSource.h"
#include "packages.h"
#include "process.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace process {
namespace {

using toolkit::Fail;

// Given when the command has no operation word.
constexpr const char *USAGE = "usage: process operation source ?option value ...?";
constexpr const char *NO_MEMORY = "not enough memory for the processed image";

// A function-local static, so the map is built on first use, even when a Registration in another
// module runs first during static initialisation. std::map keeps the names sorted, which orders
// the list in the bad-operation error.
std::map<std::string, Operation> &Operations()
{
    static std::map<std::string, Operation> operations;
    return operations;
}

// "a, b, or c" (`last` ", or ") or "a, b or c" (`last` " or ").
std::string Choices(const std::vector<std::string> &names, const char *last)
{
    // Example: {"a", "b", "c"} with ", or " gives "" + "a", then ", " + "b", then ", or " + "c",
    // which is "a, b, or c". A single name gives just that name, and an empty list gives "".
    std::string list;
    for (std::size_t n = 0; n < names.size(); ++n) {
        list += n == 0 ? "" : (n + 1 == names.size() ? last : ", ");
        list += names[n];
    }
    return list;
}

std::string OperationNames()
{
    std::vector<std::string> names;
    for (const auto &entry : Operations()) {
        names.push_back(entry.first);
    }
    return Choices(names, ", or ");
}

// An option's or value's name as an error-code word: "sigma" -> "SIGMA".
std::string CodeWord(const char *what)
{
    std::string code = what;
    std::transform(code.begin(), code.end(), code.begin(), ::toupper);
    return code;
}

// Writes source channel values, converted to the result's type, into the
// pixels [x0, x1) of row y of the result.
void CopySourceSpan(const Source &source, base::TypedImage &result, int y, int x0, int x1)
{
    // The outer visit picks the result's type, and the inner one each source channel's type. The
    // result's rows are interleaved, so channel c of pixel x sits at x * channels + c; with 3
    // channels, x = 2 and c = 1, that is index 7.
    base::VisitSampleType(result.Type(), [&]<typename Out>() {
        std::span<Out> row = result.Row<Out>(y);
        const int channels = result.Channels();
        for (int c = 0; c < channels; ++c) {
            const base::ImageView view = source.Channel(c);
            base::VisitSampleType(view.type, [&]<typename In>() {
                for (int x = x0; x < x1; ++x) {
                    row[static_cast<std::size_t>(x) * channels + c] =
                        base::SaturateCast<Out>(static_cast<double>(view.At<In>(x, y, 0)));
                }
            });
        }
    });
}

// The pixels outside `region` take the source's values again.
void RestoreOutside(const Source &source, const Base_Region &region, base::TypedImage &result)
{
    // `row` is the first row not yet finished, and `x` is where the last covered span on it ended.
    // Spans must come row by row, left to right and without overlap. Example: width 10, spans
    // [3,5) and [7,9) on row 2: rows 0 and 1 are copied whole, then row 2 gets [0,3) and [5,7),
    // and [9,10) follows when a later row or the end is reached. An empty region copies every row.
    const int width = result.Width();
    int row = 0;
    int x = 0;
    auto finishRowsUpTo = [&](int y) {
        for (; row < y; ++row, x = 0) {
            CopySourceSpan(source, result, row, x, width);
        }
    };
    base::ForEachClippedSpan(region, width, result.Height(), [&](int y, int x0, int x1) {
        finishRowsUpTo(y);
        CopySourceSpan(source, result, y, x, x0);
        x = x1;
    });
    finishRowsUpTo(result.Height());
}

// Without -into, typedimage::Store picks a new name. With -into, the target must already exist and
// match width, height, channels and type; the result is then stored under that name.
int Store(Tcl_Interp *interp, typedimage::ImagePtr result, Tcl_Obj *into)
{
    if (into == nullptr) {
        return typedimage::Store(interp, nullptr, std::move(result));
    }
    const base::TypedImage *target = typedimage::Find(interp, Tcl_GetString(into));
    if (target == nullptr) {
        return Fail(interp, {CODE, "INTO", "UNKNOWN"}, "no typed image named \"",
                    Tcl_GetString(into), "\"");
    }
    if (target->Width() != result->Width() || target->Height() != result->Height() ||
        target->Channels() != result->Channels() || target->Type() != result->Type()) {
        return Fail(interp, {CODE, "INTO", "MISMATCH"}, "typed image \"", Tcl_GetString(into),
                    "\" is ", std::to_string(target->Width()), " x ",
                    std::to_string(target->Height()), " ",
                    std::string(base::SampleTypeName(target->Type())), " with ",
                    std::to_string(target->Channels()), " channels: the result is ",
                    std::to_string(result->Width()), " x ", std::to_string(result->Height()), " ",
                    std::string(base::SampleTypeName(result->Type())), " with ",
                    std::to_string(result->Channels()), " channels");
    }
    return typedimage::Store(interp, Tcl_GetString(into), std::move(result));
}

// The whole objv goes to the operation, so it finds its own name at objv[1]. ProcessError and
// ImageTooLarge are caught here, so they can escape any operation or kernel; the call also runs
// inside GuardMemory with NO_MEMORY as its message.
int ProcessCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, {CODE, "USAGE"}, USAGE);
    }
    const std::string name = Tcl_GetString(objv[1]);
    const auto found = Operations().find(name);
    if (found == Operations().end()) {
        return Fail(interp, {CODE, "OPERATION"}, "bad operation \"", name, "\": must be ",
                    OperationNames());
    }
    try {
        return toolkit::GuardMemory(interp, CODE, NO_MEMORY,
                                    [&] { return found->second(interp, objc, objv); });
    } catch (const base::ProcessError &error) {
        return FailProcess(interp, error);
    } catch (const base::ImageTooLarge &error) {
        return Fail(interp, {CODE, "TOOLARGE"}, error.what());
    }
}

// `process threads ?n?`: the threads the kernels use.
int Threads(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Two words read the count; three set it first.
    if (objc > 3) {
        return Fail(interp, {CODE, "USAGE"}, "usage: process threads ?count?");
    }
    if (objc == 3) {
        int count = 0;
        if (Tcl_GetIntFromObj(nullptr, objv[2], &count) != TCL_OK || count < 0 || count > 1024) {
            return Fail(interp, {CODE, "VALUE", "THREADS"}, "bad thread count \"",
                        Tcl_GetString(objv[2]), "\": must be 0 (the cores) to 1024");
        }
        base::SetProcessThreads(count);
    }
    // The result is what ProcessThreads reports after any change, not the word given.
    Tcl_SetObjResult(interp, Tcl_NewIntObj(base::ProcessThreads()));
    return TCL_OK;
}

// Registered like an operation, so it shows in the bad-operation list, and objv[2] is a count
// rather than a source.
const Registration threads{"threads", Threads};

}  // namespace

Registration::Registration(const char *name, Operation operation)
{
    // Registering a name a second time replaces the earlier operation.
    Operations()[name] = operation;
}

base::ImageView Source::Channel(int c) const
{
    // Typed images give any of their channels; a photo's channels come from its view.
    return typed != nullptr ? base::ChannelView(*typed, c) : base::ChannelView(view, c);
}

int GetSource(Tcl_Interp *interp, Tcl_Obj *name, Source *source)
{
    areacmd::ImageSource image;
    // Whatever FindImage reported, the error becomes PROCESS IMAGE UNKNOWN with this message.
    if (areacmd::FindImage(interp, CODE, name, &image) != TCL_OK) {
        return Fail(interp, {CODE, "IMAGE", "UNKNOWN"}, "no typed image or photo named \"",
                    Tcl_GetString(name), "\"");
    }
    // Only photos are checked for being empty.
    if (image.photo && (image.block.width < 1 || image.block.height < 1)) {
        return Fail(interp, {CODE, "IMAGE", "EMPTY"}, "photo \"", Tcl_GetString(name),
                    "\" has no pixels");
    }
    source->typed = image.typed;
    source->view = image.view;
    source->width = image.view.width;
    source->height = image.view.height;
    source->channels = image.channels;
    source->type = image.view.type;
    return TCL_OK;
}

int ParseOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], int first,
                 std::span<const Option> options, Output *output, bool allowType, const char *usage)
{
    // first > objc is refused outright: for example, objc - first = -2 passes the parity test but
    // would let the loop run zero times.
    if (first > objc || (objc - first) % 2 != 0) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    // The operation's own names come first. An index below options.size() therefore selects its
    // parser, and an own option named like a shared one would take precedence, since find stops at
    // the first match.
    std::vector<std::string> names;
    for (const Option &option : options) {
        names.emplace_back(option.name);
    }
    if (output != nullptr) {
        names.emplace_back("-into");
        names.emplace_back("-within");
        if (allowType) {
            names.emplace_back("-type");
        }
    }
    for (int i = first; i < objc; i += 2) {
        const std::string word = Tcl_GetString(objv[i]);
        const auto known = std::find(names.begin(), names.end(), word);
        if (known == names.end()) {
            return Fail(interp, {CODE, "OPTION"}, "bad option \"", word, "\": must be ",
                        Choices(names, ", or "));
        }
        const auto index = static_cast<std::size_t>(known - names.begin());
        if (index < options.size()) {
            if (options[index].parse(objv[i + 1]) != TCL_OK) {
                return TCL_ERROR;
            }
        } else if (word == "-into") {
            output->into = objv[i + 1];
        } else if (word == "-within") {
            output->within = objv[i + 1];
        } else {
            // -type is the only name left, and it is in the list only when allowType is set.
            const auto type = base::ParseSampleType(Tcl_GetString(objv[i + 1]));
            if (!type) {
                return Fail(interp, {CODE, "VALUE", "TYPE"}, "bad type \"",
                            Tcl_GetString(objv[i + 1]),
                            "\": must be uint8, int8, uint16, int16, uint32, int32, float32 or "
                            "float64");
            }
            output->type = *type;
        }
    }
    return TCL_OK;
}

int GetPositive(Tcl_Interp *interp, Tcl_Obj *word, const char *what, double *value)
{
    // Rejects non-numbers, 0, negatives, infinities and NaN; "1e-9" passes, "0" fails with PROCESS
    // VALUE plus the upper-cased `what`.
    if (Tcl_GetDoubleFromObj(nullptr, word, value) != TCL_OK || !std::isfinite(*value) ||
        !(*value > 0)) {
        return Fail(interp, {CODE, "VALUE", CodeWord(what)}, "bad ", what, " \"",
                    Tcl_GetString(word), "\": must be a finite number above 0");
    }
    return TCL_OK;
}

int GetRadius(Tcl_Interp *interp, Tcl_Obj *word, int max, int *radius)
{
    // Both bounds are inclusive; the message shows `max`.
    if (Tcl_GetIntFromObj(nullptr, word, radius) != TCL_OK || *radius < 0 || *radius > max) {
        return Fail(interp, {CODE, "VALUE", "RADIUS"}, "bad radius \"", Tcl_GetString(word),
                    "\": must be an integer from 0 to ", std::to_string(max));
    }
    return TCL_OK;
}

int GetWord(Tcl_Interp *interp, Tcl_Obj *word, const char *what, const char *const table[],
            int *index)
{
    // Only an exact, case-sensitive match of the whole word counts; no prefixes are taken. On
    // failure *index keeps its earlier value.
    for (int i = 0; table[i] != nullptr; ++i) {
        if (std::string(Tcl_GetString(word)) == table[i]) {
            *index = i;
            return TCL_OK;
        }
    }
    std::vector<std::string> names;
    for (int i = 0; table[i] != nullptr; ++i) {
        names.emplace_back(table[i]);
    }
    return Fail(interp, {CODE, "VALUE", CodeWord(what)}, "bad ", what, " \"", Tcl_GetString(word),
                "\": must be ", Choices(names, " or "));
}

int GetEdge(Tcl_Interp *interp, Tcl_Obj *word, base::Edge *edge)
{
    // The table position becomes base::Edge, so this order must match that enum.
    static const char *const edges[] = {"reflect", "nearest", "constant", nullptr};
    int index = 0;
    if (GetWord(interp, word, "edge", edges, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    *edge = static_cast<base::Edge>(index);
    return TCL_OK;
}

// On failure the error is set and null is returned. ImageTooLarge gives TOOLARGE and
// invalid_argument gives SIZE; any other exception passes to the caller.
typedimage::ImagePtr NewResult(Tcl_Interp *interp, const Source &source, base::SampleType type)
{
    try {
        return std::make_unique<base::TypedImage>(source.width, source.height, source.channels,
                                                  type);
    } catch (const base::ImageTooLarge &error) {
        Fail(interp, {CODE, "TOOLARGE"}, error.what());
    } catch (const std::invalid_argument &error) {
        Fail(interp, {CODE, "SIZE"}, error.what());
    }
    return nullptr;
}

int Deliver(Tcl_Interp *interp, const Source &source, typedimage::ImagePtr result,
            const Output &output)
{
    if (output.within != nullptr) {
        // The lock is held across GetRegion and RestoreOutside, so the region pointer is used only
        // while it lives. If the region is bad, the finished result is dropped with its
        // unique_ptr.
        const areacmd::RegionLock hold;
        Base_Region *region = nullptr;
        if (areacmd::GetRegion(interp, output.within, &region) != TCL_OK) {
            return TCL_ERROR;
        }
        RestoreOutside(source, *region, *result);
    }
    return Store(interp, std::move(result), output.into);
}

int RunPerChannel(Tcl_Interp *interp, const Source &source, base::SampleType type,
                  const Output &output,
                  const std::function<void(const base::ImageView &, const base::Plane &)> &kernel)
{
    // Kernels run in channel order, each writing its own plane. A ProcessError thrown by one
    // leaves here, frees the result and is turned into an error by ProcessCmd.
    typedimage::ImagePtr result = NewResult(interp, source, type);
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        kernel(source.Channel(c), base::PlaneOf(*result, c));
    }
    return Deliver(interp, source, std::move(result), output);
}

int FailProcess(Tcl_Interp *interp, const base::ProcessError &error)
{
    // The error code is PROCESS followed by the error's own words, and the message is its what().
    Tcl_Obj *code = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, code, Tcl_NewStringObj(CODE, -1));
    for (const std::string &word : error.Code()) {
        Tcl_ListObjAppendElement(nullptr, code,
                                 Tcl_NewStringObj(word.data(), static_cast<int>(word.size())));
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(error.what(), -1));
    Tcl_SetObjErrorCode(interp, code);
    return TCL_ERROR;
}

}  // namespace process

extern "C" int Process_Init(Tcl_Interp *interp)
{
    // areaCmd and typedImage are made present before the command is created.
    return areacmd::InitCommandPackage(interp, "process", "process", process::ProcessCmd,
                                       {"areaCmd", "typedImage"});
}
