// Typed images from and to files and photos: raw samples, SGI image files
// through the SGI image library (the decoder the photo format uses), and
// photos through Tk. Files are read through Tcl channels, so files in a
// virtual file system read too. Every size a file claims is checked
// against the file's length before an image is allocated. Read failures
// speak as the photo readers of the same format do: `error reading image
// file "NAME": REASON`, code {RAW|SGI READ DETAIL}.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "owned.h"
#include "sgiChannel.h"
#include "sgiimage.h"
#include "tclChannel.h"
#include "tclResult.h"
#include "tkOptional.h"
#include "typedImage.h"

namespace typedimage {
namespace {

using toolkit::Fail;

constexpr const char *CODE = "TYPEDIMAGE";
constexpr std::size_t SGI_HEADER_BYTES = 512;

Tcl_Channel OpenBinary(Tcl_Interp *interp, Tcl_Obj *file, const char *mode)
{
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, file, mode, 0666);
    if (chan != nullptr) {
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    }
    return chan;
}

// A read failure of `file`: code {FORMAT READ DETAIL}.
int FailRead(Tcl_Interp *interp, const char *format, const char *detail, Tcl_Obj *file,
             const std::string &reason)
{
    return toolkit::Fail(interp, {format, "READ", detail}, "error reading image file \"",
                         Tcl_GetString(file), "\": ", reason);
}

// Reads or writes `size` bytes in pieces that Tcl's int counts can hold;
// false when the channel ends or fails first.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

// Tcl_Read takes an int count, so a large buffer is read in pieces of at most PIECE_BYTES. For
// example, 2.5 MiB is read as 1 MiB, 1 MiB and 0.5 MiB. A short piece returns false at once, and
// the bytes read so far stay in `into`.
bool ReadFully(Tcl_Channel chan, std::byte *into, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min(PIECE_BYTES, size - done));
        if (Tcl_Read(chan, reinterpret_cast<char *>(into + done), piece) != piece) {
            return false;
        }
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

// Works like ReadFully, but for Tcl_Write. A short write returns false, and the caller then
// reports the channel's errno.
bool WriteFully(Tcl_Channel chan, const std::byte *from, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min(PIECE_BYTES, size - done));
        if (Tcl_Write(chan, reinterpret_cast<const char *>(from + done), piece) != piece) {
            return false;
        }
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

// Reverses each whole group of sizeof(T) bytes in place. Trailing bytes too few to fill a group
// are left as they are.
template <typename T>
void SwapBytes(std::span<std::byte> bytes)
{
    for (std::size_t i = 0; i + sizeof(T) <= bytes.size(); i += sizeof(T)) {
        std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                     bytes.begin() + static_cast<std::ptrdiff_t>(i + sizeof(T)));
    }
}

// Puts samples of the given order into host order, or back.
void ReorderSamples(std::span<std::byte> bytes, base::SampleType type, bool bigEndian)
{
    // No swap is needed when the data order equals the host order or samples are single bytes.
    // Example: a U16 sample stored big-endian on a little-endian host has its two bytes exchanged.
    if ((std::endian::native == std::endian::big) == bigEndian || base::SampleBytes(type) == 1) {
        return;
    }
    switch (base::SampleBytes(type)) {
    case 2:
        SwapBytes<std::uint16_t>(bytes);
        break;
    case 4:
        SwapBytes<std::uint32_t>(bytes);
        break;
    // Reached for 8-byte sample types.
    default:
        SwapBytes<std::uint64_t>(bytes);
        break;
    }
}

// --- SGI ---------------------------------------------------------------------

thread_local std::string sgiMessage;

// Installed through i_seterror, so the SGI library's error text is kept here, per thread. Trailing
// newlines are dropped so the text can sit inside a Tcl error message.
void KeepSgiMessage(const char *message)
{
    sgiMessage = message;
    while (!sgiMessage.empty() && sgiMessage.back() == '\n') {
        sgiMessage.pop_back();
    }
}

// The header of the SGI file open on `chan`, checked against the file's
// length, or an error.
int ReadSgiHeader(Tcl_Interp *interp, Tcl_Channel chan, Tcl_Obj *file, ImageInfo *header)
{
    // The length is needed before the header is trusted, so a channel without a known length is
    // refused first.
    const std::int64_t length = toolkit::ChannelLength(chan);
    if (length < 0) {
        return FailRead(interp, "SGI", "SEEK", file, "not a seekable file");
    }
    unsigned char bytes[SGI_HEADER_BYTES] = {};
    // A file shorter than the header leaves the rest of the zero-filled buffer as it was. A
    // negative result from Tcl_Read is passed to img_examine as zero bytes.
    const int got = Tcl_Read(chan, reinterpret_cast<char *>(bytes), sizeof bytes);
    const int examined = img_examine(bytes, static_cast<std::size_t>(std::max(got, 0)), header);
    // img_examine gives 0 for a file that is not SGI, and a negative value for an SGI header it
    // cannot read. A file shorter than 512 bytes is also refused here, even if the examined part
    // looked right.
    if (examined == 0) {
        return FailRead(interp, "SGI", "HEADER", file, "not an SGI image file");
    }
    if (examined < 0 || got < static_cast<int>(sizeof bytes)) {
        return FailRead(interp, "SGI", "HEADER", file, "not an SGI image that can be read");
    }
    // Comparing the claimed size with the real length keeps a forged header from making Allocate
    // reserve more than the file could fill.
    if (header->filebytes > static_cast<std::uint64_t>(length)) {
        return FailRead(interp, "SGI", "TRUNCATED", file,
                        "the header claims " + std::to_string(header->filebytes) +
                            " bytes, the file has " + std::to_string(length));
    }
    return TCL_OK;
}

}  // namespace

