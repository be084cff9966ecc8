// Writing the pixel buffer of putpix: a full buffer when the next sample
// arrives (iflsbuf), a partly filled one on request and at close (iflush).

#include "sgiInternal.h"

namespace {

bool HasBuffer(const ImageHandle *image)
{
    return image->pixbuf != nullptr;
}

// Number of samples putpix has stored in the current row since the buffer was last reset.
long SamplesHeld(const ImageHandle *image)
{
    return image->bufptr - image->pixbuf;
}

}  // namespace

extern "C" {

int iflsbuf(ImageHandle *image, unsigned sample)
{
    if (!(image->flags & IMG_WRITING)) {
        return -1;
    }
    if (image->flags & IMG_EOF) {
        image->bufleft = 0;
        return -1;
    }
    // Both start at zero so that the first call, which only allocates, is not taken for a short
    // write.
    long held = 0;
    long written = 0;
    if (!HasBuffer(image)) {
        image->pixbuf = ibufalloc(image);
        if (image->pixbuf == nullptr) {
            i_errhdlr("flsbuf: error on buf alloc\n");
            return -1;
        }
    } else {
        held = SamplesHeld(image);
        written = held;
        if (held > 0) {
            written = putrow(image, image->pixbuf, image->cury, image->curz);
            // False means the last row of the last channel has just been written, so the new
            // sample has no row to go to.
            if (!sgi::AdvanceRow(*image)) {
                image->flags |= IMG_EOF;
                image->bufptr = image->pixbuf;
                image->bufleft = 0;
                return -1;
            }
        }
    }
    // The arriving sample takes slot 0, so with an xsize of 2048, 2047 more fit before the next
    // call.
    image->bufleft = image->xsize - 1;
    image->pixbuf[0] = static_cast<std::uint16_t>(sample);
    image->bufptr = image->pixbuf + 1;
    // The write error is reported only after the sample is stored.
    if (written != held) {
        image->flags |= IMG_ERROR;
        return -1;
    }
    return static_cast<int>(sample);
}

int iflush(ImageHandle *image)
{
    if (!(image->flags & IMG_WRITING) || !HasBuffer(image) || image->bufptr == image->pixbuf) {
        return 0;
    }
    // Neither the row position nor bufptr changes here.
    if (putrow(image, image->pixbuf, image->cury, image->curz) != image->xsize) {
        image->flags |= IMG_ERROR;
        return -1;
    }
    return 0;
}

}  // extern "C"
