// The `typedimage` command: named typed sample images, one command per
// image, in the manner of Tk's `image`. Images belong to the interpreter
// that made them; deleting an image's command deletes the image.

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/processMath.h"
#include "dispatch.h"
#include "packages.h"
#include "regionDirectives.h"
#include "tclResult.h"
#include "typedImage.h"

namespace typedimage {
namespace {

using toolkit::Fail;

// The first word of every error code this command sets.
constexpr const char *CODE = "TYPEDIMAGE";
constexpr const char *USAGE = "usage: typedimage create|delete|names|limit ?arg ...?";
constexpr const char *CREATE_USAGE = "usage: typedimage create ?name? ?option value ...?";
constexpr const char *IMAGE_USAGE = "usage: IMAGE cget|fill|info|get|write|render ?arg ...?";
constexpr const char *NO_MEMORY = "not enough memory for the typed image";

struct Entry;

// The images of one interpreter. Each entry belongs to its image command
// (its client data) and leaves the registry when the command goes; images
// are found by their command, so that a renamed image keeps working.
struct Registry {
    // Raw pointers, not owners: each Entry is freed by its command's delete proc (ImageDeleted).
    // The set serves `names` and lets FreeRegistry reach every live entry.
    std::set<Entry *> images;
    // Counter for generated names typedN; it only grows, and Store skips numbers whose names are
    // already commands.
    unsigned long nextNumber = 1;
};

// The image is shared: a subcommand holds it for as long as it runs, so
// that a script run meanwhile (a virtual file system's handler opening the
// file) may delete or replace the image without pulling the samples from
// under it.
struct Entry {
    // Null once FreeRegistry has run, so that ImageDeleted, called later while the interpreter
    // tears down its commands, does not touch the freed registry.
    Registry *registry;
    std::shared_ptr<base::TypedImage> image;
    // The command token: it follows renames, so it both deletes the command and gives its current
    // name for `names`.
    Tcl_Command command = nullptr;
};

// Declared ahead so that EntryNamed can tell typed image commands apart by their objProc.
int ImageCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

// The typed image whose command is `name`, or null.
Entry *EntryNamed(Tcl_Interp *interp, const char *name)
{
    Tcl_CmdInfo info;
    // A command of that name with any other objProc is not a typed image; renaming keeps objProc
    // and client data, so a renamed image is found under its new name.
    if (Tcl_GetCommandInfo(interp, name, &info) == 0 || info.objProc != ImageCmd) {
        return nullptr;
    }
    return static_cast<Entry *>(info.objClientData);
}

constexpr const char *ASSOC_KEY = "imagetoolkit::typedimage";

// The interpreter is going; image commands that outlive the registry no
// longer report to it.
void FreeRegistry(ClientData data, Tcl_Interp *)
{
    // The unique_ptr frees the registry at the end of scope; the entries themselves stay, owned by
    // their commands.
    std::unique_ptr<Registry> registry(static_cast<Registry *>(data));
    for (Entry *entry : registry->images) {
        entry->registry = nullptr;
    }
}

Registry &RegistryOf(Tcl_Interp *interp)
{
    // The registry is made on first use and attached with FreeRegistry as its delete proc, so it
    // lives exactly as long as the interpreter's associated data.
    auto *registry = static_cast<Registry *>(Tcl_GetAssocData(interp, ASSOC_KEY, nullptr));
    if (registry == nullptr) {
        registry = std::make_unique<Registry>().release();
        Tcl_SetAssocData(interp, ASSOC_KEY, FreeRegistry, registry);
    }
    return *registry;
}

// ---------------------------------------------------------------------------
// Words

int GetIntOption(Tcl_Interp *interp, Tcl_Obj *word, const char *what, int min, int *value)
{
    if (Tcl_GetIntFromObj(interp, word, value) != TCL_OK) {
        return TCL_ERROR;
    }
    // For example width 0 against min 1 fails with `bad width "0": must be at least 1`; a word
    // that is no integer gets Tcl's own error.
    if (*value < min) {
        return Fail(interp, {CODE, "VALUE", "RANGE"}, "bad ", what, " \"", Tcl_GetString(word),
                    "\": must be at least ", std::to_string(min));
    }
    return TCL_OK;
}

int GetSampleType(Tcl_Interp *interp, Tcl_Obj *word, base::SampleType *type)
{
    const auto parsed = base::ParseSampleType(Tcl_GetString(word));
    if (!parsed) {
        return Fail(interp, {CODE, "TYPE", "UNKNOWN"}, "bad sample type \"", Tcl_GetString(word),
                    "\": must be uint8, int8, uint16, int16, uint32, int32, float32 or float64");
    }
    *type = *parsed;
    return TCL_OK;
}

int GetByteOrder(Tcl_Interp *interp, Tcl_Obj *word, bool *bigEndian)
{
    const std::string_view order = Tcl_GetString(word);
    // Exact match only: "Big" or "b" are refused, unlike the abbreviations Tcl_GetIndexFromObj
    // would allow.
    if (order != "little" && order != "big") {
        return Fail(interp, {CODE, "BYTEORDER", "UNKNOWN"}, "bad byte order \"", order,
                    "\": must be little or big");
    }
    *bigEndian = order == "big";
    return TCL_OK;
}

// The options of `create`, all optional at first.
struct CreateRequest {
    // Null when -file was not given; Build treats -file and -photo as the two sources besides a
    // blank image.
    Tcl_Obj *file = nullptr;
    Tcl_Obj *photo = nullptr;
    // Empty means not given, which makes Build detect the format from the file.
    std::string format;
    // Serves both a raw file's description and the size and type of a blank image; width and
    // height stay 0 until given.
    RawLayout layout;
    // Needed because layout.type defaults to uint8 and so cannot show whether -type was given.
    bool haveType = false;
    TiffPart tiff;
};

// The names of create's options, in the order of their cases below.
constexpr const char *CREATE_OPTIONS[] = {
    "-byteorder", "-channels", "-file",    "-format", "-from",  "-height", "-index",
    "-offset",    "-photo",    "-samples", "-type",   "-width", nullptr};
// Enumerators follow the alphabetical CREATE_OPTIONS list; -width, index 11, has none and is
// handled by the default case of ParseCreateOption.
enum CreateOption {
    OPT_BYTEORDER,
    OPT_CHANNELS,
    OPT_FILE,
    OPT_FORMAT,
    OPT_FROM,
    OPT_HEIGHT,
    OPT_INDEX,
    OPT_OFFSET,
    OPT_PHOTO,
    OPT_SAMPLES,
    OPT_TYPE
};

// The words an option takes.
int OptionWords(int index)
{
    // -from takes four words (x0 y0 x1 y1); every other option takes one.
    return index == OPT_FROM ? 4 : 1;
}

int GetFrom(Tcl_Interp *interp, Tcl_Obj *const value[], TiffPart &part)
{
    int corner[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        if (Tcl_GetIntFromObj(interp, value[k], &corner[k]) != TCL_OK) {
            return TCL_ERROR;
        }
    }
    // Only the lower bounds and ordering are checked here, not the page size. For example -from 10
    // 20 50 60 gives x 10, y 20, width 40, height 40; -from 10 20 10 60 fails since x1 must exceed
    // x0.
    if (corner[0] < 0 || corner[1] < 0 || corner[2] <= corner[0] || corner[3] <= corner[1]) {
        return Fail(interp, {CODE, "REGION", "OUTSIDE"},
                    "bad -from: must be x0 y0 x1 y1 with 0 <= x0 < x1 and 0 <= y0 < y1");
    }
    part.from = true;
    part.x = corner[0];
    part.y = corner[1];
    part.width = corner[2] - corner[0];
    part.height = corner[3] - corner[1];
    return TCL_OK;
}

// value points at the words after the option word; CreateCommand has already checked that
// OptionWords(index) of them exist.
int ParseCreateOption(Tcl_Interp *interp, int index, Tcl_Obj *const value[], CreateRequest &request)
{
    switch (index) {
    case OPT_BYTEORDER:
        return GetByteOrder(interp, value[0], &request.layout.bigEndian);
    case OPT_CHANNELS:
        return GetIntOption(interp, value[0], "channels", 1, &request.layout.channels);
    case OPT_FILE:
        request.file = value[0];
        return TCL_OK;
    case OPT_FORMAT:
        request.format = Tcl_GetString(value[0]);
        return TCL_OK;
    case OPT_FROM:
        return GetFrom(interp, value, request.tiff);
    case OPT_HEIGHT:
        return GetIntOption(interp, value[0], "height", 1, &request.layout.height);
    case OPT_INDEX:
        return GetIntOption(interp, value[0], "index", 0, &request.tiff.index);
    case OPT_OFFSET: {
        Tcl_WideInt offset = 0;
        if (Tcl_GetWideIntFromObj(interp, value[0], &offset) != TCL_OK) {
            return TCL_ERROR;
        }
        // Refused while still signed, since the cast to uint64 below would turn a negative offset
        // into a huge one.
        if (offset < 0) {
            return Fail(interp, {CODE, "VALUE", "RANGE"}, "bad offset \"", Tcl_GetString(value[0]),
                        "\": must be at least 0");
        }
        request.layout.offset = static_cast<std::uint64_t>(offset);
        return TCL_OK;
    }
    case OPT_PHOTO:
        request.photo = value[0];
        return TCL_OK;
    case OPT_SAMPLES: {
        static const char *const samples[] = {"converted", "stored", nullptr};
        int stored = 0;
        // "converted" gives index 0 and "stored" index 1, which sets storedSamples.
        if (Tcl_GetIndexFromObj(interp, value[0], samples, "samples", TCL_EXACT, &stored) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        request.tiff.storedSamples = stored != 0;
        return TCL_OK;
    }
    case OPT_TYPE:
        // Set before parsing, but a bad type word returns an error, so the flag never reaches
        // Build with a type it did not parse.
        request.haveType = true;
        return GetSampleType(interp, value[0], &request.layout.type);
    default:
        // Only index 11, -width, reaches this case.
        return GetIntOption(interp, value[0], "width", 1, &request.layout.width);
    }
}

// Makes the image a create request describes.
int Build(Tcl_Interp *interp, const CreateRequest &request, ImagePtr *image)
{
    const RawLayout &layout = request.layout;
    // A size counts only when width and height are positive (0 means not given) and -type was
    // given; -channels defaults to 1.
    const bool sized = layout.width > 0 && layout.height > 0 && request.haveType;
    // A photo comes first: -width, -format and the raw and TIFF options are then ignored, and only
    // -file is refused with it.
    if (request.photo != nullptr) {
        if (request.file != nullptr) {
            return Fail(interp, {CODE, "CREATE", "CONFLICT"},
                        "-photo and -file exclude each other");
        }
        return CopyPhoto(interp, request.photo, image);
    }
    if (request.file == nullptr) {
        if (!sized) {
            return Fail(interp, {CODE, "CREATE", "INCOMPLETE"},
                        "a new image needs -file, -photo, or -width, -height and -type");
        }
        return Allocate(interp, layout.width, layout.height, layout.channels, layout.type, image);
    }
    std::string format = request.format;
    // An explicit -format skips detection; a file whose first bytes name neither TIFF nor SGI is
    // read as raw, which needs the full size.
    if (format.empty()) {
        if (DetectFormat(interp, request.file, &format) != TCL_OK) {
            return TCL_ERROR;
        }
        if (format.empty()) {
            format = "raw";
            if (!sized) {
                return Fail(interp, {CODE, "FORMAT", "UNDETECTED"}, "\"",
                            Tcl_GetString(request.file),
                            "\" is neither TIFF nor SGI: give -format, or for a raw file -width, "
                            "-height and -type");
            }
        }
    }
    if (format == "raw") {
        if (!sized) {
            return Fail(interp, {CODE, "RAW", "INCOMPLETE"},
                        "a raw file needs -width, -height and -type");
        }
        return ReadRaw(interp, request.file, layout, image);
    }
    if (format == "sgi") {
        return ReadSgi(interp, request.file, image);
    }
    if (format == "tiff") {
        return ReadTiff(interp, request.file, request.tiff, image);
    }
    // Reached by any -format word other than raw, sgi or tiff.
    return Fail(interp, {CODE, "FORMAT", "UNKNOWN"}, "bad format \"", format,
                "\": must be raw, sgi or tiff");
}

// ---------------------------------------------------------------------------
// Image commands

Tcl_Obj *ValueObj(double value, base::SampleType type)
{
    if (!base::IsFloat(type)) {
        // Integer sample types answer as integers; their samples hold whole numbers, so the cast
        // loses nothing.
        return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value));
    }
    return Tcl_NewDoubleObj(value);
}

// The smallest and largest sample that is a number, over all channels;
// nothing when every sample is NaN.
bool DataRange(const base::TypedImage &image, double *low, double *high)
{
    *low = std::numeric_limits<double>::infinity();
    *high = -*low;
    bool any = false;
    // The lambda is instantiated for the image's sample type T, so the scan compares samples in
    // their own type.
    base::VisitSampleType(image.Type(), [&]<typename T>() {
        // Floats start at plus and minus infinity, integers at their extremes; a NaN compares
        // false both ways and so never moves lo or hi.
        T lo = std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity()
                                                    : std::numeric_limits<T>::max();
        T hi = std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity()
                                                    : std::numeric_limits<T>::lowest();
        for (int y = 0; y < image.Height(); ++y) {
            for (const T v : image.Row<T>(y)) {
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
            }
        }
        // lo exceeds hi only when no sample moved them: an image of no rows, or a float image
        // whose every sample is NaN.
        if (lo <= hi) {
            any = true;
            *low = static_cast<double>(lo);
            *high = static_cast<double>(hi);
        }
    });
    return any;
}

Tcl_Obj *InfoDict(const base::TypedImage &image)
{
    Tcl_Obj *dict = Tcl_NewDictObj();
    auto put = [&](const char *key, Tcl_Obj *value) {
        // Errors are ignored with a null interpreter, since the dictionary is new and unshared.
        Tcl_DictObjPut(nullptr, dict, Tcl_NewStringObj(key, -1), value);
    };
    put("width", Tcl_NewIntObj(image.Width()));
    put("height", Tcl_NewIntObj(image.Height()));
    put("channels", Tcl_NewIntObj(image.Channels()));
    const std::string_view type = base::SampleTypeName(image.Type());
    put("type", Tcl_NewStringObj(type.data(), static_cast<int>(type.size())));
    put("bytes", Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(image.Bytes().size())));
    double low = 0, high = 0;
    // Stays an empty list when DataRange finds no number.
    Tcl_Obj *range = Tcl_NewListObj(0, nullptr);
    if (DataRange(image, &low, &high)) {
        Tcl_ListObjAppendElement(nullptr, range, ValueObj(low, image.Type()));
        Tcl_ListObjAppendElement(nullptr, range, ValueObj(high, image.Type()));
    }
    put("range", range);
    return dict;
}

