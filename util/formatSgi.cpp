// The "sgi" photo format: reads SGI image files into photos through the SGI
// image library, which opens the file again by name (Tk's channel is not
// used). SGI images store their bottom row first; photos get the top row
// first. Samples of 2-byte images are shown through their high byte, as other
// viewers show them. Photos read are opaque: an alpha channel is not read.
//
// The library ends the process on an error unless a handler is installed,
// so every entry installs one first; it stays installed for good. The
// handler keeps the last message so that a failed read can give its reason.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <tk.h>

#include "picFmt.h"
#include "sgiimage.h"
#include "tclResult.h"

namespace {

using toolkit::AppendResult;

// Photo rows are handed to Tk in loads of about this many bytes (at least
// one row), which costs Tk far less than one put per row.
constexpr std::size_t SGI_LOAD_BYTES = 131072;

thread_local char lastMessage[256];

// The library's error handler: silent, but keeps the message (without its
// newline) for the read that may need it.
void ErrorProc(const char *message)
{
    std::snprintf(lastMessage, sizeof lastMessage, "%s", message);
    lastMessage[std::strcspn(lastMessage, "\n")] = '\0';
}

struct CloseImage {
    void operator()(ImageHandle *image) const { iclose(image); }
};
using OpenImage = std::unique_ptr<ImageHandle, CloseImage>;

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

// A file of dim 1 holds one row, one of dim 1 or 2 one channel, whatever
// the other size fields say.
int ImageRows(const ImageHandle &image)
{
    return image.dim <= 1 ? 1 : image.ysize;
}

int ImageChannels(const ImageHandle &image)
{
    return image.dim <= 2 ? 1 : image.zsize;
}

int ReadError(Tcl_Interp *interp, const char *fileName, const char *reason)
{
    Tcl_ResetResult(interp);
    AppendResult(interp, "error reading image file \"", fileName, "\": ", reason);
    return TCL_ERROR;
}

int FileMatch(Tcl_Channel, const char *fileName, Tcl_Obj *, int *widthPtr, int *heightPtr,
              Tcl_Interp *)
{
    OpenImage image = OpenByName(fileName);
    if (!image) {
        return 0;
    }
    *widthPtr = image->xsize;
    *heightPtr = ImageRows(*image);
    return 1;
}

// Converts loads of photo rows to 8-bit red, green, blue and a fourth byte
// of 255 that Tk does not look at. Within a load the file rows of each channel are read in file
// order, so a verbatim file costs no seek between them.
class LoadConverter {
public:
    LoadConverter(ImageHandle &image, int srcX, int width, int rowsPerLoad)
        : image_(image), srcX_(srcX), width_(width),
          channels_(std::min(ImageChannels(image), 3)),
          shift_(IMG_BPP(image.type) == 2 ? 8 : 0),
          rowsPerLoad_(rowsPerLoad),
          samples_(static_cast<std::size_t>(channels_) * rowsPerLoad * image.xsize)
    {
    }

    // Fills `count` RGBA rows, photo row `first` at the top, and returns how
    // many rows from the top are complete: fewer than `count` when the
    // library could not deliver a row.
    int Convert(int first, int count, unsigned char *rgba)
    {
        const int bottomFileRow = ImageRows(image_) - first - count;  // file rows ascend
        int complete = count;
        for (int z = 0; z < channels_; ++z) {
            for (int j = std::min(count, complete) - 1; j >= 0; --j) {  // photo row first + j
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
            Interleave(j, rgba + static_cast<std::size_t>(j) * width_ * 4);
        }
        return complete;
    }

    int FailedRow() const { return failedRow_; }
    int FailedChannel() const { return failedChannel_; }
    // The library's message for the failed row; empty for a run-length row
    // that was never written, which the library does not report.
    const char *FailedReason() const { return failedReason_; }

private:
    std::uint16_t *Samples(int z, int j)
    {
        return samples_.data() + (static_cast<std::size_t>(z) * rowsPerLoad_ + j) * image_.xsize;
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
            const std::uint32_t pixel = little
                ? red | green << 8 | blue << 16 | 0xFF000000u
                : red << 24 | green << 16 | blue << 8 | 0xFFu;
            std::memcpy(out + 4 * k, &pixel, 4);
        }
    }

    ImageHandle &image_;
    int srcX_;
    int width_;
    int channels_;
    int shift_;
    int rowsPerLoad_;
    std::vector<std::uint16_t> samples_;
    int failedRow_ = -1;
    int failedChannel_ = -1;
    char failedReason_[sizeof lastMessage] = "";
};

int RowFailure(Tcl_Interp *interp, const char *fileName, const LoadConverter &converter)
{
    if (converter.FailedReason()[0] != '\0') {
        return ReadError(interp, fileName, converter.FailedReason());
    }
    char reason[96];
    std::snprintf(reason, sizeof reason, "row %d of channel %d is missing", converter.FailedRow(),
                  converter.FailedChannel());
    return ReadError(interp, fileName, reason);
}

int ReadRegion(Tcl_Interp *interp, const char *fileName, ImageHandle &image, Tk_PhotoHandle photo,
               int destX, int destY, int width, int height, int srcX, int srcY)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const int rowsPerLoad =
        static_cast<int>(std::clamp<std::size_t>(SGI_LOAD_BYTES / rowBytes, 1, height));
    std::vector<unsigned char> rgba(rowBytes * rowsPerLoad);
    LoadConverter converter(image, srcX, width, rowsPerLoad);

    // Four bytes a pixel keep the conversion to word stores. The alpha
    // offset lies beyond the pixel: the photo is opaque, and Tk skips the
    // scan for transparent areas that an alpha channel would cost it.
    Tk_PhotoImageBlock block;
    block.pixelPtr = rgba.data();
    block.width = width;
    block.pitch = static_cast<int>(rowBytes);
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 4;

    for (int done = 0; done < height;) {
        const int load = std::min(rowsPerLoad, height - done);
        const int complete = converter.Convert(srcY + done, load, rgba.data());
        if (complete > 0) {
            block.height = complete;
            if (Tk_PhotoPutBlock(interp, photo, &block, destX, destY + done, width, complete,
                                 TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
                return TCL_ERROR;
            }
        }
        if (complete < load) {
            return RowFailure(interp, fileName, converter);
        }
        done += load;
    }
    return TCL_OK;
}

int FileRead(Tcl_Interp *interp, Tcl_Channel, const char *fileName, Tcl_Obj *,
             Tk_PhotoHandle photo, int destX, int destY, int width, int height, int srcX, int srcY)
{
    OpenImage image = OpenByName(fileName);
    if (!image) {
        return ReadError(interp, fileName,
                         lastMessage[0] != '\0' ? lastMessage : "cannot open the file");
    }
    // Tk clips the region to the size the match reported; clip again so
    // that nothing outside the rows can be asked for.
    srcX = std::max(srcX, 0);
    srcY = std::max(srcY, 0);
    width = std::min(width, static_cast<int>(image->xsize) - srcX);
    height = std::min(height, ImageRows(*image) - srcY);
    if (width <= 0 || height <= 0) {
        return TCL_OK;
    }
    if (Tk_PhotoExpand(interp, photo, destX + width, destY + height) != TCL_OK) {
        return TCL_ERROR;
    }
    try {
        return ReadRegion(interp, fileName, *image, photo, destX, destY, width, height, srcX, srcY);
    } catch (const std::bad_alloc &) {
        return ReadError(interp, fileName, "not enough memory for the row buffers");
    }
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
