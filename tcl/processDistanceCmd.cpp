// `process distance`, `process maxima` and `process watershed`: the steps
// that split touching objects, over the kernels of base/processDistance.h
// and base/processWatershed.h. Masks and markers may be images or regions.

#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/processDistance.h"
#include "base/processWatershed.h"
#include "base/regionClip.h"
#include "process.h"
#include "regionDirectives.h"
#include "tclResult.h"

namespace process {
namespace {

using toolkit::Fail;

// Each usage string is the error for too few words and is also given to ParseOptions for the
// command's own usage errors.
constexpr const char *DISTANCE_USAGE =
    "usage: process distance mask ?-sampling {dy dx}? ?-signed 0|1? ?-width w -height h? "
    "?option value ...?";
constexpr const char *MAXIMA_USAGE =
    "usage: process maxima source ?-h h? ?-mindistance d? ?-threshold t? "
    "?-output region|labels? ?-into name?";
constexpr const char *WATERSHED_USAGE =
    "usage: process watershed source -markers m ?-mask r? ?-connectivity 4|8? ?-lines 0|1? "
    "?-into name?";

// The live regions stay put while one is read.
// A word that is an integer and no typed image names a region.
bool NamesRegion(Tcl_Interp *interp, Tcl_Obj *word)
{
    // Only the parse result matters; the null interpreter keeps a failed parse from leaving a
    // message. A number such as "12" that also names a typed image counts as that image.
    Tcl_WideInt handle = 0;
    return Tcl_GetWideIntFromObj(nullptr, word, &handle) == TCL_OK &&
           typedimage::Find(interp, Tcl_GetString(word)) == nullptr;
}

// The pixels of the region inside a width x height image, as 0/1 bytes.
int RegionMask(Tcl_Interp *interp, Tcl_Obj *word, int width, int height,
               std::vector<std::uint8_t> *mask)
{
    // Held until the mask is filled, since the pointer GetRegion returns is used through the span
    // walk below.
    const areacmd::RegionLock hold;
    Base_Region *region = nullptr;
    if (areacmd::GetRegion(interp, word, &region) != TCL_OK) {
        return TCL_ERROR;
    }
    // Every pixel starts at 0, and only spans clipped to the image become 1, so parts of the
    // region outside width x height are dropped. A span at y = 2 from x0 = 3 to x1 = 6 in a
    // 10-wide image sets bytes 23, 24 and 25.
    mask->assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
    base::ForEachClippedSpan(*region, width, height, [&](int y, int x0, int x1) {
        std::fill_n(mask->begin() + static_cast<std::ptrdiff_t>(y) * width + x0, x1 - x0, 1);
    });
    return TCL_OK;
}

// The one-channel typed image of the source's size that `word` names (the
// mask or the markers, `what` in messages); null with an error otherwise.
const base::TypedImage *FindSameSize(Tcl_Interp *interp, Tcl_Obj *word, const Source &source,
                                     const char *what)
{
    // Only a typed image is looked up here; callers test NamesRegion first, which is why the
    // message also mentions regions.
    const base::TypedImage *image = typedimage::Find(interp, Tcl_GetString(word));
    if (image == nullptr) {
        Fail(interp, {CODE, "IMAGE", "UNKNOWN"}, "no typed image or region \"", Tcl_GetString(word),
             "\"");
        return nullptr;
    }
    // Size is checked before channels, so a wrong-sized three-channel image reports its size.
    if (image->Width() != source.width || image->Height() != source.height) {
        Fail(interp, {CODE, "SIZE"}, what, " is ", std::to_string(image->Width()), " x ",
             std::to_string(image->Height()), ", the image ", std::to_string(source.width), " x ",
             std::to_string(source.height));
        return nullptr;
    }
    if (image->Channels() != 1) {
        Fail(interp, {CODE, "CHANNELS"}, what, " must have one channel");
        return nullptr;
    }
    return image;
}

// -mask of the watershed: a region, or an image whose non-zero pixels count.
int GetMask(Tcl_Interp *interp, Tcl_Obj *word, const Source &source,
            std::vector<std::uint8_t> *mask)
{
    if (NamesRegion(interp, word)) {
        return RegionMask(interp, word, source.width, source.height, mask);
    }
    const base::TypedImage *image = FindSameSize(interp, word, source, "the mask");
    if (image == nullptr) {
        return TCL_ERROR;
    }
    // Any non-zero value, negative or fractional too, becomes 1, and exact zero becomes 0. Only
    // channel 0 is read, and FindSameSize has made sure it is the only one.
    mask->resize(static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height));
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            (*mask)[static_cast<std::size_t>(y) * source.width + x] = image->Value(x, y, 0) != 0;
        }
    }
    return TCL_OK;
}

