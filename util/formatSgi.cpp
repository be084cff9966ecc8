// The "sgi" photo format: reads SGI image files into photos through the SGI
// image library, which opens the file again by name. Tk's channel serves
// the header check that match and read share (the header area alone, the
// pixel limit, the file's length against the header's sizes) before the
// library opens anything.
// SGI images store their bottom row first; photos get the top row first.
// Samples of 2-byte images are shown through their high byte, as other
// viewers show them. Photos read are opaque: an alpha channel is not read.
//
// The library ends the process on an error unless a handler is installed,
// so every read installs one before it opens the file; it stays installed for good. The
// handler keeps the last message so that a failed read can give its reason.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include <tk.h>

#include "owned.h"
#include "photoRead.h"
#include "picFmt.h"
#include "sgiimage.h"
#include "tclResult.h"

namespace {

// How the reader's messages name the file: "error reading image file";
// the class word of its error codes.
constexpr const char *READ_WHAT = "image file";
constexpr const char *CODE_CLASS = "SGI";
// The header area that leads every SGI file; rows or row tables follow it.
constexpr std::size_t HEADER_AREA_BYTES = 512;
// The most sample memory a load may hold at once (whole file rows, at
// least one).
constexpr std::int64_t SAMPLE_LOAD_BYTES = 4 * photoread::LOAD_BYTES;

thread_local char lastMessage[256];

// The library's error handler: silent, but keeps the message (without its
// newline) for the read that may need it.
void ErrorProc(const char *message)
{
    std::snprintf(lastMessage, sizeof lastMessage, "%s", message);
    lastMessage[std::strcspn(lastMessage, "\n")] = '\0';
}

using OpenImage = toolkit::ImagePtr;

// Opens the file read-only through the library, with the handler in place.
// The name goes through Tcl's filesystem so that it means what it meant to
// Tk (encoding, "~").
OpenImage OpenByName(const char *fileName)
{
    i_seterror(ErrorProc);
    lastMessage[0] = '\0';
    Tcl_Obj *path = Tcl_NewStringObj(fileName, -1);
    Tcl_IncrRefCount(path);
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(path));
    OpenImage image(native != nullptr ? iopen(native, "r") : nullptr);
    Tcl_DecrRefCount(path);
    return image;
}

// Whether the bytes begin with the magic number, in either byte order.
bool HasSignature(std::span<const unsigned char> bytes)
{
    ImageInfo info;
    return img_examine(bytes.data(), bytes.size(), &info) != 0;
}

// Whether the library's handle reads the image the header check examined.
bool SameHeader(const ImageHandle &image, const ImageInfo &header)
{
    return image.type == header.type && image.dim == header.dim && image.xsize == header.xsize &&
           image.ysize == header.ysize && image.zsize == header.zsize;
}

// What the header check concludes about a file whose first bytes have the
// signature: its header, or why the read refuses the file.
struct Examined {
    ImageInfo header{};
    std::optional<photoread::Refusal> refused;
};

// The header check that match and read share: the header area of a file
// of `fileLength` bytes (-1 when the channel cannot seek, as the library's
// second open by name would block on a pipe or read other bytes), checked
// before anything is allocated for the image.
Examined Examine(std::span<const unsigned char> bytes, std::int64_t fileLength)
{
    if (bytes.size() < HEADER_AREA_BYTES) {
        return {{}, photoread::Refusal{"HEADER", "the file is shorter than the 512-byte header"}};
    }
    ImageInfo header{};
    if (img_examine(bytes.data(), bytes.size(), &header) != 1) {
        return {header, photoread::Refusal{"HEADER", "not an SGI image that can be read"}};
    }
    if (fileLength < 0) {
        return {header, photoread::Refusal{"SEEK", "not a seekable file"}};
    }
    if (std::optional<photoread::Refusal> limit =
            photoread::PixelLimitRefusal(header.xsize, header.rows)) {
        return {header, std::move(limit)};
    }
    if (header.filebytes > static_cast<std::uint64_t>(fileLength)) {
        return {header,
                photoread::Refusal{"TRUNCATED", "the header claims more data than the file holds"}};
    }
    return {header, std::nullopt};
}

