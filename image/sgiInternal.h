// Helpers shared by the modules of the SGI image library and hidden from its
// callers.
#ifndef SGIINTERNAL_H
#define SGIINTERNAL_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "sgiimage.h"

#define SGI_HIDDEN __attribute__((visibility("hidden")))

namespace sgi {

constexpr bool HOST_IS_LITTLE_ENDIAN = std::endian::native == std::endian::little;

constexpr std::uint32_t HEADER_RECORD_BYTES = 152;  // read and written as one block
constexpr std::uint32_t HEADER_FIELD_BYTES = 108;   // the part that is the handle's own
constexpr std::uint32_t DATA_START = 512;           // first byte after the header area
constexpr std::uint32_t UNKNOWN_POSITION = 0xffffffffu;
constexpr std::uint32_t INITIAL_PIXMIN = 10000000;

// Longest run-length encoding of a row of `samples` samples, in code units,
// terminator included (encoder groups hold at most 126 samples).
constexpr std::size_t RleBoundUnits(std::size_t samples)
{
    if (samples == 0) {
        return 1;
    }
    if (samples == 1) {
        return 3;
    }
    return samples + (samples - 2 + 125) / 126 + 3;
}

// Size in bytes of tmpbuf and pixbuf: room for xsize 16-bit samples and for
// the longest encoding of a row in 2-byte code units.
constexpr std::size_t RowBufferBytes(std::uint16_t xsize)
{
    const std::size_t classic = (std::size_t{xsize} + xsize / 64) * 4;
    const std::size_t bound = RleBoundUnits(xsize) * 2;
    return classic > bound ? classic : bound;
}

// Rows and channels that the walk of the buffered access visits: a file of
// dim 1 has one row and one channel, one of dim 2 one channel, whatever the
// other size fields say.
inline unsigned EffectiveRows(const ImageHandle &image)
{
    return image.dim <= 1 ? 1u : image.ysize;
}
inline unsigned EffectiveChannels(const ImageHandle &image)
{
    return image.dim <= 2 ? 1u : image.zsize;
}

// Why a bounded decode stopped short.
enum class RleStatus { Ok, Overflow, Unterminated };

struct RleResult {
    RleStatus status;
    std::size_t samples;  // samples written
};

// Decodes at most `codeBytes` bytes of code units into at most `maxSamples`
// 16-bit samples; never reads or writes beyond either bound.
SGI_HIDDEN RleResult RleExpandBounded(const unsigned char *codes, std::size_t codeBytes,
                                      int codeWidth, std::uint16_t *samples,
                                      std::size_t maxSamples);

// The 152-byte header record in the file's byte order (the handle's is
// converted when `swapped`); the reserved bytes after the fields are zero.
SGI_HIDDEN void EncodeHeaderRecord(const ImageHandle &image,
                                   unsigned char (&record)[HEADER_RECORD_BYTES]);

// Reverses the bytes of each of `count` 32-bit values in place: cvtlongs
// without its 32-bit byte count, for row tables of any length.
SGI_HIDDEN void SwapLongs(std::uint32_t *values, std::size_t count);

// Transfers all `count` bytes unless the file ends or fails: the number
// moved, or -1 when an error moved nothing.
SGI_HIDDEN long ReadFully(int fd, void *buffer, std::size_t count);
SGI_HIDDEN long WriteFully(int fd, const void *buffer, std::size_t count);

// The stored bytes of rows being read, kept in a few aligned blocks of the
// file, so that consecutive rows (and the rows of several channels read in
// turn) cost one read system call per block instead of a seek and a read
// each. Blocks are read through the handle's position cache; a transfer
// longer than a block goes straight to the descriptor. A reading handle
// owns one; it allocates nothing until the first row is read.
class ReadAhead {
public:
    static constexpr std::size_t BLOCK_BYTES = 32 * 1024;
    static constexpr std::size_t BLOCKS = 8;

    // Copies the `count` bytes at file offset `offset` to `out`. False when
    // the file holds fewer (cut short, or a read failed).
    bool Copy(ImageHandle &image, std::uint64_t offset, std::size_t count, unsigned char *out);

private:
    struct Block {
        std::vector<unsigned char> bytes;
        std::uint64_t start = 0;
        std::size_t valid = 0;      // bytes of the file it holds from `start`
        std::uint64_t lastUse = 0;  // 0: never filled
    };

    Block *Holding(std::uint64_t offset);
    Block *Load(ImageHandle &image, std::uint64_t offset);

    std::array<Block, BLOCKS> blocks_;
    std::uint64_t uses_ = 0;
};

// A handle as the library allocates it: the record that callers see comes
// first, so the two convert into each other; what follows is the library's
// own. Callers never allocate or copy a handle, so its size is ours.
struct HandleRecord {
    ImageHandle image{};
    ReadAhead readAhead;
    ImageSource source{};  // isopen's input; read is null for a descriptor
};
static_assert(std::is_standard_layout_v<HandleRecord>);

// Null when memory runs out; the record's header and working fields are 0.
SGI_HIDDEN ImageHandle *NewHandle();
// Releases the record with every buffer and table it holds (null: nothing);
// the descriptor is the caller's to close.
SGI_HIDDEN void DeleteHandle(ImageHandle *image);
SGI_HIDDEN ReadAhead &ReadAheadOf(ImageHandle &image);

// The handle's input: the caller's source when it was opened with isopen,
// else its descriptor. ReadInput moves all `count` bytes unless the input
// ends or fails (the number moved, or -1 when an error moved nothing);
// SeekInput goes to an absolute offset.
SGI_HIDDEN long ReadInput(ImageHandle &image, void *buffer, std::size_t count);
SGI_HIDDEN bool SeekInput(ImageHandle &image, std::uint64_t offset);
SGI_HIDDEN void UseSource(ImageHandle &image, const ImageSource &source);
SGI_HIDDEN const ImageSource &SourceOf(ImageHandle &image);

// The file offset of row (y, z) for getrow and img_seek: checks the row
// against the sizes, the storage and dim, sets (cury, curz), and reports
// failures through the handler. -1 on failure.
SGI_HIDDEN long long LocateRow(ImageHandle &image, unsigned y, unsigned z);

// Advances (cury, curz) to the next row of the walk. Returns false, leaving
// curz on the last channel, when the walk has passed the last row.
SGI_HIDDEN bool AdvanceRow(ImageHandle &image);

}  // namespace sgi

#endif
