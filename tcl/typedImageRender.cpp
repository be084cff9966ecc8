// Display of typed images: a part of the image, at a zoom, through a
// display window (and for one channel a colour table), into a Tk photo.
// The samples are only read.
//
// Each displayed channel maps its window [low, high] linearly onto 0..255
// (round to nearest, clamped; NaN shows as 0). For 8- and 16-bit samples
// the mapping is a table over every possible value, so a pixel costs one
// lookup; a one-channel image looks up its finished colour directly.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "tclResult.h"
#include "tkOptional.h"
#include "typedImage.h"

namespace typedimage {
namespace {

using toolkit::Fail;

constexpr const char *CODE = "TYPEDIMAGE";
constexpr int MAX_TO = 1 << 20;  // keeps -to plus the part's size far from int's range
constexpr int BAND_ROWS = 256;   // photo rows converted per Tk_PhotoPutBlock

// A display window of sample values. high <= low is accepted, and Ramp turns it into a step at
// low.
struct Window {
    double low = 0, high = 0;
};

// ParseRender fills this in. The part defaults to the whole image, and windows stays empty unless
// -window is given.
struct RenderRequest {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // source part, x1 and y1 excluded
    double zoom = 1;
    int toX = 0, toY = 0;
    std::vector<int> channels;    // 1 (table) or 3 (red, green, blue)
    std::vector<Window> windows;  // given: one for all, or one per channel
    double saturate = 0;          // -auto: fraction left outside the window
    std::string table = "grey";
};

// --- colour tables -------------------------------------------------------------

struct Anchor {
    // Position of the anchor's colour along the table, from 0 to 1.
    double at;
    std::uint8_t r, g, b;
};

// viridis through its nine colours at eighths; fire from black through
// violet, red and orange to white.
constexpr Anchor VIRIDIS[] = {
    {0.0, 0x44, 0x01, 0x54},   {0.125, 0x47, 0x2d, 0x7b}, {0.25, 0x3b, 0x52, 0x8b},
    {0.375, 0x2c, 0x72, 0x8e}, {0.5, 0x21, 0x91, 0x8c},   {0.625, 0x28, 0xae, 0x80},
    {0.75, 0x5e, 0xc9, 0x62},  {0.875, 0xad, 0xdc, 0x30}, {1.0, 0xfd, 0xe7, 0x25}};
constexpr Anchor FIRE[] = {{0.0, 0, 0, 0},    {0.2, 64, 0, 128},  {0.4, 192, 0, 96},
                           {0.6, 255, 96, 0}, {0.8, 255, 200, 0}, {1.0, 255, 255, 255}};

using Rgba = std::array<std::uint8_t, 4>;

// Builds 256 RGBA entries. Each level's position t = level/255 picks the first segment whose end
// is at or past t, then the colour is interpolated linearly and rounded to nearest. The search
// stops at the last segment, so t = 1 uses it. Example: level 128 gives t ≈ 0.502, which falls in
// FIRE's 0.4 to 0.6 segment with f ≈ 0.51.
std::array<Rgba, 256> TableFrom(std::span<const Anchor> anchors)
{
    std::array<Rgba, 256> table{};
    for (int level = 0; level < 256; ++level) {
        const double t = level / 255.0;
        std::size_t i = 0;
        while (i + 2 < anchors.size() && t > anchors[i + 1].at) {
            ++i;
        }
        const Anchor &a = anchors[i], &b = anchors[i + 1];
        const double f = (t - a.at) / (b.at - a.at);
        auto mix = [&](double u, double v) {
            return static_cast<std::uint8_t>(std::lround(u + f * (v - u)));
        };
        table[level] = {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
    }
    return table;
}

// An unknown name returns false and leaves `table` untouched. grey maps each level to itself in
// all three components.
bool ColourTable(std::string_view name, std::array<Rgba, 256> *table)
{
    if (name == "grey") {
        for (int level = 0; level < 256; ++level) {
            const auto v = static_cast<std::uint8_t>(level);
            (*table)[level] = {v, v, v, 255};
        }
    } else if (name == "viridis") {
        *table = TableFrom(VIRIDIS);
    } else if (name == "fire") {
        *table = TableFrom(FIRE);
    } else {
        return false;
    }
    return true;
}

// --- windows -------------------------------------------------------------------

// A window's map onto levels. A window wider than a double can hold
// (high - low overflowing, as from -1e308 to 1e308) is mapped on halves of
// the sample and the bounds, so that no difference overflows.
class Ramp {
public:
    // halved_ is also set when a bound is infinite or NaN, because the difference is then not
    // finite either.
    explicit Ramp(const Window &window)
        : low_(window.low), high_(window.high), halved_(!std::isfinite(high_ - low_))
    {
        // Example: low -1e308 and high 1e308 overflow, so first_ becomes -5e307 and span_ 1e308. A
        // sample of 0 then gives t = 0.5, which is level 128.
        first_ = halved_ ? low_ / 2 : low_;
        span_ = halved_ ? high_ / 2 - low_ / 2 : high_ - low_;
    }

    std::uint8_t operator()(double v) const
    {
        // True only for NaN.
        if (!(v == v)) {
            return 0;
        }
        // An empty or reversed window is a step. With low = high = 5, a sample of 4 gives 0 and 5
        // gives 255.
        if (high_ <= low_) {
            return v < low_ ? 0 : 255;
        }
        // NaN here (an infinite bound meeting an infinite sample) shows 0.
        const double t = ((halved_ ? v / 2 : v) - first_) / span_;
        if (!(t > 0)) {
            return 0;
        }
        // Rounds half up. Example: window 0 to 1000 with sample 250 gives t = 0.25, and
        // floor(63.75 + 0.5) = 64.
        return t >= 1 ? 255 : static_cast<std::uint8_t>(std::floor(t * 255 + 0.5));
    }

private:
    double low_, high_;
    bool halved_;
    double first_ = 0, span_ = 0;
};

// The window that leaves `saturate` of the channel's numbers in the part
// outside: with n numbers sorted and k = floor(n * saturate / 2), the k-th
// smallest and the k-th largest (counting from 0).
template <typename T>
Window PercentileWindow(const base::TypedImage &image, const RenderRequest &request, int channel)
{
    // Samples are interleaved, so a channel's value sits at x*stride+channel.
    const int stride = image.Channels();
    auto forEach = [&](auto visit) {
        for (int y = request.y0; y < request.y1; ++y) {
            const std::span<const T> row = image.Row<T>(y);
            for (int x = request.x0; x < request.x1; ++x) {
                visit(row[static_cast<std::size_t>(x) * stride + channel]);
            }
        }
    };
    // For integers up to 16 bits, a histogram over every possible value replaces sorting. BIAS
    // moves signed values to start at index 0; for an int8 it is 128.
    if constexpr (!std::is_floating_point_v<T> && sizeof(T) <= 2) {
        constexpr int VALUES = 1 << (8 * sizeof(T));
        constexpr int BIAS = -static_cast<int>(std::numeric_limits<T>::min());
        std::vector<std::uint64_t> counts(VALUES, 0);
        forEach([&](T v) { ++counts[static_cast<int>(v) + BIAS]; });
        std::uint64_t n = 0;
        for (const std::uint64_t c : counts) {
            n += c;
        }
        // Example: n = 1000 and saturate 0.02 give k = 10, so the window runs from the value at
        // sorted index 10 to the one at 989. Because saturate is below 1, k never passes n-1-k.
        const auto k = static_cast<std::uint64_t>(std::floor(n * request.saturate / 2));
        // Finds the value at sorted position `wanted`, counting from 0: the first value whose
        // running count exceeds it.
        auto rank = [&](std::uint64_t wanted) {
            std::uint64_t seen = 0;
            for (int v = 0; v < VALUES; ++v) {
                seen += counts[v];
                if (seen > wanted) {
                    return static_cast<double>(v - BIAS);
                }
            }
            return static_cast<double>(VALUES - 1 - BIAS);
        };
        return {rank(k), rank(n - 1 - k)};
    } else {
        // Floating types and wider integers are copied as doubles, and NaN is dropped. Two
        // nth_element passes then pick the two ranks without a full sort.
        std::vector<double> values;
        forEach([&](T v) {
            if (v == v) {
                values.push_back(static_cast<double>(v));
            }
        });
        // With every sample NaN, the window is {0 0}. Ramp shows NaN as 0 in any case.
        if (values.empty()) {
            return {0, 0};
        }
        const auto k = static_cast<std::size_t>(std::floor(values.size() * request.saturate / 2));
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k),
                         values.end());
        const double low = values[k];
        const std::size_t top = values.size() - 1 - k;
        std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(top),
                         values.end());
        return {low, values[top]};
    }
}