int CgetCommand(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"-channels", "-height", "-type", "-width", nullptr};
    int index = 0;
    if (objc != 3) {
        return Fail(interp, {CODE, "USAGE"}, "usage: IMAGE cget -width|-height|-channels|-type");
    }
    if (Tcl_GetIndexFromObj(interp, objv[2], names, "option", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    const std::string_view type = base::SampleTypeName(image.Type());
    // Indexed in the order of names; slot 2 is a placeholder because -type answers with the type's
    // name instead.
    const int values[] = {image.Channels(), image.Height(), 0, image.Width()};
    Tcl_SetObjResult(interp, index == 2
                                 ? Tcl_NewStringObj(type.data(), static_cast<int>(type.size()))
                                 : Tcl_NewIntObj(values[index]));
    return TCL_OK;
}

int GetCommand(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[])
{
    int x = 0, y = 0;
    if (objc != 4) {
        return Fail(interp, {CODE, "USAGE"}, "usage: IMAGE get x y");
    }
    if (Tcl_GetIntFromObj(interp, objv[2], &x) != TCL_OK ||
        Tcl_GetIntFromObj(interp, objv[3], &y) != TCL_OK) {
        return TCL_ERROR;
    }
    // Valid points run from 0 to Width - 1 and Height - 1; anything else is refused before Value
    // is read.
    if (x < 0 || y < 0 || x >= image.Width() || y >= image.Height()) {
        return Fail(interp, {CODE, "POINT", "OUTSIDE"}, "point ", std::to_string(x), " ",
                    std::to_string(y), " outside the image of ", std::to_string(image.Width()),
                    " x ", std::to_string(image.Height()));
    }
    Tcl_Obj *values = Tcl_NewListObj(0, nullptr);
    // One value per channel, each given as an integer or a double by ValueObj.
    for (int c = 0; c < image.Channels(); ++c) {
        Tcl_ListObjAppendElement(nullptr, values, ValueObj(image.Value(x, y, c), image.Type()));
    }
    Tcl_SetObjResult(interp, values);
    return TCL_OK;
}

int WriteCommand(Tcl_Interp *interp, const base::TypedImage &image, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"-byteorder", "-compression", "-format", "-predictor",
                                        nullptr};
    static const char *const compressions[] = {"none", "deflate", nullptr};
    constexpr const char *usage =
        "usage: IMAGE write file -format raw|tiff ?-byteorder little|big? "
        "?-compression none|deflate? ?-predictor boolean?";
    // The words are IMAGE write file and then option-value pairs, so a valid count is odd: an even
    // count means an option without its value.
    if (objc < 3 || objc % 2 == 0) {
        return Fail(interp, {CODE, "USAGE"}, usage);
    }
    bool bigEndian = false;
    TiffWriting writing;
    std::string format;
    // Options may repeat, the last one winning; -byteorder matters only for raw, -compression and
    // -predictor only for TIFF.
    for (int i = 3; i < objc; i += 2) {
        int index = 0, which = 0, flag = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], names, "option", TCL_EXACT, &index) != TCL_OK) {
            return TCL_ERROR;
        }
        Tcl_Obj *value = objv[i + 1];
        // Each test runs only the parser of the option at hand, and any parse error returns with
        // Tcl's message.
        if ((index == 0 && GetByteOrder(interp, value, &bigEndian) != TCL_OK) ||
            (index == 1 && Tcl_GetIndexFromObj(interp, value, compressions, "compression",
                                               TCL_EXACT, &which) != TCL_OK) ||
            (index == 3 && Tcl_GetBooleanFromObj(interp, value, &flag) != TCL_OK)) {
            return TCL_ERROR;
        }
        if (index == 1) {
            writing.deflate = which == 1;
        } else if (index == 2) {
            format = Tcl_GetString(value);
        } else if (index == 3) {
            writing.predictor = flag != 0;
        }
    }
    // Without -format the word stays empty and the call fails with the format error below.
    if (format == "tiff") {
        return WriteTiff(interp, objv[2], image, writing);
    }
    if (format != "raw") {
        return Fail(interp, {CODE, "FORMAT", "UNKNOWN"}, "bad format \"", format,
                    "\": must be raw or tiff");
    }
    return WriteRaw(interp, objv[2], image, bigEndian);
}

