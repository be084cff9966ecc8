// libFuzzer target: the "sgi" photo format's header check (its match) and
// read, which opens the file again through the SGI image library, on
// arbitrary bytes. sgi_fuzzer drives the library alone.
#include "fake_tk.h"
#include "picFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    FuzzFormat(FormatSgi, data, size);
    return 0;
}
