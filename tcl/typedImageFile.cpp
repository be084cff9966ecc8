// Typed images from and to files and photos: raw samples, SGI image files
// through the SGI image library (the decoder the photo format uses), and
// photos through Tk. Every size a file claims is checked against the
// file's length before an image is allocated.

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "owned.h"
#include "sgiimage.h"
#include "tclChannel.h"
#include "tclResult.h"
#include "tkOptional.h"
#include "typedImage.h"

namespace typedimage {
namespace {

using toolkit::Fail;

constexpr const char *CODE = "TYPEDIMAGE";
constexpr std::int64_t SGI_HEADER_BYTES = 512;
constexpr unsigned SGI_MAGIC = 0732;

// A Tcl channel closed when it goes out of scope.
class Channel {
public:
    explicit Channel(Tcl_Channel chan) : chan_(chan) {}
    ~Channel()
    {
        if (chan_ != nullptr) {
            Tcl_Close(nullptr, chan_);
        }
    }
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;
    Tcl_Channel Get() const { return chan_; }
    // Closes now, reporting a failure to flush.
    int Close(Tcl_Interp *interp)
    {
        Tcl_Channel chan = chan_;
        chan_ = nullptr;
        return Tcl_Close(interp, chan);
    }

private:
    Tcl_Channel chan_;
};

Tcl_Channel OpenBinary(Tcl_Interp *interp, Tcl_Obj *file, const char *mode)
{
    Tcl_Channel chan = Tcl_FSOpenFileChannel(interp, file, mode, 0666);
    if (chan != nullptr) {
        Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    }
    return chan;
}

// A read failure of `file`: code {TYPEDIMAGE FORMAT KIND}.
int FailRead(Tcl_Interp *interp, const char *format, const char *kind, Tcl_Obj *file,
             const std::string &reason)
{
    return toolkit::Fail(interp, {CODE, format, kind}, "error reading \"", Tcl_GetString(file),
                         "\": ", reason);
}

// Reads or writes `size` bytes in pieces that Tcl's int counts can hold;
// false when the channel ends or fails first.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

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
    default:
        SwapBytes<std::uint64_t>(bytes);
        break;
    }
}

// --- SGI ---------------------------------------------------------------------

thread_local std::string sgiMessage;

void KeepSgiMessage(const char *message)
{
    sgiMessage = message;
    while (!sgiMessage.empty() && sgiMessage.back() == '\n') {
        sgiMessage.pop_back();
    }
}

struct SgiHeader {
    unsigned storage = 0, bpc = 0, dim = 0, xsize = 0, ysize = 0, zsize = 0;
    int Rows() const { return dim <= 1 ? 1 : static_cast<int>(ysize); }
    int Channels() const { return dim <= 2 ? 1 : static_cast<int>(zsize); }
    // The bytes a file must hold for the header to be true.
    std::int64_t ClaimedBytes() const
    {
        if (storage == 0) {
            return SGI_HEADER_BYTES + std::int64_t{xsize} * Rows() * Channels() * bpc;
        }
        return SGI_HEADER_BYTES + 8 * std::int64_t{ysize} * zsize;
    }
};

// The header of an SGI file in either byte order, or an error.
int ReadSgiHeader(Tcl_Interp *interp, Tcl_Obj *file, SgiHeader *header)
{
    Channel chan(OpenBinary(interp, file, "r"));
    if (chan.Get() == nullptr) {
        return TCL_ERROR;
    }
    const std::int64_t length = toolkit::ChannelLength(chan.Get());
    unsigned char bytes[12] = {};
    if (length < SGI_HEADER_BYTES ||
        Tcl_Read(chan.Get(), reinterpret_cast<char *>(bytes), sizeof bytes) != sizeof bytes) {
        return FailRead(interp, "SGI", "HEADER", file, "not an SGI image file");
    }
    const bool big = (bytes[0] << 8 | bytes[1]) == SGI_MAGIC;
    if (!big && (bytes[1] << 8 | bytes[0]) != SGI_MAGIC) {
        return FailRead(interp, "SGI", "HEADER", file, "not an SGI image file");
    }
    auto field = [&](int at) -> unsigned {
        return big ? bytes[at] << 8 | bytes[at + 1] : bytes[at + 1] << 8 | bytes[at];
    };
    const unsigned type = field(2);
    *header = {type >> 8, type & 0xFF, field(4), field(6), field(8), field(10)};
    if (header->storage > 1 || (header->bpc != 1 && header->bpc != 2) || header->dim < 1 ||
        header->dim > 3 || header->xsize == 0 || header->ysize == 0 || header->zsize == 0) {
        return FailRead(interp, "SGI", "HEADER", file, "unsupported SGI header");
    }
    if (header->ClaimedBytes() > length) {
        return FailRead(interp, "SGI", "TRUNCATED", file,
                        "the header claims " + std::to_string(header->ClaimedBytes()) +
                            " bytes, the file has " + std::to_string(length));
    }
    return TCL_OK;
}

}  // namespace