int ReadRaw(Tcl_Interp *interp, Tcl_Obj *file, const RawLayout &layout, ImagePtr *image)
{
    const toolkit::ChannelPtr chan(OpenBinary(interp, file, "r"));
    if (!chan) {
        return TCL_ERROR;
    }
    // The description must match the file exactly, so its length is taken before anything is
    // allocated.
    const std::int64_t length = toolkit::ChannelLength(chan.get());
    if (length < 0) {
        return FailRead(interp, "RAW", "SEEK", file, "the file's length is unknown");
    }
    // In 128 bits: width x height x channels x 8 can pass 64.
    const unsigned __int128 needed =
        static_cast<unsigned __int128>(layout.offset) +
        static_cast<unsigned __int128>(layout.width) * static_cast<unsigned>(layout.height) *
            static_cast<unsigned>(layout.channels) * base::SampleBytes(layout.type);
    // The match must be exact, so a file that is too long fails as well as one that is too short.
    // Example: offset 128 plus 100 x 50 pixels x 3 channels x 2 bytes is 30128 bytes; a file of
    // 30129 bytes fails with SIZE.
    if (needed != static_cast<unsigned __int128>(length)) {
        return FailRead(
            interp, "RAW", "SIZE", file,
            "the description needs " +
                (needed > UINT64_MAX ? std::string("more than 2^64")
                                     : std::to_string(static_cast<std::uint64_t>(needed))) +
                " bytes, the file has " + std::to_string(length));
    }
    // Allocation happens only after the size check, so the image can be no larger than the file on
    // disk.
    ImagePtr read;
    if (Allocate(interp, layout.width, layout.height, layout.channels, layout.type, &read) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_Seek(chan.get(), static_cast<Tcl_WideInt>(layout.offset), SEEK_SET) < 0) {
        return FailRead(interp, "RAW", "SEEK", file, "cannot seek to the samples");
    }
    const std::span<std::byte> bytes = read->Bytes();
    // Each image row is filled from the next bytes of the file, so the file's rows are taken as
    // tightly packed, top row first.
    for (int y = 0; y < read->Height(); ++y) {
        const std::span<std::byte> row = read->RowBytesAt(y);
        if (!ReadFully(chan.get(), row.data(), row.size())) {
            return FailRead(interp, "RAW", "TRUNCATED", file, "not enough data");
        }
    }
    // Byte order is fixed once, after every row is in, across the image's whole byte span.
    ReorderSamples(bytes, layout.type, layout.bigEndian);
    *image = std::move(read);
    return TCL_OK;
}

int ReadSgi(Tcl_Interp *interp, Tcl_Obj *file, ImagePtr *image)
{
    const toolkit::ChannelPtr chan(OpenBinary(interp, file, "r"));
    if (!chan) {
        return TCL_ERROR;
    }
    ImageInfo header{};
    if (ReadSgiHeader(interp, chan.get(), file, &header) != TCL_OK) {
        return TCL_ERROR;
    }
    ImagePtr read;
    // One byte per sample becomes U8; any other depth becomes U16.
    const base::SampleType type =
        IMG_BPP(header.type) == 1 ? base::SampleType::U8 : base::SampleType::U16;
    if (Allocate(interp, static_cast<int>(header.xsize), static_cast<int>(header.rows),
                 static_cast<int>(header.channels), type, &read) != TCL_OK) {
        return TCL_ERROR;
    }
    // The handler is installed and the old message cleared before opening, so any message that
    // appears belongs to this read.
    i_seterror(KeepSgiMessage);
    sgiMessage.clear();
    const ImageSource source = toolkit::ChannelImageSource(chan.get());
    toolkit::ImagePtr sgi(isopen(&source, "r"));
    if (!sgi) {
        return FailRead(interp, "SGI", "OPEN", file,
                        sgiMessage.empty() ? "cannot open" : sgiMessage);
    }
    // Holds one row of one channel. getrow writes 16-bit values for both depths, and they are
    // narrowed later for U8.
    std::vector<std::uint16_t> samples(header.xsize);
    const int rows = read->Height(), channels = read->Channels(), width = read->Width();
    for (int z = 0; z < channels; ++z) {
        for (int y = 0; y < rows; ++y) {
            // SGI rows run from the bottom up, so file row rows-1-y becomes image row y. Example:
            // with rows = 4, image row 0 comes from file row 3.
            if (getrow(sgi.get(), samples.data(), static_cast<unsigned>(rows - 1 - y),
                       static_cast<unsigned>(z)) < 0) {
                return FailRead(interp, "SGI", "ROW", file,
                                "row " + std::to_string(rows - 1 - y) + " of channel " +
                                    std::to_string(z) + ": " +
                                    (sgiMessage.empty() ? "unreadable" : sgiMessage));
            }
            // Scatters channel z into interleaved pixels at index x*channels+z; for example, with
            // 3 channels, x = 2 and z = 1 land at index 7. The if constexpr keeps the copy from
            // being compiled for types other than U8 and U16.
            base::VisitSampleType(type, [&]<typename T>() {
                if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
                    const std::span<T> row = read->Row<T>(y);
                    for (int x = 0; x < width; ++x) {
                        row[static_cast<std::size_t>(x) * channels + z] =
                            static_cast<T>(samples[x]);
                    }
                }
            });
        }
    }
    *image = std::move(read);
    return TCL_OK;
}

