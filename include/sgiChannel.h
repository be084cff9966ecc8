// SGI image files read through a Tcl channel (sgiimage.h's isopen), so that
// a file Tcl reaches and the system does not (one in a virtual file system,
// a mounted zip) reads too, and the file is not opened a second time.
#ifndef SGICHANNEL_H
#define SGICHANNEL_H

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <tcl.h>

#include "sgiimage.h"

namespace toolkit {

// A source over `chan`, a binary channel that can seek, whose offset 0 is
// the image's first byte. It lasts as long as the channel.
inline ImageSource ChannelImageSource(Tcl_Channel chan)
{
    ImageSource source{};
    source.data = chan;
    source.read = [](void *data, void *buffer, std::size_t count) -> long {
        const int piece = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
        return Tcl_Read(static_cast<Tcl_Channel>(data), static_cast<char *>(buffer), piece);
    };
    source.seek = [](void *data, std::uint64_t offset) -> int {
        return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
                       Tcl_Seek(static_cast<Tcl_Channel>(data), static_cast<Tcl_WideInt>(offset),
                                SEEK_SET) >= 0
                   ? 0
                   : -1;
    };
    return source;
}

}  // namespace toolkit

#endif
