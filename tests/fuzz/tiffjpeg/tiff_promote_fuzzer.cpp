// libFuzzer target: the TIFF colour promotion and colormap normalisation over
// arbitrary rows and field values, linked from the reader's own module.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "tiffPromote.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size)
{
    if (size < 8) {
        return 0;
    }
    const std::uint16_t bits = data[0] % 20;
    const std::uint16_t spp = data[1] % 12;
    const std::uint16_t photometric = data[2] % 6;
    const int count = data[3] | ((data[4] & 0x3) << 8);
    const bool sixteenBitMap = data[5] & 1;
    data += 8;
    size -= 8;

    // Colormap of 2^bits entries, as libtiff supplies for a palette image.
    const int entries = bits <= 8 ? 1 << bits : 1;
    std::vector<std::uint16_t> map[3];
    for (auto &m : map) {
        m.resize(static_cast<std::size_t>(entries));
        for (auto &e : m) {
            e = size >= 2 ? static_cast<std::uint16_t>(data[0] | data[1] << 8) : 0;
            if (size >= 2) {
                data += 2;
                size -= 2;
            }
            if (!sixteenBitMap) {
                e &= 0xFF;
            }
        }
    }
    NormaliseColormap(map[0], map[1], map[2]);

    // The row holds exactly what the reader's row would: count pixels of
    // spp samples (three at least for RGB, one at least otherwise).
    unsigned samples = spp == 0 ? 1 : spp;
    if (photometric == PHOTOMETRIC_RGB && samples < 3) {
        samples = 3;
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(count) * samples * bits + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    if (rowBytes > 0 && size > 0) {
        std::memcpy(row.data(), data, std::min(rowBytes, size));
    }
    std::vector<unsigned char> rgb(std::size_t{static_cast<unsigned>(count)} * 3);
    TIFFPromoteTo24(row.data(), rgb.data(), count, bits, spp, photometric, map[0].data(),
                    map[1].data(), map[2].data(), MaxVal(bits));
    return 0;
}