// --- words ---------------------------------------------------------------------

int GetWindowWords(Tcl_Interp *interp, Tcl_Obj *word, std::vector<Window> *windows)
{
    // Accepts either one {low high} pair for every channel, or a list of such pairs.
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, word, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    windows->clear();
    // Two words whose first is a number make one window. That number is parsed with a null interp,
    // so a failure leaves no message and the list is read as pairs instead. Example: "0 255" is
    // one window; "{0 255} {0 1}" is two.
    if (count == 2) {
        Window window;
        double a = 0;
        if (Tcl_GetDoubleFromObj(nullptr, items[0], &a) == TCL_OK) {
            window.low = a;
            if (Tcl_GetDoubleFromObj(interp, items[1], &window.high) != TCL_OK) {
                return TCL_ERROR;
            }
            windows->push_back(window);
            return TCL_OK;
        }
    }
    for (int i = 0; i < count; ++i) {
        int pairCount = 0;
        Tcl_Obj **pair = nullptr;
        Window window;
        if (Tcl_ListObjGetElements(interp, items[i], &pairCount, &pair) != TCL_OK) {
            return TCL_ERROR;
        }
        if (pairCount != 2) {
            // A word that is not a pair stops the loop. The size check below then reports the
            // error.
            break;
        }
        if (Tcl_GetDoubleFromObj(interp, pair[0], &window.low) != TCL_OK ||
            Tcl_GetDoubleFromObj(interp, pair[1], &window.high) != TCL_OK) {
            return TCL_ERROR;
        }
        windows->push_back(window);
    }
    // Catches an empty list as well as any item that is not a pair.
    if (windows->empty() || static_cast<int>(windows->size()) != count) {
        return Fail(interp, {CODE, "RENDER", "WINDOW"}, "bad window \"", Tcl_GetString(word),
                    "\": must be {low high} or one {low high} per channel");
    }
    return TCL_OK;
}

