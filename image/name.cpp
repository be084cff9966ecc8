// Setters for the header fields that callers choose: the image name and the
// colour-map code. Both reach the file when a writing handle is closed.

#include <cstring>

#include "sgiInternal.h"

extern "C" {

void isetname(ImageHandle *image, const char *name)
{
    // A name of 80 or more characters fills the field without a
    // terminator, as the format allows; a shorter one is zero-padded.
    const std::size_t length = strnlen(name, sizeof image->name);
    std::memcpy(image->name, name, length);
    std::memset(image->name + length, 0, sizeof image->name - length);
}

void isetcolormap(ImageHandle *image, std::int32_t colormap)
{
    image->colormap = static_cast<std::uint32_t>(colormap);
}

}  // extern "C"