// `IMAGE fill region value`: the region's pixels take the value (one for
// every channel, or one per channel), converted as `process` converts.
int FillCommand(Tcl_Interp *interp, base::TypedImage &image, int objc, Tcl_Obj *const objv[])
{
    Tcl_Obj **words = nullptr;
    int count = 0;
    if (objc != 4) {
        return Fail(interp, {CODE, "USAGE"}, "usage: IMAGE fill region value");
    }
    if (Tcl_ListObjGetElements(interp, objv[3], &count, &words) != TCL_OK) {
        return TCL_ERROR;
    }
    // One value per channel; for a three-channel image, {10} fills 10 10 10, {1 2 3} fills per
    // channel, and {1 2} is refused.
    std::vector<double> values(static_cast<std::size_t>(image.Channels()));
    for (std::size_t c = 0; c < values.size(); ++c) {
        if ((count != 1 && count != image.Channels()) ||
            Tcl_GetDoubleFromObj(nullptr, words[count == 1 ? 0 : c], &values[c]) != TCL_OK) {
            return Fail(interp, {CODE, "VALUE", "FILL"}, "bad value \"", Tcl_GetString(objv[3]),
                        "\": must be one number or ", std::to_string(image.Channels()));
        }
    }
    // The lock object lives until the function returns, spanning both the region lookup and the
    // painting.
    const areacmd::RegionLock hold;
    Base_Region *region = nullptr;
    if (areacmd::GetRegion(interp, objv[2], &region) != TCL_OK) {
        return TCL_ERROR;
    }
    // Writes through *held from ImageCmd, the only subcommand that changes samples.
    base::PaintRegion(*region, image, values);
    return TCL_OK;
}

