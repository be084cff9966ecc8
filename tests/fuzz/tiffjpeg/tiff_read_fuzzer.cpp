// libFuzzer target: the "tiff" format's match and read on arbitrary bytes.
#include <tiffio.h>

#include "fake_tk.h"
#include "picFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    // libtiff's messages would only slow the run down.
    static bool quiet = (TIFFSetErrorHandler(nullptr), true);
    (void)quiet;
    FuzzFormat(FormatTiff, data, size);
    return 0;
}