// Needs one or three channel indices, each within the image. The same index may appear more than
// once, as in {0 0 0}.
int GetChannelWords(Tcl_Interp *interp, Tcl_Obj *word, int channels, std::vector<int> *chosen)
{
    int count = 0;
    Tcl_Obj **items = nullptr;
    if (Tcl_ListObjGetElements(interp, word, &count, &items) != TCL_OK) {
        return TCL_ERROR;
    }
    if (count != 1 && count != 3) {
        return Fail(interp, {CODE, "RENDER", "CHANNELS"}, "bad channels \"", Tcl_GetString(word),
                    "\": must be one channel or three");
    }
    chosen->clear();
    for (int i = 0; i < count; ++i) {
        int c = 0;
        if (Tcl_GetIntFromObj(interp, items[i], &c) != TCL_OK) {
            return TCL_ERROR;
        }
        if (c < 0 || c >= channels) {
            return Fail(interp, {CODE, "RENDER", "CHANNELS"}, "no channel ", std::to_string(c),
                        " in an image of ", std::to_string(channels));
        }
        chosen->push_back(c);
    }
    return TCL_OK;
}

int ParseRender(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[],
                RenderRequest &request)
{
    // The order of these names fixes the switch indices: 0 is -auto, and the default case, 6, is
    // -zoom.
    static const char *const names[] = {"-auto", "-channels", "-from", "-lut",
                                        "-to",   "-window",   "-zoom", nullptr};
    // By default the part is the whole image, and the channels are 0 to 2 when the image has three
    // or more, otherwise channel 0.
    request.x1 = image.Width();
    request.y1 = image.Height();
    request.channels = image.Channels() >= 3 ? std::vector<int>{0, 1, 2} : std::vector<int>{0};
    bool haveAuto = false;
    int i = 1;
    while (i < objc) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", TCL_EXACT, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        // -from takes four values, -to two, and every other option one. Example: "-from 0 0 10 10"
        // at i = 1 needs objc > 5.
        const int values = index == 2 ? 4 : index == 4 ? 2 : 1;
        if (i + values >= objc) {
            return Fail(interp, {CODE, "USAGE"}, "value missing for option \"",
                        Tcl_GetString(objv[i]), "\"");
        }
        Tcl_Obj *const *value = objv + i + 1;
        int status = TCL_OK;
        switch (index) {
        case 0:
            haveAuto = true;
            status = Tcl_GetDoubleFromObj(interp, value[0], &request.saturate);
            // Written as a positive range test, so NaN is refused too.
            if (status == TCL_OK && !(request.saturate >= 0 && request.saturate < 1)) {
                return Fail(interp, {CODE, "RENDER", "AUTO"}, "bad fraction \"",
                            Tcl_GetString(value[0]), "\": must be from 0 to below 1");
            }
            break;
        case 1:
            status = GetChannelWords(interp, value[0], image.Channels(), &request.channels);
            break;
        case 2:
            for (int k = 0; k < 4 && status == TCL_OK; ++k) {
                int *corner[] = {&request.x0, &request.y0, &request.x1, &request.y1};
                status = Tcl_GetIntFromObj(interp, value[k], corner[k]);
            }
            break;
        case 3:
            request.table = Tcl_GetString(value[0]);
            break;
        case 4:
            status = Tcl_GetIntFromObj(interp, value[0], &request.toX);
            if (status == TCL_OK) {
                status = Tcl_GetIntFromObj(interp, value[1], &request.toY);
            }
            break;
        case 5:
            status = GetWindowWords(interp, value[0], &request.windows);
            break;
        default:
            status = Tcl_GetDoubleFromObj(interp, value[0], &request.zoom);
            break;
        }
        if (status != TCL_OK) {
            return TCL_ERROR;
        }
        i += values + 1;
    }
    // Checked after every option is parsed, so the two conflict in either order.
    if (haveAuto && !request.windows.empty()) {
        return Fail(interp, {CODE, "RENDER", "CONFLICT"}, "-auto and -window exclude each other");
    }
    // The part is half-open, so x1 and y1 may equal the image size but must lie past x0 and y0.
    if (request.x0 < 0 || request.y0 < 0 || request.x1 > image.Width() ||
        request.y1 > image.Height() || request.x0 >= request.x1 || request.y0 >= request.y1) {
        return Fail(interp, {CODE, "REGION", "OUTSIDE"}, "bad -from ", std::to_string(request.x0),
                    " ", std::to_string(request.y0), " ", std::to_string(request.x1), " ",
                    std::to_string(request.y1), ": must be a non-empty part of the image of ",
                    std::to_string(image.Width()), " x ", std::to_string(image.Height()));
    }
    // The size limit keeps width, height and the band buffer well inside int. Example: 1000
    // columns at zoom 40 make 40000 and are refused.
    if (!(request.zoom > 0) || !std::isfinite(request.zoom) ||
        (request.x1 - request.x0) * request.zoom > 32768 ||
        (request.y1 - request.y0) * request.zoom > 32768) {
        return Fail(
            interp, {CODE, "RENDER", "ZOOM"},
            "bad zoom: must be positive, and the rendered part at most 32768 pixels wide and high");
    }
    if (request.toX < 0 || request.toY < 0 || request.toX > MAX_TO || request.toY > MAX_TO) {
        return Fail(interp, {CODE, "RENDER", "TO"}, "bad -to: must be from 0 to ",
                    std::to_string(MAX_TO));
    }
    // One window applies to every channel. More than one must match the channel count exactly.
    if (request.windows.size() > 1 && request.windows.size() != request.channels.size()) {
        return Fail(interp, {CODE, "RENDER", "WINDOW"},
                    "bad window: ", std::to_string(request.windows.size()), " windows for ",
                    std::to_string(request.channels.size()), " channels");
    }
    // The table is built here only to check the name; Render builds it again.
    std::array<Rgba, 256> table{};
    if (!ColourTable(request.table, &table)) {
        return Fail(interp, {CODE, "RENDER", "LUT"}, "bad lut \"", request.table,
                    "\": must be grey, fire or viridis");
    }
    return TCL_OK;
}

