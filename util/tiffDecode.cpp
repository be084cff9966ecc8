// The TIFF decoder (see tiffDecode.h): opening a page over a Tcl channel,
// the header check that the photo's match and read and the typed reader
// share, the stored-data check and first-strip probe that run before
// anything as large as the image is allocated, and the row readers.

#include "tiffDecode.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

#include "tclChannel.h"
#include "tclResult.h"

namespace tiffdecode {
namespace {

using Bytes = std::vector<unsigned char>;

// Widths beyond this are refused: a row of RGB must fit a Tk block's int
// pitch and libtiff's allocation cap.
constexpr std::int64_t MAX_WIDTH = tiffhandle::MAX_ALLOC / 4;
// The most a read holds of decoded tiles or RGBA rows at once.
constexpr std::int64_t MAX_BAND_BYTES = std::int64_t{16} << 20;
// How much of the first strip or tile a compression without a bound is made
// to decode before anything image-sized is allocated.
constexpr std::int64_t PROBE_BYTES = std::int64_t{16} << 20;

// The most a byte of stored data can decode to under a compression scheme
// whose expansion is bounded (run lengths, LZW's 12-bit codes, Deflate's
// 258-byte matches), with room to spare; 0 where no useful bound is known.
std::int64_t MaxExpansion(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE:
        return 1;
    case COMPRESSION_PACKBITS:
        return 128;
    case COMPRESSION_LZW:
        return 4096;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
        return 2048;
    default:
        return 0;
    }
}

std::string Quoted(const char *fileName)
{
    return std::string("\"") + fileName + "\"";
}

// libtiff's CCITT decoders do not fail where their data ends: they warn
// ("Premature EOF", or "Premature EOL" for a row cut short) and fill the
// rest of the strip. That warning is taken as the failure it is.
bool RanOutOfData(const tiffhandle::Messages &messages)
{
    return messages.Warning().find("Premature EO") != std::string::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// The channel

tmsize_t ChannelSource::Read(void *data, tmsize_t size)
{
    tmsize_t done = 0;
    while (done < size) {
        const int piece = static_cast<int>(std::min<tmsize_t>(size - done, INT_MAX));
        char *into = static_cast<char *>(data) + done;
        const int got = direct_ ? Tcl_ReadRaw(chan_, into, piece) : Tcl_Read(chan_, into, piece);
        if (got < 0) {
            position_ = -1;
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += got;
    }
    if (position_ >= 0) {
        position_ += done;
    }
    return done;
}

// libtiff seeks before every strip and tile, mostly to where it already is.
// Tcl drops its input buffer on every seek, so a seek to the current place
// is left out: strips stored one after the other stream through Tcl's
// buffer.
toff_t ChannelSource::Seek(toff_t offset, int whence)
{
    if (offset > static_cast<toff_t>(LLONG_MAX)) {
        return static_cast<toff_t>(-1);
    }
    const auto target = static_cast<Tcl_WideInt>(offset);
    if (whence == SEEK_SET && target == position_) {
        return offset;
    }
    position_ = Tcl_Seek(chan_, target, whence);
    return position_ < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(position_);
}

// The file's length, found once; the channel is left where it was.
toff_t ChannelSource::Size()
{
    if (size_ < 0) {
        const Tcl_WideInt here = Tcl_Tell(chan_);
        const std::int64_t rest = here < 0 ? -1 : toolkit::ChannelLength(chan_);
        position_ = rest < 0 ? -1 : here;
        size_ = rest < 0 ? 0 : here + rest;
    }
    return static_cast<toff_t>(size_);
}

// Gathers one row of `width` pixels, starting `at` bytes into each plane's
// buffer, from separate sample planes into interleaved samples of `bytes`
// bytes each.
void InterleaveBytes(std::span<const unsigned char *const> planes, std::uint32_t width,
                     unsigned bytes, unsigned char *out)
{
    for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t offset = std::size_t{x} * bytes;
        for (const unsigned char *plane : planes) {
            std::memcpy(out, plane + offset, bytes);
            out += bytes;
        }
    }
}

int Report(Tcl_Interp *interp, const Refusal &refusal)
{
    if (refusal.posixError != 0) {
        return toolkit::FailPosix(interp, refusal.posixError, refusal.message);
    }
    if (*refusal.detail == '\0') {
        return toolkit::Fail(interp, {"TIFF", refusal.kind}, refusal.message);
    }
    return toolkit::Fail(interp, {"TIFF", refusal.kind, refusal.detail}, refusal.message);
}

// ---------------------------------------------------------------------------
// The page and its header

Page::Page(Tcl_Channel chan, const char *fileName)
    : chan_(chan), fileName_(fileName), source_(chan), messages_(fileName)
{}

Page::~Page() = default;

Refusal Page::Refuse(const char *detail, const std::string &reason) const
{
    return Refusal{"READ", detail,
                   "error reading TIFF image file " + Quoted(fileName_) + ": " + reason};
}

Refusal Page::RefuseImage(const char *detail, const std::string &what) const
{
    return Refuse(detail, "the image " + what);
}

bool Page::DataRanOut() const
{
    return RanOutOfData(messages_);
}

Refusal Page::DecodeFailure(const char *before) const
{
    if (messages_.HasError()) {
        return Refuse("DECODE", messages_.Error());
    }
    if (DataRanOut()) {
        return Refuse("DECODE", messages_.Warning());
    }
    const int error = Tcl_GetErrno() != 0 ? Tcl_GetErrno() : EIO;
    return Refusal{"READ", "", std::string(before) + fileName_ + "\": ", error};
}

void Page::ClearMessages()
{
    messages_.Clear();
}

std::optional<Refusal> Page::Open(int index, Destination destination)
{
    unsigned char mark[2];
    if (Tcl_Seek(chan_, 0, SEEK_SET) < 0 ||
        Tcl_Read(chan_, reinterpret_cast<char *>(mark), 2) != 2 ||
        !((mark[0] == 'M' && mark[1] == 'M') || (mark[0] == 'I' && mark[1] == 'I'))) {
        return Refuse("SIGNATURE", "not a TIFF file: no byte-order mark");
    }
    TIFFSetWarningHandler(nullptr);
    if (Tcl_Seek(chan_, 0, SEEK_SET) < 0) {
        return DecodeFailure("error reading TIFF image file \"");
    }
    tif_ = tiffhandle::Open(fileName_, "r", source_, messages_);
    if (!tif_) {
        if (messages_.HasError()) {
            return Refuse("HEADER", messages_.Error());
        }
        return Refuse("HEADER", "couldn't read the TIFF header");
    }
    if (index != 0 && !SelectPage(index)) {
        const auto pages = static_cast<tdir_t>(CountPages());
        if (static_cast<tdir_t>(index) < pages && messages_.HasError()) {
            return Refuse("HEADER", messages_.Error());
        }
        return Refuse("PAGE", "there is no page " + std::to_string(index) + ": the file has " +
                                  std::to_string(pages) + (pages == 1 ? " page" : " pages"));
    }
    return CheckFields(destination);
}

bool Page::SelectPage(int index)
{
    ChannelSource::Direct direct(source_);
    return TIFFSetDirectory(tif_.get(), static_cast<tdir_t>(index)) != 0;
}

std::optional<Refusal> Page::FetchColormap()
{
    std::uint16_t *red = nullptr;
    std::uint16_t *green = nullptr;
    std::uint16_t *blue = nullptr;
    if (!TIFFGetField(tif_.get(), TIFFTAG_COLORMAP, &red, &green, &blue)) {
        return Refuse("FIELD", "the palette image has no Colormap field");
    }
    const std::size_t n = std::size_t{1} << layout_.bits;
    layout_.red.assign(red, red + n);
    layout_.green.assign(green, green + n);
    layout_.blue.assign(blue, blue + n);
    return std::nullopt;
}

// The photo promotes 1, 2, 4, 8 and 16-bit unsigned samples; it refuses
// what the promotion would misread.
std::optional<Refusal> Page::CheckPhotoSamples()
{
    const unsigned bits = layout_.bits;
    const bool wholeBytes = bits == 8 || (bits == 16 && layout_.photometric != PHOTOMETRIC_PALETTE);
    if (!(bits == 1 || bits == 2 || bits == 4 || wholeBytes)) {
        return RefuseImage("UNSUPPORTED", "has " + std::to_string(bits) +
                                              " bits per sample: only 1, 2, 4 and 8, and 16 for "
                                              "grey and RGB, can be read");
    }
    if (layout_.sampleFormat != SAMPLEFORMAT_UINT && layout_.sampleFormat != SAMPLEFORMAT_VOID) {
        return RefuseImage("UNSUPPORTED",
                           "has signed or floating-point samples, which cannot be read");
    }
    if (layout_.photometric == PHOTOMETRIC_RGB && layout_.spp < 3) {
        return RefuseImage("UNSUPPORTED", "is RGB with fewer than three samples per pixel");
    }
    if (layout_.planesNeeded > 1 && bits < 8) {
        return RefuseImage("UNSUPPORTED",
                           "has RGB in separate planes of fewer than 8 bits, which cannot be read");
    }
    return std::nullopt;
}

// Typed images take every integer width from 1 to 32 bits, signed or not,
// and 16-, 32- and 64-bit floats.
std::optional<Refusal> Page::CheckTypedSamples()
{
    const unsigned bits = layout_.bits;
    const unsigned format = layout_.sampleFormat;
    const bool integer =
        format == SAMPLEFORMAT_UINT || format == SAMPLEFORMAT_VOID || format == SAMPLEFORMAT_INT;
    const bool ok = integer
                        ? (bits >= 1 && bits <= 32)
                        : format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 32 || bits == 64);
    if (!ok) {
        return RefuseImage("UNSUPPORTED", "has " + std::to_string(bits) +
                                              "-bit samples of sample format " +
                                              std::to_string(format) + ", which cannot be read");
    }
    if (layout_.photometric == PHOTOMETRIC_PALETTE &&
        (bits > 16 || format == SAMPLEFORMAT_IEEEFP)) {
        return RefuseImage("UNSUPPORTED", "is a palette image with " + std::to_string(bits) +
                                              "-bit indices, which cannot be read");
    }
    if (layout_.photometric == PHOTOMETRIC_RGB && layout_.spp < 3) {
        return RefuseImage("UNSUPPORTED", "is RGB with fewer than three samples per pixel");
    }
    if (layout_.spp > base::TypedImage::MAX_CHANNELS) {
        return RefuseImage("UNSUPPORTED",
                           "has " + std::to_string(layout_.spp) + " samples per pixel: at most " +
                               std::to_string(base::TypedImage::MAX_CHANNELS) + " can be read");
    }
    return std::nullopt;
}

// Sizes of the buffers a read needs, all header claims.
std::optional<Refusal> Page::CheckBuffers()
{
    TIFF *tif = tif_.get();
    if (!TIFFIsTiled(tif)) {
        const bool whole = layout_.Separate() || layout_.path == Path::Rgba;
        const tmsize_t size = whole ? TIFFStripSize(tif) : TIFFScanlineSize(tif);
        if (size <= 0 || size > tiffhandle::MAX_ALLOC) {
            return RefuseImage("SIZE", "has rows too large to read");
        }
        return std::nullopt;
    }
    const std::uint32_t tileWidth = layout_.tileWidth;
    const std::uint32_t tileLength = layout_.tileLength;
    const tmsize_t tileSize = TIFFTileSize(tif);
    if (tileWidth == 0 || tileLength == 0 || tileSize <= 0 || TIFFTileRowSize(tif) <= 0 ||
        tileWidth > MAX_WIDTH || tileSize > tiffhandle::MAX_ALLOC ||
        std::int64_t{tileWidth} * tileLength * 4 > tiffhandle::MAX_ALLOC) {
        return RefuseImage("SIZE", "has tiles too large to read");
    }
    return std::nullopt;
}

std::optional<Refusal> Page::CheckFields(Destination destination)
{
    TIFF *tif = tif_.get();
    layout_ = Layout{};
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &layout_.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &layout_.height);
    if (layout_.width == 0 || layout_.height == 0) {
        return RefuseImage("SIZE", "has dimension(s) <= 0");
    }
    if (layout_.width > MAX_WIDTH || layout_.height > INT_MAX) {
        return RefuseImage("SIZE", "is too large to read");
    }
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &layout_.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &layout_.spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &layout_.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &layout_.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &layout_.sampleFormat);
    if (layout_.spp == 0) {
        layout_.spp = 1;
    }
    // A one-sample image without the field is grey, min-is-black, as
    // libtiff's own tools and tifffile read it; with more samples nothing
    // says what they are.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &layout_.photometric)) {
        if (layout_.spp != 1) {
            return RefuseImage("FIELD", "has " + std::to_string(layout_.spp) +
                                            " samples per pixel and no Photometric field");
        }
        layout_.photometric = PHOTOMETRIC_MINISBLACK;
    }
    std::uint32_t rowsPerStrip = layout_.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    layout_.rowsPerStrip =
        rowsPerStrip == 0 ? layout_.height : std::min(rowsPerStrip, layout_.height);
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &layout_.tileWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &layout_.tileLength);
    }
    const bool photo = destination == Destination::Photo;
    const bool stored = destination == Destination::Stored;

    switch (layout_.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_PALETTE:
        break;
    case PHOTOMETRIC_SEPARATED:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
        // Ink values and L*a*b* samples lie in the strips as they are.
        if (stored) {
            break;
        }
        [[fallthrough]];
    case PHOTOMETRIC_YCBCR:
        // libtiff's JPEG codec converts to RGB itself, faster than the RGBA
        // interface would.
        if (!stored && layout_.compression == COMPRESSION_JPEG && !layout_.Separate() &&
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) {
            layout_.photometric = PHOTOMETRIC_RGB;
            break;
        }
        [[fallthrough]];
    default: {
        if (stored) {
            // Subsampled, or coded (LogLuv): no samples to keep as they are.
            return Refuse("UNSUPPORTED", "the samples of photometric interpretation " +
                                             std::to_string(layout_.photometric) +
                                             " can only be read converted");
        }
        char reason[1024] = "";
        if (!TIFFRGBAImageOK(tif, reason)) {
            return Refuse("UNSUPPORTED", "photometric interpretation " +
                                             std::to_string(layout_.photometric) +
                                             " is not supported");
        }
        layout_.path = Path::Rgba;
        layout_.planesNeeded = layout_.Separate() ? layout_.spp : 1;
        return CheckBuffers();
    }
    }

    if (layout_.Separate()) {
        if (!photo) {
            layout_.planesNeeded = layout_.spp;
        } else {
            layout_.planesNeeded = layout_.photometric == PHOTOMETRIC_RGB ? 3 : 1;
        }
    }
    if (auto refused = photo ? CheckPhotoSamples() : CheckTypedSamples()) {
        return refused;
    }
    if (layout_.photometric == PHOTOMETRIC_PALETTE && !stored) {
        layout_.viaColormap = true;
        if (auto refused = FetchColormap()) {
            return refused;
        }
    }
    return CheckBuffers();
}

