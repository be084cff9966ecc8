// Refilling the pixel buffer of getpix with the next row of the walk
// (channel by channel, row by row: the order of a verbatim file).

#include <cstdlib>

#include "sgiInternal.h"

namespace sgi {

bool AdvanceRow(ImageHandle &image)
{
    const unsigned rows = EffectiveRows(image);
    const unsigned channels = EffectiveChannels(image);
    unsigned y = image.cury + 1u;
    unsigned z = image.curz;
    bool more = true;
    if (y >= rows) {
        y = 0;
        if (++z >= channels) {
            z = channels > 0 ? channels - 1 : 0;
            more = false;
        }
    }
    image.cury = static_cast<std::uint16_t>(y);
    image.curz = static_cast<std::uint16_t>(z);
    return more;
}

}  // namespace sgi

extern "C" {

int ifilbuf(ImageHandle *image)
{
    if (!(image->flags & IMG_READING)) {
        return -1;
    }
    if (image->flags & IMG_EOF) {
        image->bufleft = 0;
        return -1;
    }
    if (image->pixbuf == nullptr) {
        image->pixbuf = ibufalloc(image);
        if (image->pixbuf == nullptr) {
            i_errhdlr("can't alloc image buffer\n");
            return -1;
        }
    }
    const int n = getrow(image, image->pixbuf, image->cury, image->curz);
    image->bufptr = image->pixbuf;
    image->bufleft = n - 1;
    if (n <= 0) {
        image->flags |= n == 0 ? IMG_EOF : IMG_ERROR;
        image->bufleft = 0;
        return -1;
    }
    if (!sgi::AdvanceRow(*image)) {
        image->flags |= IMG_EOF;
    }
    return *image->bufptr++;
}

}  // extern "C"