// Markers of the watershed: a label image (whole numbers from 0 up), or a
// region whose 8-connected pieces become labels 1, 2, ... in raster order.
int GetMarkers(Tcl_Interp *interp, Tcl_Obj *word, const Source &source,
               std::vector<std::uint32_t> *labels, std::uint32_t *largest)
{
    const std::size_t size =
        static_cast<std::size_t>(source.width) * static_cast<std::size_t>(source.height);
    // Zeroed first, so on both paths every pixel no marker covers keeps label 0.
    labels->assign(size, 0);
    if (NamesRegion(interp, word)) {
        const areacmd::RegionLock hold;
        Base_Region *region = nullptr;
        if (areacmd::GetRegion(interp, word, &region) != TCL_OK) {
            return TCL_ERROR;
        }
        // Unlike the mask, markers are not clipped: a non-empty region whose bounding box leaves
        // the image fails, so no marker is dropped unseen. The 64-bit sums keep x + width from
        // overflowing int. An empty region skips the test and gives no labels.
        if (region->nSpans != 0 &&
            (region->x < 0 || region->y < 0 || int64_t{region->x} + region->width > source.width ||
             int64_t{region->y} + region->height > source.height)) {
            return Fail(interp, {CODE, "MARKERS", "OUTSIDE"},
                        "the marker region reaches outside the image");
        }
        std::vector<std::uint8_t> mask(size, 0);
        base::ForEachClippedSpan(*region, source.width, source.height, [&](int y, int x0, int x1) {
            std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(y) * source.width + x0, x1 - x0,
                        1);
        });
        *largest = base::LabelComponents(mask, source.width, source.height, 8, *labels);
        return TCL_OK;
    }
    const base::TypedImage *image = FindSameSize(interp, word, source, "the markers");
    if (image == nullptr) {
        return TCL_ERROR;
    }
    *largest = 0;
    for (int y = 0; y < source.height; ++y) {
        for (int x = 0; x < source.width; ++x) {
            const double v = image->Value(x, y, 0);
            // The negated test also rejects NaN, since every comparison with NaN is false. 3.0
            // passes; 2.5, -1 and 4294967296 fail.
            if (!(v >= 0 && v <= 4294967295.0 && v == std::floor(v))) {
                return Fail(interp, {CODE, "VALUE", "MARKERS"}, "marker ", std::to_string(v),
                            " at ", std::to_string(x), " ", std::to_string(y),
                            ": labels must be whole numbers from 0 to 4294967295");
            }
            // The value is whole and in range here, so the cast loses nothing. Labels need not be
            // consecutive: an image of only 0 and 70000 gives largest 70000.
            const auto label = static_cast<std::uint32_t>(v);
            (*labels)[static_cast<std::size_t>(y) * source.width + x] = label;
            *largest = std::max(*largest, label);
        }
    }
    return TCL_OK;
}

base::SampleType LabelType(std::uint32_t largest)
{
    // The type must hold the largest label: 65535 stays uint16, 65536 needs uint32.
    return largest > 65535 ? base::SampleType::U32 : base::SampleType::U16;
}

void WriteLabels(const std::vector<std::uint32_t> &labels, const base::Plane &plane)
{
    // Only uint16 and uint32 planes are written, the two types LabelType gives; any other plane
    // type is left untouched. Labels are read at y * width + x, row by row.
    base::VisitSampleType(plane.type, [&]<typename T>() {
        if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint32_t>) {
            for (int y = 0; y < plane.height; ++y) {
                for (int x = 0; x < plane.width; ++x) {
                    plane.Set<T>(
                        x, y,
                        static_cast<T>(labels[static_cast<std::size_t>(y) * plane.width + x]));
                }
            }
        }
    });
}

int RefuseWithin(Tcl_Interp *interp, const Output &output, const char *operation)
{
    // -within is taken by ParseOptions with the other output options and refused here afterwards,
    // as these results are label images or regions.
    if (output.within != nullptr) {
        return Fail(interp, {CODE, "OPTION"}, "-within does not apply to ", operation,
                    ": use -mask or -threshold");
    }
    return TCL_OK;
}