int ReadRaw(Tcl_Interp *interp, Tcl_Obj *file, const RawLayout &layout, ImagePtr *image)
{
    Channel chan(OpenBinary(interp, file, "r"));
    if (chan.Get() == nullptr) {
        return TCL_ERROR;
    }
    const std::int64_t length = toolkit::ChannelLength(chan.Get());
    if (length < 0) {
        return FailRead(interp, "RAW", "SEEK", file, "the file's length is unknown");
    }
    // In 128 bits: width x height x channels x 8 can pass 64.
    const unsigned __int128 needed =
        static_cast<unsigned __int128>(layout.offset) +
        static_cast<unsigned __int128>(layout.width) * static_cast<unsigned>(layout.height) *
            static_cast<unsigned>(layout.channels) * base::SampleBytes(layout.type);
    if (needed != static_cast<unsigned __int128>(length)) {
        return FailRead(
            interp, "RAW", "SIZE", file,
            "the description needs " +
                (needed > UINT64_MAX ? std::string("more than 2^64")
                                     : std::to_string(static_cast<std::uint64_t>(needed))) +
                " bytes, the file has " + std::to_string(length));
    }
    ImagePtr read;
    if (Allocate(interp, layout.width, layout.height, layout.channels, layout.type, &read) !=
        TCL_OK) {
        return TCL_ERROR;
    }
    if (Tcl_Seek(chan.Get(), static_cast<Tcl_WideInt>(layout.offset), SEEK_SET) < 0) {
        return FailRead(interp, "RAW", "SEEK", file, "cannot seek to the samples");
    }
    const std::span<std::byte> bytes = read->Bytes();
    for (int y = 0; y < read->Height(); ++y) {
        const std::span<std::byte> row = read->RowBytesAt(y);
        if (!ReadFully(chan.Get(), row.data(), row.size())) {
            return FailRead(interp, "RAW", "TRUNCATED", file, "not enough data");
        }
    }
    ReorderSamples(bytes, layout.type, layout.bigEndian);
    *image = std::move(read);
    return TCL_OK;
}

int ReadSgi(Tcl_Interp *interp, Tcl_Obj *file, ImagePtr *image)
{
    SgiHeader header;
    if (ReadSgiHeader(interp, file, &header) != TCL_OK) {
        return TCL_ERROR;
    }
    ImagePtr read;
    const base::SampleType type = header.bpc == 1 ? base::SampleType::U8 : base::SampleType::U16;
    if (Allocate(interp, static_cast<int>(header.xsize), header.Rows(), header.Channels(), type,
                 &read) != TCL_OK) {
        return TCL_ERROR;
    }
    i_seterror(KeepSgiMessage);
    sgiMessage.clear();
    const char *native = static_cast<const char *>(Tcl_FSGetNativePath(file));
    toolkit::ImagePtr sgi(native != nullptr ? iopen(native, "r") : nullptr);
    if (!sgi) {
        return FailRead(interp, "SGI", "OPEN", file,
                        sgiMessage.empty() ? "cannot open" : sgiMessage);
    }
    std::vector<std::uint16_t> samples(header.xsize);
    const int rows = read->Height(), channels = read->Channels(), width = read->Width();
    for (int z = 0; z < channels; ++z) {
        for (int y = 0; y < rows; ++y) {
            if (getrow(sgi.get(), samples.data(), static_cast<unsigned>(rows - 1 - y),
                       static_cast<unsigned>(z)) < 0) {
                return FailRead(interp, "SGI", "ROW", file,
                                "row " + std::to_string(rows - 1 - y) + " of channel " +
                                    std::to_string(z) + ": " +
                                    (sgiMessage.empty() ? "unreadable" : sgiMessage));
            }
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
    Channel chan(OpenBinary(interp, file, "w"));
    if (chan.Get() == nullptr) {
        return TCL_ERROR;
    }
    std::vector<std::byte> row;
    for (int y = 0; y < image.Height(); ++y) {
        const std::span<const std::byte> samples = image.RowBytesAt(y);
        row.assign(samples.begin(), samples.end());
        ReorderSamples(row, image.Type(), bigEndian);
        if (!WriteFully(chan.Get(), row.data(), row.size())) {
            return toolkit::FailPosix(interp, Tcl_GetErrno(), "error writing \"",
                                      Tcl_GetString(file), "\": ");
        }
    }
    if (chan.Close(interp) != TCL_OK) {
        return TCL_ERROR;
    }
    return TCL_OK;
}

}  // namespace typedimage