// --- conversion ----------------------------------------------------------------

// Converts source rows into RGBA photo rows, given the source column of
// each photo column.
template <typename T>
class Converter {
public:
    // Keeps references to the image, channels and table, so all three must outlive the converter.
    // Ramps are made one per window, and Render passes exactly one window per channel.
    Converter(const base::TypedImage &image, const std::vector<int> &channels,
              const std::vector<Window> &windows, const std::array<Rgba, 256> &table)
        : image_(image), channels_(channels), table_(table)
    {
        for (const Window &window : windows) {
            ramps_.emplace_back(window);
        }
        // For integers up to 16 bits, every possible value is mapped ahead of time, 256 or 65536
        // entries per channel. With one channel, the colour table is folded in as well.
        if constexpr (SMALL) {
            constexpr int BIAS = -static_cast<int>(std::numeric_limits<T>::min());
            levels_.resize(channels.size());
            for (std::size_t k = 0; k < channels.size(); ++k) {
                levels_[k].resize(VALUES);
                for (int v = 0; v < VALUES; ++v) {
                    levels_[k][v] = ramps_[k](v - BIAS);
                }
            }
            if (channels.size() == 1) {
                colours_.resize(VALUES);
                for (int v = 0; v < VALUES; ++v) {
                    colours_[v] = table[levels_[0][v]];
                }
            }
        }
    }