int GetSampling(Tcl_Interp *interp, Tcl_Obj *word, base::DistanceOptions *options)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    double values[2] = {0, 0};
    // Parsing stops at the first failing step. With one element items[count - 1] is items[0], so
    // "0.5" sets both spacings to 0.5, while "{2 1}" gives dy 2 and dx 1. The negated > 0 tests
    // also reject NaN.
    if (Tcl_ListObjGetElements(nullptr, word, &count, &items) != TCL_OK ||
        (count != 1 && count != 2) ||
        Tcl_GetDoubleFromObj(nullptr, items[0], &values[0]) != TCL_OK ||
        Tcl_GetDoubleFromObj(nullptr, items[count - 1], &values[1]) != TCL_OK ||
        !std::isfinite(values[0]) || !std::isfinite(values[1]) || !(values[0] > 0) ||
        !(values[1] > 0)) {
        return Fail(interp, {CODE, "VALUE", "SAMPLING"}, "bad sampling \"", Tcl_GetString(word),
                    "\": must be {dy dx} or one size, finite numbers above 0");
    }
    options->sampleY = values[0];
    options->sampleX = values[1];
    return TCL_OK;
}

int GetSize(Tcl_Interp *interp, Tcl_Obj *word, int *value)
{
    // Only 1 to 1000000 pass, so 0 never comes from here, and Distance and RegionSource read 0 as
    // not given.
    if (Tcl_GetIntFromObj(nullptr, word, value) != TCL_OK || *value < 1 || *value > 1000000) {
        return Fail(interp, {CODE, "VALUE", "SIZE"}, "bad size \"", Tcl_GetString(word),
                    "\": must be an integer from 1 to 1000000");
    }
    return TCL_OK;
}

// A region as a one-channel uint8 image (1 inside): the whole image of
// -width x -height, by default up to the far corner of its bounding box.
int RegionSource(Tcl_Interp *interp, Tcl_Obj *word, int width, int height,
                 typedimage::ImagePtr *image, Source *source)
{
    // The region is read for its bounding box only when a side is missing; that lock ends with the
    // block, before RegionMask takes its own.
    if (width == 0 || height == 0) {
        const areacmd::RegionLock hold;
        Base_Region *region = nullptr;
        if (areacmd::GetRegion(interp, word, &region) != TCL_OK) {
            return TCL_ERROR;
        }
        // With x = 10, width 20 and no -width, the image is 30 wide, so the box's far column is
        // the image's last. A given side is kept unchanged.
        width = width != 0 ? width : region->x + region->width;
        height = height != 0 ? height : region->y + region->height;
        // An empty region fails here only when a side had to be derived; with both sides given it
        // yields an all-zero image.
        if (region->nSpans == 0 || width < 1 || height < 1) {
            return Fail(interp, {CODE, "VALUE", "SIZE"},
                        "the region leaves no image: give -width and -height");
        }
    }
    std::vector<std::uint8_t> mask;
    if (typedimage::Allocate(interp, width, height, 1, base::SampleType::U8, image) != TCL_OK ||
        RegionMask(interp, word, width, height, &mask) != TCL_OK) {
        return TCL_ERROR;
    }
    // The width x height mask bytes are written from the start of row 0 onward.
    std::copy(mask.begin(), mask.end(), (*image)->Row<std::uint8_t>(0).data());
    // source->typed points into the image *image owns, so the caller must keep that pointer alive
    // while the source is in use.
    source->typed = image->get();
    source->view = base::ViewOf(**image);
    source->width = width;
    source->height = height;
    source->channels = 1;
    source->type = base::SampleType::U8;
    return TCL_OK;
}

