// The `process` operations on whole images that are no neighbourhood
// filters: math (arithmetic), convert (sample type), crop, project (Z
// projection of a list of images or of a TIFF file's pages), mask and
// labels (regions painted into a new image).

#include <cmath>
#include <string>
#include <vector>

#include "base/processMath.h"
#include "process.h"
#include "regionDirectives.h"
#include "tclResult.h"
#include "tiffDecode.h"

namespace process {
namespace {

using toolkit::Fail;

constexpr const char *MATH_USAGE =
    "usage: process math source operation ?operand? ?-type type? ?-into name? ?-within region?";
constexpr const char *CONVERT_USAGE =
    "usage: process convert source -type type ?-scale auto|none|{low high}? ?-into name? "
    "?-within region?";
constexpr const char *CROP_USAGE = "usage: process crop source x0 y0 x1 y1 ?-into name?";
constexpr const char *PROJECT_USAGE =
    "usage: process project images|file -op max|mean|sum|sd|median|min ?-type type? ?-into name?";
constexpr const char *MASK_USAGE =
    "usage: process mask region -width width -height height ?-value value? ?-type type? "
    "?-into name?";
constexpr const char *LABELS_USAGE =
    "usage: process labels regions -width width -height height ?-into name?";

// The error code is what in upper case: "value" gives VALUE.
int GetNumber(Tcl_Interp *interp, Tcl_Obj *word, const char *what, double *value)
{
    if (Tcl_GetDoubleFromObj(nullptr, word, value) != TCL_OK) {
        std::string code = what;
        for (char &c : code) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return Fail(interp, {CODE, "VALUE", code}, "bad ", what, " \"", Tcl_GetString(word),
                    "\": must be a number");
    }
    return TCL_OK;
}

// A list of exactly two numbers {low high}.
bool GetPair(Tcl_Obj *word, double *low, double *high)
{
    Tcl_Obj **items = nullptr;
    int count = 0;
    // Exactly two numbers; a single number or three numbers fail. The order of low and high is not
    // checked here.
    return Tcl_ListObjGetElements(nullptr, word, &count, &items) == TCL_OK && count == 2 &&
           Tcl_GetDoubleFromObj(nullptr, items[0], low) == TCL_OK &&
           Tcl_GetDoubleFromObj(nullptr, items[1], high) == TCL_OK;
}

int GetSide(Tcl_Interp *interp, Tcl_Obj *word, const char *what, int *value)
{
    // Zero and negative sides are refused, so a 0 left in CanvasOptions means the side was not
    // given.
    if (Tcl_GetIntFromObj(nullptr, word, value) != TCL_OK || *value < 1) {
        std::string code = what;
        for (char &c : code) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        return Fail(interp, {CODE, "VALUE", code}, "bad ", what, " \"", Tcl_GetString(word),
                    "\": must be a positive integer");
    }
    return TCL_OK;
}

// `other` (described as `what`) must have the source's size, and its
// channel count or one.
int CheckSameSize(Tcl_Interp *interp, const Source &source, const Source &other,
                  const std::string &what, bool oneChannelToo)
{
    if (other.width != source.width || other.height != source.height) {
        return Fail(interp, {CODE, "IMAGE", "SIZE"}, what, " is ", std::to_string(other.width),
                    " x ", std::to_string(other.height), ": must be ", std::to_string(source.width),
                    " x ", std::to_string(source.height));
    }
    // With oneChannelToo, a one-channel image goes with a source of any channel count, such as a
    // grey operand for a three-channel source; otherwise the counts must be equal.
    if (other.channels != source.channels && !(oneChannelToo && other.channels == 1)) {
        return Fail(interp, {CODE, "IMAGE", "CHANNELS"}, what, " has ",
                    std::to_string(other.channels), " channels: must have ",
                    std::to_string(source.channels), oneChannelToo ? " or 1" : "");
    }
    return TCL_OK;
}

// -within keeps pixels of the source: results made from no source refuse it.
int RefuseWithin(Tcl_Interp *interp, const Output &output, const char *what)
{
    if (output.within != nullptr) {
        return Fail(interp, {CODE, "OPTION"}, "bad option \"-within\": ", what,
                    " has no source image");
    }
    return TCL_OK;
}

// A source of the given size with one channel, for results that are not
// made from an image (masks, label images).
Source Canvas(int width, int height)
{
    // The sample type stays at its default; callers give NewResult the type separately or set it
    // themselves.
    Source canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.channels = 1;
    return canvas;
}

// ---------------------------------------------------------------------------
// process math source operation ?operand? ?option value ...?

const char *const MATH_OPERATIONS[] = {"add", "subtract", "multiply", "divide", "min",
                                       "max", "pow",      "clip",     "abs",    "sqrt",
                                       "log", "exp",      nullptr};

int Math(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 4) {
        return Fail(interp, {CODE, "USAGE"}, MATH_USAGE);
    }
    Source source;
    int index = 0;
    if (GetSource(interp, objv[2], &source) != TCL_OK ||
        GetWord(interp, objv[3], "operation", MATH_OPERATIONS, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // The word's position in MATH_OPERATIONS is cast to base::MathOp, so that list must keep the
    // enum's order.
    const auto op = static_cast<base::MathOp>(index);
    // first is where the options start: every operation but the unary ones takes its operand from
    // objv[4].
    const int first = base::IsUnary(op) ? 4 : 5;
    // Makes sure objv[4] exists before it is read as an operand.
    if (objc < first) {
        return Fail(interp, {CODE, "USAGE"}, MATH_USAGE);
    }
    base::MathOperand operand;
    Source other;
    // clip takes both bounds in one list word: operand.constant holds low and operand.high holds
    // high.
    if (op == base::MathOp::Clip) {
        if (!GetPair(objv[4], &operand.constant, &operand.high)) {
            return Fail(interp, {CODE, "VALUE", "OPERAND"}, "bad clip bounds \"",
                        Tcl_GetString(objv[4]), "\": must be a list {low high} of two numbers");
        }
    } else if (!base::IsUnary(op) &&
               Tcl_GetDoubleFromObj(nullptr, objv[4], &operand.constant) != TCL_OK) {
        // A word that parses as a number is a constant and is never looked up as an image; any
        // other word must name an image of the source's size.
        if (GetSource(interp, objv[4], &other) != TCL_OK ||
            CheckSameSize(interp, source, other,
                          std::string("image \"") + Tcl_GetString(objv[4]) + "\"",
                          true) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    Output output;
    // math adds no options of its own; true lets -type pick the result type, which defaults to the
    // source's.
    if (ParseOptions(interp, objc, objv, first, {}, &output, true, MATH_USAGE) != TCL_OK) {
        return TCL_ERROR;
    }
    typedimage::ImagePtr result = NewResult(interp, source, output.type.value_or(source.type));
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        base::ImageView channel;
        // With an image operand, a one-channel image is reused for every source channel; otherwise
        // channel c pairs with channel c.
        if (other.channels > 0) {
            channel = other.Channel(other.channels == 1 ? 0 : c);
            // operand.image points at the loop's local view, which MathChannel uses within the
            // same pass.
            operand.image = &channel;
        }
        base::MathChannel(op, source.Channel(c), operand, base::PlaneOf(*result, c));
    }
    return Deliver(interp, source, std::move(result), output);
}

// ---------------------------------------------------------------------------
// process convert source -type type ?-scale auto|none|{low high}?

int Convert(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, CONVERT_USAGE);
    }
    Source source;
    if (GetSource(interp, objv[2], &source) != TCL_OK) {
        return TCL_ERROR;
    }
    // Without -scale, samples are converted with no scaling.
    enum class Scale { None, Auto, Range } scale = Scale::None;
    double low = 0, high = 0;
    const Option options[] = {{"-scale", [&](Tcl_Obj *value) {
                                   const std::string word = Tcl_GetString(value);
                                   if (word == "none" || word == "auto") {
                                       scale = word == "none" ? Scale::None : Scale::Auto;
                                       return TCL_OK;
                                   }
                                   // Equal bounds and non-finite bounds are refused; low may still
                                   // be above high.
                                   if (!GetPair(value, &low, &high) || low == high ||
                                       !std::isfinite(low) || !std::isfinite(high)) {
                                       return Fail(interp, {CODE, "VALUE", "SCALE"}, "bad scale \"",
                                                   word,
                                                   "\": must be auto, none or {low high} with "
                                                   "two different finite numbers");
                                   }
                                   scale = Scale::Range;
                                   return TCL_OK;
                               }}};
    Output output;
    if (ParseOptions(interp, objc, objv, 3, options, &output, true, CONVERT_USAGE) != TCL_OK) {
        return TCL_ERROR;
    }
    // -type is required, as conversion has no default target type.
    if (!output.type) {
        return Fail(interp, {CODE, "USAGE"}, CONVERT_USAGE);
    }
    std::vector<base::ImageView> channels;
    for (int c = 0; c < source.channels; ++c) {
        channels.push_back(source.Channel(c));
    }
    // auto takes low and high from all channels together, so every channel shares one scale; when
    // SampleRange reports failure both become 0.
    if (scale == Scale::Auto && !base::SampleRange(channels, &low, &high)) {
        low = high = 0;
    }
    typedimage::ImagePtr result = NewResult(interp, source, *output.type);
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        if (scale == Scale::None) {
            base::ConvertChannel(channels[c], base::PlaneOf(*result, c));
        } else {
            base::ConvertScaled(channels[c], low, high, base::PlaneOf(*result, c));
        }
    }
    return Deliver(interp, source, std::move(result), output);
}

// ---------------------------------------------------------------------------
// process crop source x0 y0 x1 y1 ?-into name?

int Crop(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 7) {
        return Fail(interp, {CODE, "USAGE"}, CROP_USAGE);
    }
    Source source;
    if (GetSource(interp, objv[2], &source) != TCL_OK) {
        return TCL_ERROR;
    }
    int corner[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        // The four corner words must be objv[3] to objv[6]; options may start only after them.
        if (Tcl_GetIntFromObj(nullptr, objv[3 + k], &corner[k]) != TCL_OK) {
            return Fail(interp, {CODE, "VALUE", "CROP"}, "bad corner \"",
                        Tcl_GetString(objv[3 + k]), "\": must be an integer");
        }
    }
    const auto [x0, y0, x1, y1] = corner;
    // x1 and y1 are exclusive: 10 20 50 60 on a 100 x 100 image gives a 40 x 40 crop starting at
    // column 10, row 20.
    if (x0 < 0 || y0 < 0 || x1 <= x0 || y1 <= y0 || x1 > source.width || y1 > source.height) {
        return Fail(interp, {CODE, "VALUE", "CROP"}, "bad crop ", std::to_string(x0), " ",
                    std::to_string(y0), " ", std::to_string(x1), " ", std::to_string(y1),
                    ": must be x0 y0 x1 y1 with 0 <= x0 < x1 <= ", std::to_string(source.width),
                    " and 0 <= y0 < y1 <= ", std::to_string(source.height));
    }
    Output output;
    // -into is the crop's only option and is stored by hand, since ParseOptions gets no Output
    // here; the result always keeps the source's sample type.
    const Option options[] = {{"-into", [&](Tcl_Obj *value) {
                                   output.into = value;
                                   return TCL_OK;
                               }}};
    if (ParseOptions(interp, objc, objv, 7, options, nullptr, false, CROP_USAGE) != TCL_OK) {
        return TCL_ERROR;
    }
    // A copy of the source with the cropped size, so NewResult and Deliver see the new dimensions.
    Source part = source;
    part.width = x1 - x0;
    part.height = y1 - y0;
    typedimage::ImagePtr result = NewResult(interp, part, source.type);
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        base::CropChannel(source.Channel(c), x0, y0, base::PlaneOf(*result, c));
    }
    return Deliver(interp, part, std::move(result), output);
}