int Page::CountPages()
{
    ChannelSource::Direct direct(source_);
    return static_cast<int>(TIFFNumberOfDirectories(tif_.get()));
}

PageInfo Page::Info() const
{
    PageInfo info;
    TIFF *tif = tif_.get();
    info.width = layout_.width;
    info.height = layout_.height;
    info.bitsPerSample = layout_.bits;
    info.samplesPerPixel = layout_.spp;
    info.sampleFormat = layout_.sampleFormat;
    info.photometric = layout_.photometric;
    info.compression = layout_.compression;
    info.tiled = TIFFIsTiled(tif) != 0;
    info.planar = layout_.Separate();
    info.rgba = layout_.path == Path::Rgba;
    if (info.rgba) {
        info.channels = 4;
        info.type = base::SampleType::U8;
        return info;
    }
    const bool isSigned = layout_.sampleFormat == SAMPLEFORMAT_INT;
    const unsigned bits = layout_.bits;
    if (layout_.viaColormap) {
        info.channels = 3;
        const auto large = [](std::uint16_t v) { return v >= 256; };
        const bool wide = std::any_of(layout_.red.begin(), layout_.red.end(), large) ||
                          std::any_of(layout_.green.begin(), layout_.green.end(), large) ||
                          std::any_of(layout_.blue.begin(), layout_.blue.end(), large);
        info.type = wide ? base::SampleType::U16 : base::SampleType::U8;
        return info;
    }
    info.channels = layout_.spp;
    if (layout_.sampleFormat == SAMPLEFORMAT_IEEEFP) {
        info.type = bits == 64 ? base::SampleType::F64 : base::SampleType::F32;
    } else if (bits <= 8) {
        info.type = isSigned ? base::SampleType::I8 : base::SampleType::U8;
    } else if (bits <= 16) {
        info.type = isSigned ? base::SampleType::I16 : base::SampleType::U16;
    } else {
        info.type = isSigned ? base::SampleType::I32 : base::SampleType::U32;
    }
    return info;
}