int Distance(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, DISTANCE_USAGE);
    }
    base::DistanceOptions options;
    // 0 in width and height means not given, since GetSize accepts only 1 and up.
    int isSigned = 0, width = 0, height = 0;
    const Option own[] = {
        {"-sampling", [&](Tcl_Obj *v) { return GetSampling(interp, v, &options); }},
        {"-signed", [&](Tcl_Obj *v) { return Tcl_GetBooleanFromObj(interp, v, &isSigned); }},
        {"-width", [&](Tcl_Obj *v) { return GetSize(interp, v, &width); }},
        {"-height", [&](Tcl_Obj *v) { return GetSize(interp, v, &height); }},
    };
    Output output;
    // The true here, unlike in maxima and watershed, lets -type choose the output's sample type.
    if (ParseOptions(interp, objc, objv, 3, own, &output, true, DISTANCE_USAGE) != TCL_OK) {
        return TCL_ERROR;
    }
    options.isSigned = isSigned != 0;
    Source source;
    // Owns the image built from a region; it must outlive RunPerChannel, which reads it through
    // source.
    typedimage::ImagePtr regionImage;
    if (NamesRegion(interp, objv[2])) {
        if (RegionSource(interp, objv[2], width, height, &regionImage, &source) != TCL_OK) {
            return TCL_ERROR;
        }
    } else if (width != 0 || height != 0) {
        return Fail(interp, {CODE, "OPTION"}, "-width and -height apply to a region only");
    } else if (GetSource(interp, objv[2], &source) != TCL_OK) {
        return TCL_ERROR;
    }
    // The result is float64 unless -type says otherwise. Each source channel is handed to
    // DistanceTransform as a mask and written into the matching plane.
    return RunPerChannel(interp, source, output.type.value_or(base::SampleType::F64), output,
                         [&](const base::ImageView &mask, const base::Plane &plane) {
                             base::DistanceTransform(mask, plane, options);
                         });
}

int Maxima(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, MAXIMA_USAGE);
    }
    base::MaximaOptions options;
    // Index into outputs: 0, the default, gives a region and 1 a label image.
    int output = 0;
    static const char *const outputs[] = {"region", "labels", nullptr};
    const Option own[] = {
        {"-h",
         [&](Tcl_Obj *v) {
             double h = 0;
             if (GetPositive(interp, v, "h", &h) != TCL_OK) {
                 return TCL_ERROR;
             }
             options.h = h;
             return TCL_OK;
         }},
        {"-mindistance",
         [&](Tcl_Obj *v) {
             // Read straight into options; a non-integer or out-of-range value fails the command
             // before Maxima runs.
             if (Tcl_GetIntFromObj(nullptr, v, &options.minDistance) != TCL_OK ||
                 options.minDistance < 1 || options.minDistance > 100000) {
                 return Fail(interp, {CODE, "VALUE", "MINDISTANCE"}, "bad minimum distance \"",
                             Tcl_GetString(v), "\": must be an integer from 1 to 100000");
             }
             return TCL_OK;
         }},
        {"-threshold",
         [&](Tcl_Obj *v) {
             double t = 0;
             if (Tcl_GetDoubleFromObj(nullptr, v, &t) != TCL_OK || std::isnan(t)) {
                 return Fail(interp, {CODE, "VALUE", "THRESHOLD"}, "bad threshold \"",
                             Tcl_GetString(v), "\": must be a number");
             }
             options.threshold = t;
             return TCL_OK;
         }},
        {"-output", [&](Tcl_Obj *v) { return GetWord(interp, v, "output", outputs, &output); }},
    };
    Output where;
    Source source;
    // The source is read before the options, so a bad source is reported even when an option is
    // also bad.
    if (GetSource(interp, objv[2], &source) != TCL_OK ||
        ParseOptions(interp, objc, objv, 3, own, &where, false, MAXIMA_USAGE) != TCL_OK ||
        RefuseWithin(interp, where, "maxima") != TCL_OK) {
        return TCL_ERROR;
    }
    // The region result needs a one-channel source, since one region cannot carry several
    // channels, and refuses -into, which names an image.
    if (output == 0) {
        if (source.channels != 1) {
            return Fail(interp, {CODE, "CHANNELS"},
                        "a region of maxima needs a one-channel image: use -output labels");
        }
        if (where.into != nullptr) {
            return Fail(interp, {CODE, "OPTION"}, "-into needs -output labels");
        }
        // Maxima gives one byte per pixel, wrapped as a uint8 view so LabelRegions can turn the
        // bytes into regions.
        const std::vector<std::uint8_t> markers = base::Maxima(source.Channel(0), options);
        std::vector<toolkit::RegionPtr> regions =
            base::LabelRegions(base::ViewOfSamples<std::uint8_t>(
                markers, source.width, source.height, base::SampleType::U8));
        // Only the first region LabelRegions returns is kept; when it returns none, an empty
        // region is made so the command still returns a handle. A null pointer at this point means
        // allocation failed.
        toolkit::RegionPtr region =
            regions.empty() ? toolkit::RegionPtr(Base_RegionCreate()) : std::move(regions.front());
        if (!region) {
            throw std::bad_alloc();
        }
        // The lock covers adopting the region into the live set; its handle becomes the command's
        // result.
        const areacmd::RegionLock hold;
        Tcl_SetObjResult(interp, areacmd::AdoptRegion(std::move(region)));
        return TCL_OK;
    }
    // Each channel is labelled on its own with 8-connectivity, so label 1 in channel 0 and label 1
    // in channel 1 are unrelated.
    std::vector<std::vector<std::uint32_t>> labels(static_cast<std::size_t>(source.channels));
    std::uint32_t largest = 0;
    for (int c = 0; c < source.channels; ++c) {
        const std::vector<std::uint8_t> markers = base::Maxima(source.Channel(c), options);
        auto &channel = labels[static_cast<std::size_t>(c)];
        channel.resize(markers.size());
        // The largest label over all channels picks one sample type for the whole result: channels
        // with largest labels 10 and 70000 both go into uint32.
        largest = std::max(largest,
                           base::LabelComponents(markers, source.width, source.height, 8, channel));
    }
    typedimage::ImagePtr result = NewResult(interp, source, LabelType(largest));
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        WriteLabels(labels[static_cast<std::size_t>(c)], base::PlaneOf(*result, c));
    }
    return Deliver(interp, source, std::move(result), where);
}

