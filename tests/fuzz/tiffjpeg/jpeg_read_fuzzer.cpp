// libFuzzer target: the "jpeg" format's match and read on arbitrary bytes.
#include "fake_tk.h"
#include "picFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    FuzzFormat(FormatJpeg, data, size);
    return 0;
}
