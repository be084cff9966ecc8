// libFuzzer target: the "raw" format's format-string parser, through its
// match and read procedures. The input's first line (at most 200 bytes) is
// the -format string, the rest the file, so the fuzzer varies the words,
// numbers and channel counts of the string together with the data.
#include <algorithm>
#include <cstring>
#include <string>

#include "fake_tk.h"
#include "picFmt.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    constexpr size_t FORMAT_MAX = 200;
    const auto *end =
        static_cast<const unsigned char *>(std::memchr(data, '\n', std::min(size, FORMAT_MAX)));
    if (end == nullptr) {
        return 0;
    }
    const std::string format(reinterpret_cast<const char *>(data), end - data);
    if (format.find('\0') != std::string::npos) {
        return 0;  // a Tcl string cannot hold it as a C string
    }
    const size_t used = end - data + 1;
    FuzzFormat(FormatRaw, data + used, size - used, format.c_str());
    return 0;
}
