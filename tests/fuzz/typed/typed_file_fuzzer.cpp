// libFuzzer target: typed images read from raw and SGI files. The input's
// first bytes describe a raw layout, and the rest is the raw file; the whole
// input is also read as an SGI file. A small memory limit makes claims of
// huge images refused rather than allocated. A raw read that succeeds must
// hold exactly the file's samples, in host order.
//
// Layout bytes: 0 sample type (bits 0-2), big-endian (bit 3), an offset
// near 2^64 (bit 4), a width near 2^31 (bit 5), the height and file length
// fitted to the bytes (bit 6, so that most inputs read); 1-2 width and 3-4
// height (signed, little-endian); 5 channels; 6 offset.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>
#include <string>

#include <unistd.h>

#include "typedImage.h"

extern "C" Tcl_Interp *FuzzBootTcl(void);

namespace {

constexpr std::size_t LAYOUT_BYTES = 7;

Tcl_Interp *Interp()
{
    static Tcl_Interp *interp = [] {
        Tcl_Interp *i = FuzzBootTcl();
        base::SetTypedImageMemoryLimit(std::uint64_t{4} << 20);
        return i;
    }();
    return interp;
}

// A file of the fuzzer's own holding `size` bytes, as a Tcl path.
class TempFile {
public:
    explicit TempFile(const char *tag)
    {
        const char *dir = std::getenv("TMPDIR");
        path_ = std::string(dir ? dir : "/tmp") + "/fuzz-" + tag + "-" + std::to_string(getpid());
        obj_ = Tcl_NewStringObj(path_.c_str(), -1);
        Tcl_IncrRefCount(obj_);
    }
    ~TempFile() { Tcl_DecrRefCount(obj_); }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    Tcl_Obj *Write(const unsigned char *data, std::size_t size)
    {
        FILE *f = std::fopen(path_.c_str(), "wb");
        if (f == nullptr) {
            return nullptr;
        }
        const bool written = std::fwrite(data, 1, size, f) == size;
        return std::fclose(f) == 0 && written ? obj_ : nullptr;
    }

private:
    std::string path_;
    Tcl_Obj *obj_;
};

typedimage::RawLayout LayoutOf(const unsigned char *b)
{
    typedimage::RawLayout layout;
    layout.type = static_cast<base::SampleType>(b[0] & 7);
    layout.bigEndian = (b[0] & 8) != 0;
    layout.width = static_cast<std::int16_t>(b[1] | b[2] << 8);
    layout.height = static_cast<std::int16_t>(b[3] | b[4] << 8);
    layout.channels = b[5];
    layout.offset = b[6];
    if ((b[0] & 16) != 0) {
        layout.offset = std::numeric_limits<std::uint64_t>::max() - b[6];
    }
    if ((b[0] & 32) != 0) {
        layout.width = std::numeric_limits<int>::max() - (b[1] | b[2] << 8);
    }
    return layout;
}

// Bit 6: the height becomes the whole rows the file holds after the offset,
// and the file is cut after them.
void FitHeight(typedimage::RawLayout &layout, std::size_t *length)
{
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(std::max(layout.width, 0)) *
                                   static_cast<unsigned>(layout.channels) *
                                   base::SampleBytes(layout.type);
    if (rowBytes == 0 || layout.offset > *length) {
        return;
    }
    layout.height = static_cast<int>((*length - layout.offset) / rowBytes);
    *length = layout.offset + layout.height * rowBytes;
}

// The samples of a raw read must be the file's, sample by sample, each
// turned to host order.
void CheckRaw(const base::TypedImage &image, const typedimage::RawLayout &layout,
              const unsigned char *file, std::size_t size)
{
    const std::size_t sampleBytes = base::SampleBytes(layout.type);
    const bool swap = layout.bigEndian != (std::endian::native == std::endian::big);
    const unsigned char *from = file + layout.offset;
    std::size_t total = 0;
    for (int y = 0; y < image.Height(); ++y) {
        const std::span<const std::byte> row = image.RowBytesAt(y);
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::size_t within = i % sampleBytes;
            const std::size_t source = i - within + (swap ? sampleBytes - 1 - within : within);
            if (std::to_integer<unsigned char>(row[i]) != from[source]) {
                std::fprintf(stderr, "raw read: row %d byte %zu differs from the file\n", y, i);
                std::abort();
            }
        }
        from += row.size();
        total += row.size();
    }
    if (layout.offset + total != size) {
        std::fprintf(stderr, "raw read: %zu sample bytes from a file of %zu\n", total, size);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    Tcl_Interp *interp = Interp();
    static TempFile rawFile("typed-raw"), sgiFile("typed-sgi");
    if (size >= LAYOUT_BYTES) {
        typedimage::RawLayout layout = LayoutOf(data);
        const unsigned char *samples = data + LAYOUT_BYTES;
        std::size_t length = size - LAYOUT_BYTES;
        if ((data[0] & 64) != 0) {
            FitHeight(layout, &length);
        }
        typedimage::ImagePtr image;
        if (Tcl_Obj *file = rawFile.Write(samples, length);
            file != nullptr && typedimage::ReadRaw(interp, file, layout, &image) == TCL_OK) {
            CheckRaw(*image, layout, samples, length);
        }
        Tcl_ResetResult(interp);
    }
    typedimage::ImagePtr image;
    if (Tcl_Obj *file = sgiFile.Write(data, size); file != nullptr) {
        (void)typedimage::ReadSgi(interp, file, &image);
    }
    Tcl_ResetResult(interp);
    return 0;
}