// ---------------------------------------------------------------------------
// Stored data

// One strip or tile the region needs: its stored bytes must start inside the
// file, and there must be enough of them for the `decoded` bytes it claims,
// as far as its compression bounds that.
std::optional<Refusal> Page::CheckStrile(std::uint32_t strile, const char *kind,
                                         std::uint64_t decoded)
{
    TIFF *tif = tif_.get();
    const std::uint64_t fileSize = source_.Size();
    const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
    const std::uint64_t count = TIFFGetStrileByteCount(tif, strile);
    const std::string name = std::string(kind) + " " + std::to_string(strile);
    if (count == 0) {
        return Refuse("TRUNCATED", name + " has no data");
    }
    if (offset >= fileSize) {
        return Refuse("TRUNCATED", name + " lies beyond the end of the file");
    }
    const std::uint64_t stored = std::min(count, fileSize - offset);
    const std::int64_t expansion = MaxExpansion(layout_.compression);
    if (expansion > 0 &&
        stored < (decoded + expansion - 1) / static_cast<std::uint64_t>(expansion)) {
        return Refuse("TRUNCATED", name + " holds " + std::to_string(stored) +
                                       " bytes, too few for the " + std::to_string(decoded) +
                                       " bytes of samples it claims");
    }
    return std::nullopt;
}