int ImageCmd(ClientData data, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"cget", "fill", "get", "info", "render", "write", nullptr};
    // The copy keeps the samples alive for the whole subcommand even if a script it runs deletes
    // the command (freeing the Entry) or replaces the image; data is not used after this line.
    const std::shared_ptr<base::TypedImage> held = static_cast<Entry *>(data)->image;
    const base::TypedImage &image = *held;
    int index = 0;
    if (objc < 2) {
        return Fail(interp, {CODE, "USAGE"}, IMAGE_USAGE);
    }
    if (Tcl_GetIndexFromObj(interp, objv[1], names, "subcommand", TCL_EXACT, &index) != TCL_OK) {
        return TCL_ERROR;
    }
    // Every subcommand runs inside toolkit::GuardMemory, with NO_MEMORY as the message it passes.
    return toolkit::GuardMemory(interp, CODE, NO_MEMORY, [&] {
        switch (index) {
        // Cases follow the alphabetical names list: 0 cget, 1 fill, 2 get, 3 info, 4 render, 5
        // write.
        case 0:
            return CgetCommand(interp, image, objc, objv);
        case 1:
            return FillCommand(interp, *held, objc, objv);
        case 2:
            return GetCommand(interp, image, objc, objv);
        case 3:
            if (objc != 2) {
                return Fail(interp, {CODE, "USAGE"}, "usage: IMAGE info");
            }
            Tcl_SetObjResult(interp, InfoDict(image));
            return TCL_OK;
        case 4:
            if (objc < 3) {
                return Fail(interp, {CODE, "USAGE"},
                            "usage: IMAGE render photo ?option value ...?");
            }
            // Render receives the words from the photo name on.
            return Render(interp, image, objc - 2, objv + 2);
        default:
            return WriteCommand(interp, image, objc, objv);
        }
    });
}