// ---------------------------------------------------------------------------
// process project images|file -op op ?-type type? ?-into name?

const char *const PROJECT_OPERATIONS[] = {"max", "min", "sum", "mean", "sd", "median", nullptr};

// The type of a projection when -type does not say: the pages' for max, min
// and median, float64 for sum, mean and sd.
base::SampleType ProjectionType(base::ProjectOp op, base::SampleType pages)
{
    // mean of uint8 pages, for instance, becomes float64, while max of uint8 pages stays uint8.
    const bool keeps =
        op == base::ProjectOp::Max || op == base::ProjectOp::Min || op == base::ProjectOp::Median;
    return keeps ? pages : base::SampleType::F64;
}

// Pages come from a list of images, or one at a time from a TIFF file.
class Stack {
public:
    virtual ~Stack() = default;
    virtual int Pages() const = 0;
    // Page k (in order, each once); its views stay valid while the stack lives
    // when `keep`, else until the next call.
    virtual int Page(Tcl_Interp *interp, int k, bool keep, Source *page) = 0;
};

class ImageStack : public Stack {
public:
    explicit ImageStack(std::vector<Source> sources) : sources_(std::move(sources)) {}
    int Pages() const override { return static_cast<int>(sources_.size()); }
    // keep is ignored, since the sources already hold their images for the stack's whole life.
    int Page(Tcl_Interp *, int k, bool, Source *page) override
    {
        *page = sources_[static_cast<std::size_t>(k)];
        return TCL_OK;
    }

private:
    std::vector<Source> sources_;
};