std::optional<Refusal> Page::CheckRegion(const Region &region, bool wholeBytes)
{
    TIFF *tif = tif_.get();
    const unsigned planes = layout_.planesNeeded;
    const std::int64_t bottom = std::int64_t{region.y} + region.height;
    const std::int64_t right = std::int64_t{region.x} + region.width;
    const std::uint64_t fileSize = source_.Size();
    const std::int64_t expansion = MaxExpansion(layout_.compression);
    std::uint64_t storedSum = 0;
    std::uint64_t decodedSum = 0;
    std::uint64_t striles = 0;
    // Each strile the region needs, with the bytes it decodes to.
    auto visit = [&](std::uint32_t strile, const char *kind,
                     std::uint64_t decoded) -> std::optional<Refusal> {
        if (!wholeBytes) {
            return CheckStrile(strile, kind, decoded);
        }
        const std::uint64_t offset = TIFFGetStrileOffset(tif, strile);
        const std::uint64_t count = TIFFGetStrileByteCount(tif, strile);
        if (offset < fileSize) {
            storedSum += std::min(count, fileSize - offset);
        }
        decodedSum += decoded;
        ++striles;
        return std::nullopt;
    };
    if (TIFFIsTiled(tif)) {
        const std::uint32_t tileWidth = layout_.tileWidth;
        const std::uint32_t tileLength = layout_.tileLength;
        const auto decoded = static_cast<std::uint64_t>(TIFFTileSize64(tif));
        for (std::int64_t y = region.y - region.y % tileLength; y < bottom; y += tileLength) {
            for (std::int64_t x = region.x - region.x % tileWidth; x < right; x += tileWidth) {
                for (unsigned p = 0; p < planes; ++p) {
                    const std::uint32_t tile = TIFFComputeTile(tif, static_cast<std::uint32_t>(x),
                                                               static_cast<std::uint32_t>(y), 0,
                                                               static_cast<std::uint16_t>(p));
                    if (auto refused = visit(tile, "tile", decoded)) {
                        return refused;
                    }
                }
            }
        }
    } else {
        const std::uint32_t rowsPerStrip = layout_.rowsPerStrip;
        for (std::int64_t y = region.y - region.y % rowsPerStrip; y < bottom; y += rowsPerStrip) {
            const auto rows = static_cast<std::uint32_t>(
                std::min<std::int64_t>(rowsPerStrip, std::int64_t{layout_.height} - y));
            const std::uint64_t decoded = TIFFVStripSize64(tif, rows);
            for (unsigned p = 0; p < planes; ++p) {
                const std::uint32_t strip = TIFFComputeStrip(tif, static_cast<std::uint32_t>(y),
                                                             static_cast<std::uint16_t>(p));
                if (auto refused = visit(strip, "strip", decoded)) {
                    return refused;
                }
            }
        }
    }
    // Any compression needs at least a byte for each strip or tile.
    const std::uint64_t needed =
        expansion > 0 ? (decodedSum + expansion - 1) / static_cast<std::uint64_t>(expansion)
                      : striles;
    if (wholeBytes && storedSum < needed) {
        return Refuse("TRUNCATED", "the file holds " + std::to_string(storedSum) +
                                       " bytes of image data, too few for the " +
                                       std::to_string(decodedSum) + " bytes of samples it claims");
    }
    if (expansion == 0) {
        return ProbeFirst(region);
    }
    return std::nullopt;
}