// Up to the header area from the channel's position (its start).
std::vector<unsigned char> ReadHeaderArea(Tcl_Channel chan)
{
    std::vector<unsigned char> bytes(HEADER_AREA_BYTES);
    const int got =
        Tcl_Read(chan, reinterpret_cast<char *>(bytes.data()), static_cast<int>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return bytes;
}

// Not the magic number: not ours. A header the read refuses: the smallest
// size, so that Tk calls the read, which says why.
int FileMatch(Tcl_Channel chan, const char *, Tcl_Obj *, int *widthPtr, int *heightPtr,
              Tcl_Interp *)
{
    const std::int64_t fileLength = photoread::ChannelLength(chan);
    const std::vector<unsigned char> bytes = ReadHeaderArea(chan);
    if (!HasSignature(bytes)) {
        return 0;
    }
    const Examined examined = Examine(bytes, fileLength);
    if (examined.refused) {
        return photoread::MatchRefused(widthPtr, heightPtr);
    }
    *widthPtr = static_cast<int>(examined.header.xsize);
    *heightPtr = static_cast<int>(examined.header.rows);
    return 1;
}

// Converts loads of photo rows to 8-bit red, green, blue and a fourth byte
// of 255 that Tk does not look at, `width` pixels a row. Within a load the
// file rows of each channel are read in file order, so a verbatim file costs
// no seek between them. The samples behind a load are held at once unless
// whole file rows of them would pass SAMPLE_LOAD_BYTES (a narrow region of
// wide rows); the load is then converted in parts.
class LoadConverter {
public:
    LoadConverter(ImageHandle &image, const ImageInfo &header, int srcX, int width, int rowsPerLoad)
        : image_(image),
          rows_(static_cast<int>(header.rows)),
          srcX_(srcX),
          width_(width),
          channels_(std::min(static_cast<int>(header.channels), 3)),
          shift_(IMG_BPP(image.type) == 2 ? 8 : 0),
          rowsHeld_(std::clamp<int>(SAMPLE_LOAD_BYTES / (std::int64_t{channels_} * image.xsize * 2),
                                    1, rowsPerLoad)),
          samples_(static_cast<std::size_t>(channels_) * rowsHeld_ * image.xsize)
    {}

    // Fills `count` rows, photo row `first` at the top, and returns how
    // many rows from the top are complete: fewer than `count` when the
    // library could not deliver a row.
    int Convert(int first, int count, unsigned char *rgba)
    {
        for (int done = 0; done < count;) {
            const int part = std::min(rowsHeld_, count - done);
            const int complete =
                ConvertPart(first + done, part, rgba + std::size_t{4} * width_ * done);
            done += complete;
            if (complete < part) {
                return done;
            }
        }
        return count;
    }

    int FailedRow() const { return failedRow_; }
    int FailedChannel() const { return failedChannel_; }
    // The library's message for the failed row; empty for a run-length row
    // that was never written, which the library does not report.
    const char *FailedReason() const { return failedReason_; }

private:
    int ConvertPart(int first, int count, unsigned char *rgba)
    {
        const int bottomFileRow = rows_ - first - count;  // file rows ascend
        int complete = count;
        for (int z = 0; z < channels_; ++z) {
            for (int j = complete - 1; j >= 0; --j) {  // photo row first + j
                const int fileRow = bottomFileRow + (count - 1 - j);
                lastMessage[0] = '\0';
                if (getrow(&image_, Samples(z, j), static_cast<unsigned>(fileRow),
                           static_cast<unsigned>(z)) < 0) {
                    complete = j;
                    failedRow_ = fileRow;
                    failedChannel_ = z;
                    std::memcpy(failedReason_, lastMessage, sizeof failedReason_);
                }
            }
        }
        for (int j = 0; j < complete; ++j) {
            Interleave(j, rgba + std::size_t{4} * width_ * j);
        }
        return complete;
    }

    std::uint16_t *Samples(int z, int j)
    {
        return samples_.data() + (static_cast<std::size_t>(z) * rowsHeld_ + j) * image_.xsize;
    }

    void Interleave(int j, unsigned char *out)
    {
        const std::uint16_t *r = Samples(0, j) + srcX_;
        const std::uint16_t *g = Samples(channels_ >= 2 ? 1 : 0, j) + srcX_;
        const std::uint16_t *b = Samples(channels_ >= 3 ? 2 : 0, j) + srcX_;
        const bool noBlue = channels_ == 2;
        if (shift_ == 0) {
            noBlue ? Pack<0, true>(r, g, b, out) : Pack<0, false>(r, g, b, out);
        } else {
            noBlue ? Pack<8, true>(r, g, b, out) : Pack<8, false>(r, g, b, out);
        }
    }

    // One 32-bit store a pixel, in a loop the compiler can vectorise.
    template <int Shift, bool NoBlue>
    void Pack(const std::uint16_t *r, const std::uint16_t *g, const std::uint16_t *b,
              unsigned char *out) const
    {
        constexpr bool little = std::endian::native == std::endian::little;
        for (int k = 0; k < width_; ++k) {
            const std::uint32_t red = (r[k] >> Shift) & 0xFFu;
            const std::uint32_t green = (g[k] >> Shift) & 0xFFu;
            const std::uint32_t blue = NoBlue ? 0u : (b[k] >> Shift) & 0xFFu;
            const std::uint32_t pixel = little ? red | green << 8 | blue << 16 | 0xFF000000u
                                               : red << 24 | green << 16 | blue << 8 | 0xFFu;
            std::memcpy(out + 4 * k, &pixel, 4);
        }
    }

    ImageHandle &image_;
    int rows_;
    int srcX_;
    int width_;
    int channels_;
    int shift_;
    int rowsHeld_;
    std::vector<std::uint16_t> samples_;
    int failedRow_ = -1;
    int failedChannel_ = -1;
    char failedReason_[sizeof lastMessage] = "";
};

int RowFailure(Tcl_Interp *interp, const char *fileName, const LoadConverter &converter)
{
    if (converter.FailedReason()[0] != '\0') {
        return photoread::ReadError(interp, {CODE_CLASS, "READ", "ROW"}, READ_WHAT, fileName,
                                    converter.FailedReason());
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "row %d of channel %d is missing", converter.FailedRow(),
                  converter.FailedChannel());
    return photoread::ReadError(interp, {CODE_CLASS, "READ", "MISSING"}, READ_WHAT, fileName,
                                reason);
}

int FileRead(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY)
{
    // A pipe's header area went to the match already: its length says why.
    const std::int64_t fileLength = photoread::ChannelLength(chan);
    if (fileLength < 0) {
        return photoread::ReadError(interp, {CODE_CLASS, "READ", "SEEK"}, READ_WHAT, fileName,
                                    "not a seekable file");
    }
    const std::vector<unsigned char> bytes = ReadHeaderArea(chan);
    if (!HasSignature(bytes)) {
        return photoread::ReadError(interp, {CODE_CLASS, "READ", "HEADER"}, READ_WHAT, fileName,
                                    "not an SGI image that can be read");
    }
    const Examined examined = Examine(bytes, fileLength);
    if (examined.refused) {
        return photoread::Refuse(interp, CODE_CLASS, READ_WHAT, fileName, *examined.refused);
    }
    OpenImage image = OpenByName(fileName);
    if (!image) {
        return photoread::ReadError(interp, {CODE_CLASS, "READ", "OPEN"}, READ_WHAT, fileName,
                                    lastMessage[0] != '\0' ? lastMessage : "cannot open the file");
    }
    const ImageInfo &header = examined.header;
    if (!SameHeader(*image, header)) {
        return photoread::ReadError(interp, {CODE_CLASS, "READ", "CHANGED"}, READ_WHAT, fileName,
                                    "the file changed while being read");
    }

    photoread::Request request{destX, destY, width, height, srcX, srcY};
    if (const std::optional<int> ended = photoread::ClipToFile(
            interp, CODE_CLASS, READ_WHAT, fileName, header.xsize, header.rows, request)) {
        return *ended;
    }
    // Four bytes a pixel keep the conversion to word stores; the alpha
    // offset beyond the pixel keeps the photo opaque, and Tk skips its scan
    // for transparent areas.
    const std::int64_t pitch = std::int64_t{request.width} * 4;
    const photoread::Layout layout{4, pitch, 0, {0, 1, 2, 4}};
    std::optional<LoadConverter> converter;
    try {
        converter.emplace(*image, header, request.srcX, request.width,
                          photoread::RowsPerLoad(pitch, request.height));
    } catch (const std::bad_alloc &) {
        return photoread::ReadError(interp, {CODE_CLASS, "MEMORY"}, READ_WHAT, fileName,
                                    "not enough memory for the rows");
    }
    return photoread::PutRows(
        interp, CODE_CLASS, READ_WHAT, fileName, photo, request, layout,
        [&](unsigned char *load, int first, int rows, int &complete) {
            complete = converter->Convert(request.srcY + first, rows, load);
            return complete == rows ? TCL_OK : RowFailure(interp, fileName, *converter);
        });
}

}  // namespace

extern "C" {

// No write procedure: writing SGI images is not supported, and a failing
// one would be chosen by Tk for every `write` whose format it has to guess.
TOOLKIT_EXPORT Tk_PhotoImageFormat FormatSgi = {
    const_cast<char *>("sgi"),  // name
    FileMatch,                  // fileMatchProc
    nullptr,                    // stringMatchProc
    FileRead,                   // fileReadProc
    nullptr,                    // stringReadProc
    nullptr,                    // fileWriteProc
    nullptr,                    // stringWriteProc
    nullptr,                    // nextPtr
};

}  // extern "C"