    // Writes columns.size() pixels. Each entry of `columns` is a source x, and `y` is a source
    // row.
    void Row(int y, const std::vector<int> &columns, Rgba *out) const
    {
        const T *row = image_.Row<T>(y).data();
        const auto stride = static_cast<std::size_t>(image_.Channels());
        const std::size_t n = columns.size();
        if constexpr (SMALL) {
            constexpr int BIAS = -static_cast<int>(std::numeric_limits<T>::min());
            if (channels_.size() == 1) {
                const T *source = row + channels_[0];
                for (std::size_t i = 0; i < n; ++i) {
                    // BIAS shifts signed samples so the most negative value indexes entry 0.
                    out[i] = colours_[static_cast<int>(source[columns[i] * stride]) + BIAS];
                }
                return;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const T *pixel = row + columns[i] * stride;
                out[i] = {levels_[0][static_cast<int>(pixel[channels_[0]]) + BIAS],
                          levels_[1][static_cast<int>(pixel[channels_[1]]) + BIAS],
                          levels_[2][static_cast<int>(pixel[channels_[2]]) + BIAS], 255};
            }
        } else {
            // Floating types and wider integers call the ramp for each sample.
            for (std::size_t i = 0; i < n; ++i) {
                const T *pixel = row + columns[i] * stride;
                if (channels_.size() == 1) {
                    out[i] = table_[ramps_[0](static_cast<double>(pixel[channels_[0]]))];
                } else {
                    out[i] = {ramps_[0](static_cast<double>(pixel[channels_[0]])),
                              ramps_[1](static_cast<double>(pixel[channels_[1]])),
                              ramps_[2](static_cast<double>(pixel[channels_[2]])), 255};
                }
            }
        }
    }

private:
    // Uses the same rule as PercentileWindow for choosing the histogram path.
    static constexpr bool SMALL = !std::is_floating_point_v<T> && sizeof(T) <= 2;
    static constexpr int VALUES = SMALL ? 1 << (8 * sizeof(T)) : 0;

    const base::TypedImage &image_;
    const std::vector<int> &channels_;
    std::vector<Ramp> ramps_;
    const std::array<Rgba, 256> &table_;
    std::vector<std::vector<std::uint8_t>> levels_;
    std::vector<Rgba> colours_;
};

// The source index of each of `count` photo pixels along one axis. At a
// small zoom a photo pixel's centre lies far past the part: it is clamped
// while still a double, before it could overflow an int.
std::vector<int> SourceIndices(int first, int end, double zoom, int count)
{
    // Photo pixel i has its centre at (i+0.5)/zoom source pixels past `first`, and floor picks the
    // source pixel under it. Example: at zoom 2 with first 10, i = 0 maps to 10 and i = 3 to 11;
    // at zoom 0.5, i = 0 maps to 11.
    std::vector<int> indices(count);
    for (int i = 0; i < count; ++i) {
        const double at = std::floor((i + 0.5) / zoom);
        indices[i] = at < end - 1 - first ? first + static_cast<int>(at) : end - 1;
    }
    return indices;
}

