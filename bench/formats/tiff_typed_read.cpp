// Reads a TIFF page into a typed image through the TIFF decoder, as the
// typed-image command does: `tiff_typed_read FILE RUNS` prints the median
// wall time of RUNS reads in seconds, and the bytes the first read raised
// the process's peak resident memory by beyond the image's own samples.
// Driven by tiff_typed.py, which times tifffile on the same files.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <tcl.h>

#include "tiffDecode.h"

#undef Tcl_InitStubs
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version, int exact);

namespace {

// Peak resident memory of this process so far, in bytes.
long long PeakBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atoll(line.c_str() + 6) * 1024;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE RUNS\n", argv[0]);
        return 2;
    }
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return 1;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    std::vector<double> seconds;
    long long extra = 0;
    for (int i = 0; i < runs; ++i) {
        const long long before = PeakBytes();
        const auto start = std::chrono::steady_clock::now();
        std::optional<base::TypedImage> image = tiffdecode::ReadTypedFile(interp, argv[1], {});
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!image) {
            std::fprintf(stderr, "%s\n", Tcl_GetStringResult(interp));
            return 1;
        }
        if (i == 0) {
            extra = PeakBytes() - before - static_cast<long long>(image->Bytes().size());
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("%.6f %lld\n", seconds[seconds.size() / 2], extra);
    Tcl_DeleteInterp(interp);
    return 0;
}