// A compression that no length bounds (JPEG, ZSTD, LZMA, CCITT, PixarLog,
// ...) can claim any size in a few bytes; whether its data holds up is only
// known by decoding it. The first strip or tile the region needs (at most
// PROBE_BYTES of it) is decoded through a second handle, so that the
// reading handle's codec state stays at the start.
std::optional<Refusal> Page::ProbeFirst(const Region &region)
{
    TIFF *tif = tif_.get();
    const tdir_t directory = TIFFCurrentDirectory(tif);
    ChannelSource source(chan_);
    tiffhandle::Messages messages(fileName_);
    if (Tcl_Seek(chan_, 0, SEEK_SET) < 0) {
        return DecodeFailure("error reading TIFF image file \"");
    }
    tiffhandle::Handle probe = tiffhandle::Open(fileName_, "r", source, messages);
    source_.Seek(0, SEEK_CUR);  // the reading handle's idea of the position is void
    Refusal failure = Refuse("DECODE", "the first strip or tile cannot be decoded");
    if (!probe || (directory != 0 && !TIFFSetDirectory(probe.get(), directory))) {
        if (messages.HasError()) {
            failure.message =
                "error reading TIFF image file " + Quoted(fileName_) + ": " + messages.Error();
        }
        return failure;
    }
    if (layout_.photometric == PHOTOMETRIC_RGB && layout_.compression == COMPRESSION_JPEG) {
        std::uint16_t stored = 0;
        TIFFGetField(probe.get(), TIFFTAG_PHOTOMETRIC, &stored);
        if (stored == PHOTOMETRIC_YCBCR) {
            TIFFSetField(probe.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        }
    }
    const bool tiled = TIFFIsTiled(probe.get()) != 0;
    Tcl_SetErrno(0);
    tmsize_t got = -1;
    if (!tiled && !layout_.Separate() && layout_.path == Path::Native) {
        // Row by row, as the read goes on: libtiff's JPEG codec fills a
        // whole strip past the end of a smaller JPEG stream, but refuses
        // the row after it.
        const tmsize_t rowSize = TIFFScanlineSize(probe.get());
        const std::uint32_t top = static_cast<std::uint32_t>(region.y) -
                                  static_cast<std::uint32_t>(region.y) % layout_.rowsPerStrip;
        const std::uint32_t end = std::min<std::uint32_t>(
            top + layout_.rowsPerStrip,
            top + static_cast<std::uint32_t>(std::max<tmsize_t>(PROBE_BYTES / rowSize, 1)));
        Bytes row(static_cast<std::size_t>(rowSize));
        got = 0;
        for (std::uint32_t r = top; r < std::min(end, layout_.height) && got >= 0; ++r) {
            const bool read = TIFFReadScanline(probe.get(), row.data(), r, 0) >= 0;
            got = read && !RanOutOfData(messages) ? got + rowSize : -1;
        }
    } else {
        const std::uint32_t first =
            tiled ? TIFFComputeTile(probe.get(), static_cast<std::uint32_t>(region.x),
                                    static_cast<std::uint32_t>(region.y), 0, 0)
                  : TIFFComputeStrip(probe.get(), static_cast<std::uint32_t>(region.y), 0);
        const tmsize_t full = tiled ? TIFFTileSize(probe.get()) : TIFFStripSize(probe.get());
        const tmsize_t size = std::min<tmsize_t>(full, PROBE_BYTES);
        // Left uninitialised: a bomb's few bytes touch only the pages they
        // decode to.
        const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(
            static_cast<std::size_t>(std::max<tmsize_t>(size, 1)));
        got = tiled ? TIFFReadEncodedTile(probe.get(), first, buffer.get(), size)
                    : TIFFReadEncodedStrip(probe.get(), first, buffer.get(), size);
    }
    source_.Seek(0, SEEK_CUR);
    if (got < 0) {
        if (messages.HasError()) {
            failure.message =
                "error reading TIFF image file " + Quoted(fileName_) + ": " + messages.Error();
        }
        return failure;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Rows of native pages

namespace {

// Stores the first `bits` bits of `src` (a tile row, which starts on a byte)
// at bit `at` of `dst`, most significant bit first, keeping the bits of dst
// before `at`. The bits after them up to the next byte boundary are
// overwritten (with the tile row's padding): rows are assembled left to
// right, and dst needs a byte to spare after the last bit.
void AppendBits(const unsigned char *src, std::size_t bits, unsigned char *dst, std::size_t at)
{
    unsigned char *out = dst + at / 8;
    const unsigned shift = static_cast<unsigned>(at % 8);
    const std::size_t bytes = (bits + 7) / 8;
    if (shift == 0) {
        std::memcpy(out, src, bytes);
        return;
    }
    const unsigned kept = 0xFFu << (8 - shift);
    out[0] = static_cast<unsigned char>((out[0] & kept) | (src[0] >> shift));
    for (std::size_t i = 1; i < bytes; ++i) {
        out[i] = static_cast<unsigned char>((src[i - 1] << (8 - shift)) | (src[i] >> shift));
    }
    out[bytes] = static_cast<unsigned char>(src[bytes - 1] << (8 - shift));
}

}  // namespace

struct RowReader::Impl {
    Page &page;
    TIFF *tif;
    const Layout &layout;
    Region region;
    unsigned planes;
    // Strips
    bool scanlines = false;  // contiguous strips too large to hold: a row at a time
    bool randomAccess = false;
    std::vector<Bytes> strip;  // [plane]
    std::vector<std::uint32_t> current;
    std::size_t rowBytes = 0;  // of one plane's row
    std::uint32_t next = 0;    // next row the scanline reader gives
    // Tiles
    std::uint32_t firstColumn = 0;
    std::uint32_t columns = 0;
    std::size_t tileRowBytes = 0;
    // The bits of samples in a tile row: fewer than tileRowBytes holds
    // where packed samples end inside a byte.
    std::size_t tileRowBits = 0;
    std::int64_t bandTop = -1;
    // [column][plane], left uninitialised: libtiff fills a tile before
    // anything reads it, so a large one costs no pass over memory first.
    std::vector<std::vector<std::unique_ptr<unsigned char[]>>> tiles;
    std::vector<Bytes> assembled;  // [plane]: one row across the tiles

    Impl(Page &p, const Region &r)
        : page(p), tif(p.Tiff()), layout(p.Shape()), region(r), planes(p.Shape().planesNeeded)
    {}

    bool StripRow(std::uint32_t row, std::span<const unsigned char *> out)
    {
        if (scanlines) {
            if (!randomAccess && row != next) {
                std::uint32_t from = row - row % layout.rowsPerStrip;
                if (next > from && next < row) {
                    from = next;
                }
                for (std::uint32_t r = from; r < row; ++r) {
                    if (TIFFReadScanline(tif, strip[0].data(), r, 0) < 0) {
                        return false;
                    }
                }
            }
            if (TIFFReadScanline(tif, strip[0].data(), row, 0) < 0) {
                return false;
            }
            next = row + 1;
            out[0] = strip[0].data();
            return true;
        }
        const std::size_t within = static_cast<std::size_t>(row % layout.rowsPerStrip) * rowBytes;
        for (unsigned p = 0; p < planes; ++p) {
            const std::uint32_t s = TIFFComputeStrip(tif, row, static_cast<std::uint16_t>(p));
            if (s != current[p]) {
                current[p] = UINT32_MAX;
                const tmsize_t got = TIFFReadEncodedStrip(tif, s, strip[p].data(),
                                                          static_cast<tmsize_t>(strip[p].size()));
                if (got < 0 || static_cast<std::size_t>(got) < within + rowBytes) {
                    return false;
                }
                current[p] = s;
            }
            out[p] = strip[p].data() + within;
        }
        return true;
    }

    bool LoadBand(std::int64_t top)
    {
        bandTop = -1;
        for (std::uint32_t c = 0; c < columns; ++c) {
            const std::uint32_t x = firstColumn + c * layout.tileWidth;
            for (unsigned p = 0; p < planes; ++p) {
                if (TIFFReadTile(tif, tiles[c][p].get(), x, static_cast<std::uint32_t>(top), 0,
                                 static_cast<std::uint16_t>(p)) < 0) {
                    return false;
                }
            }
        }
        bandTop = top;
        return true;
    }

    bool TileRow(std::uint32_t row, std::span<const unsigned char *> out)
    {
        const std::int64_t top = row - row % layout.tileLength;
        if (top != bandTop && !LoadBand(top)) {
            return false;
        }
        const std::size_t at = static_cast<std::size_t>(row - top) * tileRowBytes;
        for (unsigned p = 0; p < planes; ++p) {
            if (columns == 1) {
                out[p] = tiles[0][p].get() + at;
                continue;
            }
            unsigned char *dst = assembled[p].data();
            if (tileRowBits % 8 == 0) {
                for (std::uint32_t c = 0; c < columns; ++c, dst += tileRowBytes) {
                    std::memcpy(dst, tiles[c][p].get() + at, tileRowBytes);
                }
            } else {
                for (std::uint32_t c = 0; c < columns; ++c) {
                    AppendBits(tiles[c][p].get() + at, tileRowBits, dst, c * tileRowBits);
                }
            }
            out[p] = assembled[p].data();
        }
        return true;
    }
};

RowReader::RowReader(Page &page, const Region &region) : impl_(std::make_unique<Impl>(page, region))
{
    Impl &s = *impl_;
    TIFF *tif = s.tif;
    if (TIFFIsTiled(tif)) {
        const std::uint32_t tileWidth = s.layout.tileWidth;
        s.firstColumn =
            static_cast<std::uint32_t>(region.x) - static_cast<std::uint32_t>(region.x) % tileWidth;
        const std::int64_t right = std::int64_t{region.x} + region.width;
        s.columns = static_cast<std::uint32_t>((right - s.firstColumn + tileWidth - 1) / tileWidth);
        s.tileRowBytes = static_cast<std::size_t>(TIFFTileRowSize(tif));
        const unsigned samples = s.layout.Separate() ? 1 : s.layout.spp;
        s.tileRowBits = std::size_t{tileWidth} * samples * s.layout.bits;
        const auto tileSize = static_cast<std::size_t>(TIFFTileSize(tif));
        s.tiles.resize(s.columns);
        for (auto &column : s.tiles) {
            for (unsigned p = 0; p < s.planes; ++p) {
                column.push_back(std::make_unique_for_overwrite<unsigned char[]>(tileSize));
            }
        }
        if (s.columns > 1) {
            // One spare byte: AppendBits stores a partial byte past the bits.
            s.assembled.assign(s.planes, Bytes(s.tileRowBytes * s.columns + 1));
        }
        return;
    }
    const tmsize_t stripSize = TIFFStripSize(tif);
    s.rowBytes = static_cast<std::size_t>(TIFFScanlineSize(tif));
    s.scanlines = !s.layout.Separate();
    s.randomAccess = s.layout.compression == COMPRESSION_NONE;
    const std::size_t size =
        s.scanlines ? s.rowBytes : static_cast<std::size_t>(std::max<tmsize_t>(stripSize, 1));
    s.strip.assign(s.planes, Bytes(size));
    s.current.assign(s.planes, UINT32_MAX);
}

RowReader::~RowReader() = default;

bool RowReader::Row(std::uint32_t row, std::span<const unsigned char *> planes)
{
    Tcl_SetErrno(0);
    const bool read =
        impl_->tiles.empty() ? impl_->StripRow(row, planes) : impl_->TileRow(row, planes);
    return read && !impl_->page.DataRanOut();
}

std::uint32_t RowReader::FirstColumn() const
{
    return impl_->firstColumn;
}

Refusal RowReader::Failure() const
{
    return impl_->page.DecodeFailure("error reading TIFF image file \"");
}

// ---------------------------------------------------------------------------
// Rows through libtiff's RGBA interface

struct RgbaReader::Impl {
    Page &page;
    Region region;
    TIFFRGBAImage image;
    bool begun = false;
    std::uint32_t rows = 0;  // rows per band
    std::int64_t top = -1;
    std::vector<std::uint32_t> raster;

    Impl(Page &p, const Region &r) : page(p), region(r) { std::memset(&image, 0, sizeof image); }
    ~Impl()
    {
        if (begun) {
            TIFFRGBAImageEnd(&image);
        }
    }
};

RgbaReader::RgbaReader(Page &page, const Region &region)
    : impl_(std::make_unique<Impl>(page, region))
{}

RgbaReader::~RgbaReader() = default;

// The band: the region's columns of one strip or row of tiles, fewer rows
// where those would pass MAX_BAND_BYTES. Rows come in stored order (the
// decoder is asked for the file's own orientation, so nothing is flipped).
std::optional<Refusal> RgbaReader::Begin()
{
    Impl &s = *impl_;
    TIFF *tif = s.page.Tiff();
    char reason[1024] = "";
    if (!TIFFRGBAImageBegin(&s.image, tif, 1, reason)) {
        Refusal refused = s.page.DecodeFailure("error reading TIFF image file \"");
        if (refused.posixError != 0) {
            refused = Refusal{"READ", "UNSUPPORTED",
                              "error reading TIFF image file \"" + std::string(s.page.FileName()) +
                                  "\": " + reason};
        }
        return refused;
    }
    s.begun = true;
    s.image.req_orientation = s.image.orientation;
    const Layout &layout = s.page.Shape();
    const std::uint32_t bandRows = TIFFIsTiled(tif) ? layout.tileLength : layout.rowsPerStrip;
    const std::int64_t rowBytes = std::int64_t{s.region.width} * 4;
    s.rows = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        std::min<std::int64_t>(bandRows, MAX_BAND_BYTES / rowBytes), 1, layout.height));
    s.raster.resize(std::size_t{s.rows} * static_cast<std::size_t>(s.region.width));
    return std::nullopt;
}

const std::uint32_t *RgbaReader::Row(std::uint32_t row)
{
    Impl &s = *impl_;
    const std::int64_t top = row - row % s.rows;
    if (top != s.top) {
        s.top = -1;
        s.image.row_offset = static_cast<int>(top);
        s.image.col_offset = s.region.x;
        const auto rowsHere = static_cast<std::uint32_t>(
            std::min<std::int64_t>(s.rows, std::int64_t{s.page.Shape().height} - top));
        Tcl_SetErrno(0);
        if (!TIFFRGBAImageGet(&s.image, s.raster.data(), static_cast<std::uint32_t>(s.region.width),
                              rowsHere)) {
            return nullptr;
        }
        s.top = top;
    }
    return s.raster.data() + static_cast<std::size_t>(row - top) * s.region.width;
}

Refusal RgbaReader::Failure() const
{
    return impl_->page.DecodeFailure("error reading TIFF image file \"");
}

}  // namespace tiffdecode
