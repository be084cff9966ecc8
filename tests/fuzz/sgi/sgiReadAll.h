// Reads an SGI file every way a caller can: every row of every channel with
// getrow, then every sample with getpix. Shared by the fuzz target and the
// replay of its findings in the test suite. The work is bounded so that a
// small file claiming 65535 x 65535 x 65535 samples cannot stall a run.
#ifndef SGIREADALL_H
#define SGIREADALL_H

#include <cstdint>
#include <vector>

#include "sgiimage.h"

namespace sgifuzz {

constexpr std::uint64_t SAMPLE_BUDGET = 1u << 18;
constexpr int FAILURE_BUDGET = 256;

inline void SilentHandler(const char *) {}

// Returns the number of samples delivered; never fails otherwise. Library
// messages go to `handler`.
inline std::uint64_t ReadAll(const char *path, void (*handler)(const char *) = SilentHandler)
{
    i_seterror(handler);
    std::uint64_t delivered = 0;

    if (ImageHandle *image = iopen(path, "r")) {
        std::vector<std::uint16_t> row(image->xsize + 1u);
        int failures = 0;
        std::uint64_t budget = SAMPLE_BUDGET;
        for (unsigned z = 0; z < image->zsize && failures < FAILURE_BUDGET; ++z) {
            for (unsigned y = 0; y < image->ysize && failures < FAILURE_BUDGET; ++y) {
                if (budget < image->xsize + 1u) {
                    failures = FAILURE_BUDGET;
                    break;
                }
                budget -= image->xsize + 1u;
                const int n = getrow(image, row.data(), y, z);
                if (n < 0) {
                    ++failures;
                } else {
                    delivered += static_cast<unsigned>(n);
                }
            }
        }
        // Rows beyond the tables and the sizes must be refused, not read.
        getrow(image, row.data(), image->ysize, 0);
        getrow(image, row.data(), 0, image->zsize);
        iclose(image);
    }

    if (ImageHandle *image = iopen(path, "r")) {
        int failures = 0;
        for (std::uint64_t i = 0; i < SAMPLE_BUDGET && failures < FAILURE_BUDGET; ++i) {
            if (getpix(image) < 0) {
                if (image->flags & IMG_EOF) {
                    break;
                }
                ++failures;
            } else {
                ++delivered;
            }
        }
        iclose(image);
    }
    return delivered;
}

}  // namespace sgifuzz

#endif
