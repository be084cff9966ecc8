// libFuzzer target: arbitrary bytes opened as an SGI image file and read
// every way (see sgiReadAll.h). Built with clang by build.sh, apart from
// the main build.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sgiReadAll.h"

namespace {

const std::string &ScratchPath()
{
    static const std::string path = "/tmp/sgi_fuzz_" + std::to_string(getpid()) + ".sgi";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string &path = ScratchPath();
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    sgifuzz::ReadAll(path.c_str());
    return 0;
}