// The command went (renamed away or deleted): the image goes with it.
void ImageDeleted(ClientData data)
{
    // Freeing the Entry drops its share of the image; the samples go only when a running
    // subcommand's copy lets go too.
    std::unique_ptr<Entry> entry(static_cast<Entry *>(data));
    // Skipped after FreeRegistry, which has already freed the registry.
    if (entry->registry != nullptr) {
        entry->registry->images.erase(entry.get());
    }
}

// ---------------------------------------------------------------------------
// typedimage subcommands

// Refuses a name that is a command other than a typed image (TCL_ERROR),
// so that no image replaces a command.
int CheckNameFree(Tcl_Interp *interp, const std::string &name)
{
    // A name is free when it is no command at all, or a typed image that Store will replace.
    if (EntryNamed(interp, name.c_str()) == nullptr &&
        Tcl_FindCommand(interp, name.c_str(), nullptr, 0) != nullptr) {
        return Fail(interp, {CODE, "NAME", "TAKEN"}, "command \"", name,
                    "\" already exists and is not a typed image");
    }
    return TCL_OK;
}

int CreateCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    int first = 2;
    std::string name;
    // A first word not starting with '-' is the name, so a name can never begin with '-'; without
    // one, Store chooses typedN.
    if (objc > 2 && Tcl_GetString(objv[2])[0] != '-') {
        name = Tcl_GetString(objv[2]);
        first = 3;
    }
    CreateRequest request;
    for (int i = first; i < objc;) {
        int index = 0;
        if (Tcl_GetIndexFromObj(interp, objv[i], CREATE_OPTIONS, "option", TCL_EXACT, &index) !=
            TCL_OK) {
            return TCL_ERROR;
        }
        // For example, with objc 5 and -from at i = 3, its four words would end at objv[7], so the
        // command fails with the usage.
        if (i + OptionWords(index) >= objc) {
            return Fail(interp, {CODE, "USAGE"}, CREATE_USAGE);
        }
        if (ParseCreateOption(interp, index, objv + i + 1, request) != TCL_OK) {
            return TCL_ERROR;
        }
        i += OptionWords(index) + 1;
    }
    // Refused before the file is read, and again when the image is stored
    // (reading may run a script that takes the name).
    if (!name.empty() && CheckNameFree(interp, name) != TCL_OK) {
        return TCL_ERROR;
    }
    ImagePtr image;
    // Build may run scripts while reading the file, which is why the name is checked again by
    // Store.
    if (Build(interp, request, &image) != TCL_OK) {
        return TCL_ERROR;
    }
    // Store looks the name up only now: reading the file may have run
    // scripts that deleted, replaced or renamed the image of this name.
    return Store(interp, name.c_str(), std::move(image));  // replaces, as Tk replaces images
}

int DeleteCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    // Names are handled in order: an unknown name stops the loop, but images named before it are
    // already deleted.
    for (int i = 2; i < objc; ++i) {
        Entry *entry = EntryNamed(interp, Tcl_GetString(objv[i]));
        if (entry == nullptr) {
            return Fail(interp, {CODE, "NAME", "UNKNOWN"}, "no typed image named \"",
                        Tcl_GetString(objv[i]), "\"");
        }
        // Deleting the command runs ImageDeleted, which frees the entry and takes it off the
        // registry.
        Tcl_DeleteCommandFromToken(interp, entry->command);
    }
    return TCL_OK;
}

int NamesCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const[])
{
    if (objc != 2) {
        return Fail(interp, {CODE, "USAGE"}, "usage: typedimage names");
    }
    // The set sorts the names and removes duplicates; names come from the command tokens, so
    // renamed images appear under their current names.
    std::set<std::string> sorted;
    for (const Entry *entry : RegistryOf(interp).images) {
        sorted.insert(Tcl_GetCommandName(interp, entry->command));
    }
    Tcl_Obj *names = Tcl_NewListObj(0, nullptr);
    for (const std::string &name : sorted) {
        Tcl_ListObjAppendElement(nullptr, names, Tcl_NewStringObj(name.c_str(), -1));
    }
    Tcl_SetObjResult(interp, names);
    return TCL_OK;
}