// Builds {{low high} ...}, one pair per displayed channel, in channel order.
Tcl_Obj *WindowList(const std::vector<Window> &windows)
{
    Tcl_Obj *list = Tcl_NewListObj(0, nullptr);
    for (const Window &window : windows) {
        Tcl_Obj *pair[] = {Tcl_NewDoubleObj(window.low), Tcl_NewDoubleObj(window.high)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    return list;
}

}  // namespace

int Render(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[])
{
    RenderRequest request;
    if (ParseRender(interp, image, objc, objv, request) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_PhotoHandle photo = nullptr;
    if (tkoptional::FindPhoto(interp, CODE, objv[0], &photo) != TCL_OK) {
        return TCL_ERROR;
    }
    // A single window is copied once for each displayed channel, so Converter finds one window per
    // channel.
    std::vector<Window> windows = request.windows;
    if (windows.size() == 1) {
        windows.assign(request.channels.size(), windows[0]);
    }
    // Without -window, each channel gets a percentile window. With saturate left at 0, k is 0, so
    // the window spans the part's minimum and maximum.
    if (windows.empty()) {
        base::VisitSampleType(image.Type(), [&]<typename T>() {
            for (const int c : request.channels) {
                windows.push_back(PercentileWindow<T>(image, request, c));
            }
        });
    }
    std::array<Rgba, 256> table{};
    // The name was already checked by ParseRender, so this cannot fail.
    ColourTable(request.table, &table);
    // The 1e-9 keeps rounding noise just above a whole number from adding a pixel, and max gives
    // at least one. Example: 10 columns at zoom 0.25 make 2.5, which rounds up to 3.
    const int width =
        std::max(1, static_cast<int>(std::ceil((request.x1 - request.x0) * request.zoom - 1e-9)));
    const int height =
        std::max(1, static_cast<int>(std::ceil((request.y1 - request.y0) * request.zoom - 1e-9)));
    const std::vector<int> columns = SourceIndices(request.x0, request.x1, request.zoom, width);
    const std::vector<int> rows = SourceIndices(request.y0, request.y1, request.zoom, height);
    // Grows the photo enough to hold the rendered part at -to.
    if (Tk_PhotoExpand(interp, photo, request.toX + width, request.toY + height) != TCL_OK) {
        return TCL_ERROR;
    }
    // Up to BAND_ROWS rows are converted into one reused buffer and handed to Tk in one call.
    const int band = std::min(height, BAND_ROWS);
    std::vector<Rgba> pixels(static_cast<std::size_t>(width) * band);
    Tk_PhotoImageBlock block{};
    block.pixelPtr = reinterpret_cast<unsigned char *>(pixels.data());
    block.width = width;
    block.pitch = 4 * width;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 0;  // opaque: Tk then skips its scan of the whole photo's alpha
    int status = TCL_OK;
    // One Converter is built per sample type. A failed Tk_PhotoPutBlock sets status and stops the
    // loop over bands.
    base::VisitSampleType(image.Type(), [&]<typename T>() {
        const Converter<T> converter(image, request.channels, windows, table);
        for (int top = 0; top < height && status == TCL_OK; top += band) {
            block.height = std::min(band, height - top);
            for (int j = 0; j < block.height; ++j) {
                converter.Row(rows[top + j], columns,
                              pixels.data() + static_cast<std::size_t>(j) * width);
            }
            // TK_PHOTO_COMPOSITE_SET replaces the photo's pixels rather than blending over them.
            status = Tk_PhotoPutBlock(interp, photo, &block, request.toX, request.toY + top, width,
                                      block.height, TK_PHOTO_COMPOSITE_SET);
        }
    });
    if (status != TCL_OK) {
        return TCL_ERROR;
    }
    // The result lists the windows actually used, including any chosen by percentile.
    Tcl_SetObjResult(interp, WindowList(windows));
    return TCL_OK;
}

}  // namespace typedimage
