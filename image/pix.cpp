// Sample-at-a-time access: the short common path moves through the pixel
// buffer and leaves refilling and flushing to ifilbuf and iflsbuf.

#include "sgiInternal.h"

extern "C" {

int getpix(ImageHandle *image)
{
    if (--image->bufleft >= 0) {
        return *image->bufptr++;
    }
    return ifilbuf(image);
}

int putpix(ImageHandle *image, unsigned sample)
{
    if (--image->bufleft >= 0) {
        *image->bufptr++ = static_cast<std::uint16_t>(sample);
        return static_cast<int>(sample & 0xffffu);
    }
    return iflsbuf(image, sample);
}

}  // extern "C"