int LimitCommand(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc > 3) {
        return Fail(interp, {CODE, "USAGE"}, "usage: typedimage limit ?bytes?");
    }
    // With no argument the limit is only reported; with one it is set first, so the answer is the
    // new limit.
    if (objc == 3) {
        Tcl_WideInt bytes = 0;
        if (Tcl_GetWideIntFromObj(interp, objv[2], &bytes) != TCL_OK) {
            return TCL_ERROR;
        }
        if (bytes < 1) {
            return Fail(interp, {CODE, "VALUE", "RANGE"}, "bad limit \"", Tcl_GetString(objv[2]),
                        "\": must be at least 1");
        }
        base::SetTypedImageMemoryLimit(static_cast<std::uint64_t>(bytes));
    }
    Tcl_SetObjResult(interp,
                     Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(base::TypedImageMemoryLimit())));
    return TCL_OK;
}

int TypedImageCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    static const char *const names[] = {"create", "delete", "limit", "names", nullptr};
    // Parallel to names, which is alphabetical; Dispatch picks the handler at the index the word
    // matches.
    static const toolkit::Subcommand subcommands[] = {CreateCommand, DeleteCommand, LimitCommand,
                                                      NamesCommand};
    return toolkit::Dispatch(interp, objc, objv, names, subcommands, CODE, USAGE, NO_MEMORY);
}

}  // namespace