class FileStack : public Stack {
public:
    FileStack(Tcl_Obj *file, int pages) : file_(file), pages_(pages) {}
    int Pages() const override { return pages_; }
    int Page(Tcl_Interp *interp, int k, bool keep, Source *page) override
    {
        // Each call decodes page k from the file anew.
        typedimage::TiffPart part;
        part.index = k;
        typedimage::ImagePtr image;
        if (typedimage::ReadTiff(interp, file_, part, &image) != TCL_OK) {
            return TCL_ERROR;
        }
        // Without keep only the latest page stays alive, so one page at a time is held; with keep
        // every page read is held until the stack is destroyed.
        if (!keep) {
            read_.clear();
        }
        read_.push_back(std::move(image));
        const base::TypedImage &held = *read_.back();
        page->typed = &held;
        page->view = base::ViewOf(held);
        page->width = held.Width();
        page->height = held.Height();
        page->channels = held.Channels();
        page->type = held.Type();
        return TCL_OK;
    }

private:
    Tcl_Obj *file_;
    int pages_;
    std::vector<typedimage::ImagePtr> read_;
};

// Whether the word names an existing file (a path with spaces is one word).
bool IsFile(Tcl_Obj *word)
{
    // Tcl_FSStat returns 0 when the path exists; the buffer comes from Tcl_AllocStatBuf and is
    // given back with Tcl_Free.
    Tcl_StatBuf *stat = Tcl_AllocStatBuf();
    const bool isFile = Tcl_FSStat(word, stat) == 0;
    Tcl_Free(reinterpret_cast<char *>(stat));
    return isFile;
}

