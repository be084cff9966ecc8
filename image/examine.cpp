// The header check without a handle: what a file's first bytes say about
// it, for callers that check a file against their own limits before they
// open it (the photo format and the typed images of the Tcl packages).

#include <cstring>

#include "sgiInternal.h"

namespace {

constexpr std::size_t FIELD_BYTES = 12;  // magic, type, dim, xsize, ysize, zsize

bool Readable(const ImageInfo &info)
{
    return (info.type == IMG_VERBATIM(1) || info.type == IMG_VERBATIM(2) ||
            info.type == IMG_RLE(1) || info.type == IMG_RLE(2)) &&
           info.dim >= 1 && info.dim <= 3 && info.xsize > 0 && info.ysize > 0 && info.zsize > 0;
}

}  // namespace

extern "C" {

int img_examine(const void *bytes, std::size_t count, ImageInfo *info)
{
    const auto *b = static_cast<const unsigned char *>(bytes);
    if (count < 2) {
        return 0;
    }
    const bool big = (b[0] << 8 | b[1]) == IMAGIC;
    if (!big && (b[1] << 8 | b[0]) != IMAGIC) {
        return 0;
    }
    std::memset(info, 0, sizeof *info);
    info->swapped = big != !sgi::HOST_IS_LITTLE_ENDIAN;
    if (count < FIELD_BYTES) {
        return -1;
    }
    auto field = [&](std::size_t at) -> unsigned {
        return big ? b[at] << 8 | b[at + 1] : b[at + 1] << 8 | b[at];
    };
    info->type = field(2);
    info->dim = field(4);
    info->xsize = field(6);
    info->ysize = field(8);
    info->zsize = field(10);
    info->rows = info->dim <= 1 ? 1 : info->ysize;
    info->channels = info->dim <= 2 ? 1 : info->zsize;
    if (IMG_STORAGE(info->type) == IMG_STORAGE_RLE) {
        info->filebytes = sgi::DATA_START + 2 * 4 * std::uint64_t{info->ysize} * info->zsize;
    } else {
        info->filebytes = sgi::DATA_START + std::uint64_t{info->xsize} * info->rows *
                                                info->channels * IMG_BPP(info->type);
    }
    return Readable(*info) ? 1 : -1;
}

}  // extern "C"
