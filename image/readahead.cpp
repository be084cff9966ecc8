// The read-ahead blocks of a reading handle, and the handle record that
// holds them with the handle's input (a descriptor or the caller's source).
//
// Blocks are aligned on BLOCK_BYTES from the first row (offset 512), so
// rows read in file order, forwards or backwards, bring each block in once.
// Replacement is least recently used: the photo reader walks several
// channels in turn, each in its own stretch of the file, and each keeps its
// block.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "sgiInternal.h"

namespace {

// Offsets are 32-bit in the format: the position cache cannot describe a
// byte at or beyond 4 GiB.
constexpr std::uint64_t OFFSET_LIMIT = sgi::UNKNOWN_POSITION;

std::uint64_t BlockStart(std::uint64_t offset)
{
    const std::uint64_t base = offset < sgi::DATA_START ? 0 : sgi::DATA_START;
    return offset - (offset - base) % sgi::ReadAhead::BLOCK_BYTES;
}

bool Transfer(ImageHandle &image, std::uint64_t offset, std::size_t count, unsigned char *out)
{
    if (offset + count > OFFSET_LIMIT ||
        img_optseek(&image, static_cast<std::uint32_t>(offset)) < 0) {
        return false;
    }
    return img_read(&image, out, static_cast<int>(count)) == static_cast<int>(count);
}

}  // namespace

namespace sgi {

ReadAhead::Block *ReadAhead::Holding(std::uint64_t offset)
{
    for (Block &block : blocks_) {
        if (block.lastUse != 0 && offset >= block.start && offset - block.start < block.valid) {
            block.lastUse = ++uses_;
            return &block;
        }
    }
    return nullptr;
}

// Reads the block around `offset` into the slot that already holds that
// block (cut short before: the file may have grown), or else the least
// recently used one. Null when the block cannot be allocated.
ReadAhead::Block *ReadAhead::Load(ImageHandle &image, std::uint64_t offset)
{
    const std::uint64_t start = BlockStart(offset);
    Block *slot = &blocks_[0];
    for (Block &block : blocks_) {
        if (block.lastUse != 0 && block.start == start) {
            slot = &block;
            break;
        }
        if (block.lastUse < slot->lastUse) {
            slot = &block;
        }
    }
    try {
        slot->bytes.resize(BLOCK_BYTES);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(BLOCK_BYTES, OFFSET_LIMIT - start));
    slot->start = start;
    slot->valid = 0;
    slot->lastUse = ++uses_;
    if (img_optseek(&image, static_cast<std::uint32_t>(start)) >= 0) {
        const int got = img_read(&image, slot->bytes.data(), static_cast<int>(want));
        slot->valid = static_cast<std::size_t>(std::max(0, got));
    }
    return slot;
}

bool ReadAhead::Copy(ImageHandle &image, std::uint64_t offset, std::size_t count,
                     unsigned char *out)
{
    if (count > BLOCK_BYTES) {
        return Transfer(image, offset, count, out);
    }
    while (count > 0) {
        Block *block = Holding(offset);
        if (block == nullptr) {
            block = Load(image, offset);
            if (block == nullptr) {
                return Transfer(image, offset, count, out);
            }
            if (offset - block->start >= block->valid) {
                return false;  // the file ends before the offset
            }
        }
        const std::size_t here =
            std::min<std::uint64_t>(count, block->start + block->valid - offset);
        std::memcpy(out, block->bytes.data() + (offset - block->start), here);
        out += here;
        offset += here;
        count -= here;
    }
    return true;
}

ImageHandle *NewHandle()
{
    auto *record = new (std::nothrow) HandleRecord;
    return record != nullptr ? &record->image : nullptr;
}

void DeleteHandle(ImageHandle *image)
{
    if (image == nullptr) {
        return;
    }
    std::free(image->pixbuf);
    std::free(image->tmpbuf);
    std::free(image->rowstart);
    std::free(image->rowsize);
    delete reinterpret_cast<HandleRecord *>(image);
}

ReadAhead &ReadAheadOf(ImageHandle &image)
{
    return reinterpret_cast<HandleRecord &>(image).readAhead;
}

void UseSource(ImageHandle &image, const ImageSource &source)
{
    reinterpret_cast<HandleRecord &>(image).source = source;
}

const ImageSource &SourceOf(ImageHandle &image)
{
    return reinterpret_cast<HandleRecord &>(image).source;
}

}  // namespace sgi