// The stack a word names: the name of a TIFF file, or else a list of typed
// images or photos.
int GetStack(Tcl_Interp *interp, Tcl_Obj *word, std::unique_ptr<Stack> *stack)
{
    Source single;
    // The file branch is taken only for an existing file that GetSource cannot read as one image;
    // a file GetSource accepts falls through to the list branch.
    if (IsFile(word) && GetSource(interp, word, &single) != TCL_OK) {
        // Only the page count is taken here; pages are decoded later, one per Page call.
        const auto info = tiffdecode::InspectFile(interp, Tcl_GetString(word), 0);
        if (!info) {
            return TCL_ERROR;
        }
        *stack = std::make_unique<FileStack>(word, info->pages);
        return TCL_OK;
    }
    Tcl_Obj **items = nullptr;
    int count = 0;
    // An empty list is refused; a list of one image gives a one-page projection.
    if (Tcl_ListObjGetElements(nullptr, word, &count, &items) != TCL_OK || count == 0) {
        return Fail(interp, {CODE, "VALUE", "IMAGES"}, "bad images \"", Tcl_GetString(word),
                    "\": must be a list of images or a TIFF file");
    }
    std::vector<Source> sources(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        if (GetSource(interp, items[k], &sources[static_cast<std::size_t>(k)]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    *stack = std::make_unique<ImageStack>(std::move(sources));
    return TCL_OK;
}

int Project(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, PROJECT_USAGE);
    }
    int opIndex = -1;
    const Option options[] = {{"-op", [&](Tcl_Obj *v) {
                                   return GetWord(interp, v, "op", PROJECT_OPERATIONS, &opIndex);
                               }}};
    Output output;
    // Options are parsed before the stack is opened, so a bad or missing -op fails before any file
    // is read.
    if (ParseOptions(interp, objc, objv, 3, options, &output, true, PROJECT_USAGE) != TCL_OK ||
        RefuseWithin(interp, output, "a projection") != TCL_OK) {
        return TCL_ERROR;
    }
    // opIndex stays -1 when -op is not given.
    if (opIndex < 0) {
        return Fail(interp, {CODE, "USAGE"}, PROJECT_USAGE);
    }
    // As in math, PROJECT_OPERATIONS must keep base::ProjectOp's order, since the index is cast.
    const auto op = static_cast<base::ProjectOp>(opIndex);
    std::unique_ptr<Stack> stack;
    if (GetStack(interp, objv[2], &stack) != TCL_OK) {
        return TCL_ERROR;
    }
    // Only median asks the stack to keep every page; other operations see each page only until the
    // next one is read.
    const bool keep = op == base::ProjectOp::Median;
    Source first;
    // Page 0 fixes the size, channel count and sample type of the result and of every later page.
    if (stack->Page(interp, 0, keep, &first) != TCL_OK) {
        return TCL_ERROR;
    }
    Source shape = Canvas(first.width, first.height);
    shape.channels = first.channels;
    shape.type = first.type;
    typedimage::ImagePtr result =
        NewResult(interp, shape, output.type.value_or(ProjectionType(op, shape.type)));
    if (!result) {
        return TCL_ERROR;
    }
    std::vector<base::Projection> projections;
    for (int c = 0; c < shape.channels; ++c) {
        // One Projection per channel, fed page 0 before the loop over the other pages.
        projections.emplace_back(op, shape.width, shape.height);
        projections.back().Add(first.Channel(c));
    }
    for (int k = 1; k < stack->Pages(); ++k) {
        Source page;
        // Later pages must match page 0's size and exact channel count; a one-channel page is not
        // spread over several channels here.
        if (stack->Page(interp, k, keep, &page) != TCL_OK ||
            CheckSameSize(interp, shape, page, "page " + std::to_string(k), false) != TCL_OK) {
            return TCL_ERROR;
        }
        for (int c = 0; c < shape.channels; ++c) {
            projections[static_cast<std::size_t>(c)].Add(page.Channel(c));
        }
    }
    for (int c = 0; c < shape.channels; ++c) {
        // Finish writes each channel's projection into its plane of the result.
        projections[static_cast<std::size_t>(c)].Finish(base::PlaneOf(*result, c));
    }
    return Deliver(interp, shape, std::move(result), output);
}

// ---------------------------------------------------------------------------
// process mask region -width w -height h ?-value v? ?-type t? ?-into name?
// process labels regions -width w -height h ?-into name?

// The options of mask and labels; `value` and `type` only for mask.
struct CanvasOptions {
    int width = 0;
    int height = 0;
    // 255 is the paint value when -value is not given.
    double value = 255;
    Output output;
};

int ParseCanvas(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], bool mask,
                CanvasOptions *canvas)
{
    const char *usage = mask ? MASK_USAGE : LABELS_USAGE;
    std::vector<Option> options = {
        {"-width", [&](Tcl_Obj *v) { return GetSide(interp, v, "width", &canvas->width); }},
        {"-height", [&](Tcl_Obj *v) { return GetSide(interp, v, "height", &canvas->height); }}};
    if (mask) {
        options.push_back(
            {"-value", [&](Tcl_Obj *v) { return GetNumber(interp, v, "value", &canvas->value); }});
    }
    // Passing mask as allowType lets only mask take -type; labels chooses its own type.
    if (ParseOptions(interp, objc, objv, 3, options, &canvas->output, mask, usage) != TCL_OK ||
        RefuseWithin(interp, canvas->output, mask ? "a mask" : "a label image") != TCL_OK) {
        return TCL_ERROR;
    }
    // GetSide accepts only 1 and up, so 0 here means -width or -height was not given.
    if (canvas->width == 0 || canvas->height == 0) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    return TCL_OK;
}