int Watershed(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 3) {
        return Fail(interp, {CODE, "USAGE"}, WATERSHED_USAGE);
    }
    // Only the words are kept; markers and mask are read after parsing, once the source's size is
    // known to check them against.
    Tcl_Obj *markersWord = nullptr, *maskWord = nullptr;
    base::WatershedOptions options;
    int connectivity = 0, lines = 0;
    // Index 0 maps to 4-connectivity and 1 to 8 below; without -connectivity it stays 0, so 4 is
    // the default.
    static const char *const connectivities[] = {"4", "8", nullptr};
    const Option own[] = {
        {"-markers",
         [&](Tcl_Obj *v) {
             markersWord = v;
             return TCL_OK;
         }},
        {"-mask",
         [&](Tcl_Obj *v) {
             maskWord = v;
             return TCL_OK;
         }},
        {"-connectivity",
         [&](Tcl_Obj *v) {
             return GetWord(interp, v, "connectivity", connectivities, &connectivity);
         }},
        {"-lines", [&](Tcl_Obj *v) { return Tcl_GetBooleanFromObj(interp, v, &lines); }},
    };
    Output output;
    Source source;
    if (GetSource(interp, objv[2], &source) != TCL_OK ||
        ParseOptions(interp, objc, objv, 3, own, &output, false, WATERSHED_USAGE) != TCL_OK ||
        RefuseWithin(interp, output, "watershed") != TCL_OK) {
        return TCL_ERROR;
    }
    // -markers is required, but ParseOptions does not know that, so its absence is caught here.
    if (markersWord == nullptr) {
        return Fail(interp, {CODE, "USAGE"}, WATERSHED_USAGE);
    }
    options.connectivity = connectivity == 0 ? 4 : 8;
    options.lines = lines != 0;
    std::vector<std::uint32_t> markers;
    // Stays empty when -mask is not given.
    std::vector<std::uint8_t> mask;
    std::uint32_t largest = 0;
    // The markers are read before the mask, so when both are wrong the markers' error is the one
    // reported.
    if (GetMarkers(interp, markersWord, source, &markers, &largest) != TCL_OK ||
        (maskWord != nullptr && GetMask(interp, maskWord, source, &mask) != TCL_OK)) {
        return TCL_ERROR;
    }
    // The type follows the largest marker label.
    typedimage::ImagePtr result = NewResult(interp, source, LabelType(largest));
    if (!result) {
        return TCL_ERROR;
    }
    for (int c = 0; c < source.channels; ++c) {
        // Watershed writes its result into labels, so each channel starts from a fresh copy of the
        // same markers and uses the same mask.
        std::vector<std::uint32_t> labels = markers;
        base::Watershed(source.Channel(c), mask, labels, options);
        WriteLabels(labels, base::PlaneOf(*result, c));
    }
    return Deliver(interp, source, std::move(result), output);
}

// Each Registration pairs a subcommand word with its handler.
const Registration distance{"distance", Distance};
const Registration maxima{"maxima", Maxima};
const Registration watershed{"watershed", Watershed};

}  // namespace
}  // namespace process
