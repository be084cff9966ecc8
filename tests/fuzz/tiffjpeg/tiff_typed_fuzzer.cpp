// libFuzzer target: the TIFF decoder's typed reading on arbitrary bytes,
// the whole page and a region of it, colours converted or stored, with a
// small memory limit so that claims of huge images are refused rather than
// allocated.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tiffio.h>
#include <unistd.h>

#include "fake_tk.h"
#include "tiffDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    static const std::string path = [] {
        const char *dir = std::getenv("TMPDIR");
        base::SetTypedImageMemoryLimit(std::uint64_t{64} << 20);
        return std::string(dir ? dir : "/tmp") + "/fuzz-typed-" + std::to_string(getpid());
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    Tcl_Interp *interp = FuzzInterp();
    tiffdecode::Options options;
    options.index = size > 0 ? data[size - 1] % 3 : 0;
    options.samples = size > 0 && (data[size - 1] & 4) != 0 ? tiffdecode::Samples::Stored
                                                            : tiffdecode::Samples::Converted;
    (void)tiffdecode::ReadTypedFile(interp, path.c_str(), options);
    options.from = tiffdecode::Region{3, 2, 17, 9};
    (void)tiffdecode::ReadTypedFile(interp, path.c_str(), options);
    (void)tiffdecode::InspectFile(interp, path.c_str(), 0);
    Tcl_ResetResult(interp);
    return 0;
}