int Mask(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    CanvasOptions canvas;
    if (objc < 3 || ParseCanvas(interp, objc, objv, true, &canvas) != TCL_OK) {
        // objc is tested again so too few words gives the usage error, while a ParseCanvas failure
        // keeps its own message.
        return objc < 3 ? Fail(interp, {CODE, "USAGE"}, MASK_USAGE) : TCL_ERROR;
    }
    const Source shape = Canvas(canvas.width, canvas.height);
    typedimage::ImagePtr result =
        NewResult(interp, shape, canvas.output.type.value_or(base::SampleType::U8));
    if (!result) {
        return TCL_ERROR;
    }
    {
        // The lock spans the lookup and the painting, which reads the region through the pointer.
        const areacmd::RegionLock hold;
        Base_Region *region = nullptr;
        if (areacmd::GetRegion(interp, objv[2], &region) != TCL_OK) {
            return TCL_ERROR;
        }
        base::PaintRegion(*region, *result, std::span<const double>(&canvas.value, 1));
    }
    return Deliver(interp, shape, std::move(result), canvas.output);
}

int Labels(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    CanvasOptions canvas;
    if (objc < 3 || ParseCanvas(interp, objc, objv, false, &canvas) != TCL_OK) {
        return objc < 3 ? Fail(interp, {CODE, "USAGE"}, LABELS_USAGE) : TCL_ERROR;
    }
    Tcl_Obj **handles = nullptr;
    int count = 0;
    // interp is passed here, so a malformed list leaves Tcl's own error message.
    if (Tcl_ListObjGetElements(interp, objv[2], &count, &handles) != TCL_OK) {
        return TCL_ERROR;
    }
    const Source shape = Canvas(canvas.width, canvas.height);
    typedimage::ImagePtr result =
        NewResult(interp, shape, count <= 65535 ? base::SampleType::U16 : base::SampleType::U32);
    if (!result) {
        return TCL_ERROR;
    }
    {
        // One lock for the whole loop; an unknown handle returns part-way, which releases the lock
        // and drops the unfinished image.
        const areacmd::RegionLock hold;
        for (int i = 0; i < count; ++i) {
            Base_Region *region = nullptr;
            if (areacmd::GetRegion(interp, handles[i], &region) != TCL_OK) {
                return TCL_ERROR;
            }
            // The i-th handle in the list is painted with label i + 1, so the first region gets 1.
            const double label = i + 1;
            base::PaintRegion(*region, *result, std::span<const double>(&label, 1));
        }
    }
    return Deliver(interp, shape, std::move(result), canvas.output);
}

// Each Registration pairs a subcommand word with its handler.
const Registration math{"math", Math};
const Registration convert{"convert", Convert};
const Registration crop{"crop", Crop};
const Registration project{"project", Project};
const Registration mask{"mask", Mask};
const Registration labels{"labels", Labels};

}  // namespace
}  // namespace process
