// Channel helpers shared by the packages and the Tk-free decoders.
#ifndef TCLCHANNEL_H
#define TCLCHANNEL_H

#include <cstdint>
#include <cstdio>

#include <tcl.h>

namespace toolkit {

// The bytes from the channel's position to its end, the position left as
// it was; -1 when the channel cannot seek (a pipe, a socket), whose length
// nobody knows before reading it.
inline std::int64_t ChannelLength(Tcl_Channel chan)
{
    const Tcl_WideInt here = Tcl_Tell(chan);
    if (here < 0) {
        return -1;
    }
    const Tcl_WideInt end = Tcl_Seek(chan, 0, SEEK_END);
    if (Tcl_Seek(chan, here, SEEK_SET) < 0 || end < here) {
        return -1;
    }
    return end - here;
}

}  // namespace toolkit

#endif