// TCL_ERROR comes only from a failed open. An unknown format still returns TCL_OK, with `format`
// empty.
int DetectFormat(Tcl_Interp *interp, Tcl_Obj *file, std::string *format)
{
    const toolkit::ChannelPtr chan(OpenBinary(interp, file, "r"));
    if (!chan) {
        return TCL_ERROR;
    }
    unsigned char bytes[SGI_HEADER_BYTES] = {};
    const int got =
        std::max(Tcl_Read(chan.get(), reinterpret_cast<char *>(bytes), sizeof bytes), 0);
    // II*\0, MM\0*: TIFF; II+\0, MM\0+: BigTIFF.
    const bool tiff = got >= 4 && ((bytes[0] == 'I' && bytes[1] == 'I' && bytes[3] == 0 &&
                                    (bytes[2] == 42 || bytes[2] == 43)) ||
                                   (bytes[0] == 'M' && bytes[1] == 'M' && bytes[2] == 0 &&
                                    (bytes[3] == 42 || bytes[3] == 43)));
    // The SGI magic number alone is two bytes a raw file may well begin
    // with: the header the library reads must follow.
    ImageInfo sgi{};
    // TIFF is tested first. SGI is reported only when img_examine fully accepts the header, which
    // means it returns 1.
    if (tiff) {
        *format = "tiff";
    } else if (img_examine(bytes, static_cast<std::size_t>(got), &sgi) == 1) {
        *format = "sgi";
    } else {
        format->clear();
    }
    return TCL_OK;
}

// Takes only the red, green and blue components, through the block's offsets, and drops alpha.
// Rows are stepped by pitch and pixels by pixelSize, so any photo layout Tk hands back is read
// correctly.
int CopyPhoto(Tcl_Interp *interp, Tcl_Obj *photoName, ImagePtr *image)
{
    Tk_PhotoHandle photo = nullptr;
    if (tkoptional::FindPhoto(interp, CODE, photoName, &photo) != TCL_OK) {
        return TCL_ERROR;
    }
    Tk_PhotoImageBlock block{};
    Tk_PhotoGetImage(photo, &block);
    if (block.width < 1 || block.height < 1) {
        return Fail(interp, {CODE, "PHOTO", "EMPTY"}, "photo \"", Tcl_GetString(photoName),
                    "\" is empty");
    }
    ImagePtr copy;
    if (Allocate(interp, block.width, block.height, 3, base::SampleType::U8, &copy) != TCL_OK) {
        return TCL_ERROR;
    }
    for (int y = 0; y < block.height; ++y) {
        const unsigned char *pixel = block.pixelPtr + static_cast<std::ptrdiff_t>(y) * block.pitch;
        const std::span<std::uint8_t> row = copy->Row<std::uint8_t>(y);
        for (int x = 0; x < block.width; ++x, pixel += block.pixelSize) {
            row[3 * x] = pixel[block.offset[0]];
            row[3 * x + 1] = pixel[block.offset[1]];
            row[3 * x + 2] = pixel[block.offset[2]];
        }
    }
    *image = std::move(copy);
    return TCL_OK;
}

int WriteRaw(Tcl_Interp *interp, Tcl_Obj *file, const base::TypedImage &image, bool bigEndian)
{
    toolkit::ChannelPtr chan(OpenBinary(interp, file, "w"));
    if (!chan) {
        return TCL_ERROR;
    }
    // The row buffer is reused for every row. Because the image is const, each row is copied
    // before ReorderSamples swaps it.
    std::vector<std::byte> row;
    for (int y = 0; y < image.Height(); ++y) {
        const std::span<const std::byte> samples = image.RowBytesAt(y);
        row.assign(samples.begin(), samples.end());
        ReorderSamples(row, image.Type(), bigEndian);
        if (!WriteFully(chan.get(), row.data(), row.size())) {
            return toolkit::FailPosix(interp, Tcl_GetErrno(), "error writing \"",
                                      Tcl_GetString(file), "\": ");
        }
    }
    // The channel is released and closed explicitly, so a failure while flushing or closing
    // reaches the caller as TCL_ERROR instead of being lost.
    if (Tcl_Close(interp, chan.release()) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace typedimage