const base::TypedImage *Find(Tcl_Interp *interp, const char *name)
{
    const Entry *entry = EntryNamed(interp, name);
    return entry == nullptr ? nullptr : entry->image.get();
}

int Store(Tcl_Interp *interp, const char *name, ImagePtr image)
{
    Registry &registry = RegistryOf(interp);
    std::string chosen = name == nullptr ? std::string() : std::string(name);
    // A null or empty name gets typedN, skipping numbers taken by any command: with typed1
    // existing and nextNumber 1, typed2 is chosen and nextNumber ends at 3.
    if (chosen.empty()) {
        do {
            chosen = "typed" + std::to_string(registry.nextNumber++);
        } while (Tcl_FindCommand(interp, chosen.c_str(), nullptr, 0) != nullptr);
    }
    // Needed even for a generated name, since a given name may have become another command while
    // the image was built.
    if (CheckNameFree(interp, chosen) != TCL_OK) {
        return TCL_ERROR;
    }
    // Replacing keeps the existing command and entry and changes only the image pointer, so a
    // subcommand still running holds the old samples until it ends.
    Entry *existing = EntryNamed(interp, chosen.c_str());
    if (existing != nullptr) {
        existing->image = std::move(image);
    } else {
        auto entry = std::make_unique<Entry>();
        entry->registry = &registry;
        entry->image = std::move(image);
        registry.images.insert(entry.get());
        // Inserted before release, and from here ImageDeleted frees the entry when the command
        // goes.
        Entry *raw = entry.release();  // owned by the command from here
        raw->command = Tcl_CreateObjCommand(interp, chosen.c_str(), ImageCmd, raw, ImageDeleted);
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(chosen.c_str(), -1));
    return TCL_OK;
}

int Allocate(Tcl_Interp *interp, int width, int height, int channels, base::SampleType type,
             ImagePtr *image)
{
    // The TypedImage constructor's two refusals become the codes LIMIT (the memory limit) and
    // SIZE, carrying the constructor's message.
    try {
        *image = std::make_unique<base::TypedImage>(width, height, channels, type);
    } catch (const base::ImageTooLarge &error) {
        return Fail(interp, {CODE, "LIMIT"}, error.what());
    } catch (const std::invalid_argument &error) {
        return Fail(interp, {CODE, "SIZE"}, error.what());
    }
    return TCL_OK;
}

}  // namespace typedimage

extern "C" int Typedimage_Init(Tcl_Interp *interp)
{
    // Only Tcl's stubs are set up; Tk is not needed to load the package.
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    // No client data and no delete proc: per-interpreter state lives in the registry attached
    // under ASSOC_KEY.
    Tcl_CreateObjCommand(interp, "typedimage", typedimage::TypedImageCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "typedImage", "1");
}
