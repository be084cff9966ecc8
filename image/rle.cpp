// The run-length code of SGI images. A row is a series of groups ended by a
// zero count: a count unit with bit 0x80 set is followed by that many
// literal samples, one without it by a single sample to be repeated. Code
// units and samples are 1 or 2 bytes wide, chosen independently; each of
// the combinations runs as its own loop over units of fixed width.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "sgiInternal.h"

namespace {

// Encoded groups are split at this many samples; the count occupies the low seven bits of a unit,
// which the decoders mask with 0x7f.
constexpr std::size_t MAX_ENCODED_GROUP = 126;

template <int Width>
using Unit = std::conditional_t<Width == 1, std::uint8_t, std::uint16_t>;

// Loads and stores through memcpy: callers' buffers need not be aligned.
template <typename T>
T Load(const unsigned char *base, std::size_t index)
{
    T value;
    std::memcpy(&value, base + index * sizeof(T), sizeof(T));
    return value;
}

// Narrowing drops high bits: a 2-byte sample of 0x1234 stored as a 1-byte code unit becomes 0x34.
template <typename T>
void Store(unsigned char *base, std::size_t index, unsigned value)
{
    const T narrowed = static_cast<T>(value);
    std::memcpy(base + index * sizeof(T), &narrowed, sizeof(T));
}

template <int SampleWidth, int CodeWidth>
class Encoder {
public:
    Encoder(const void *samples, void *codes)
        : in_(static_cast<const unsigned char *>(samples)),
          out_(static_cast<unsigned char *>(codes))
    {}

    // Alternates a literal stretch and a run until the row is covered, then adds the zero
    // terminator; returns units written, terminator included. For samples 5,5,5,7 there are no
    // literals and a run of 3 fives, then at index 3 no literals and a run of 1 seven, so the
    // output is 3,5,1,7,0 and the result 5. An empty row gives 1.
    int Encode(std::size_t n)
    {
        std::size_t i = 0;
        while (i < n) {
            const std::size_t k = EndOfLiterals(i, n);
            EmitLiterals(i, k);
            const unsigned v = Sample(k);
            std::size_t m = 1;
            while (k + m < n && Sample(k + m) == v) {
                ++m;
            }
            EmitRuns(v, m);
            i = k + m;
        }
        Put(0);
        return static_cast<int>(emitted_);
    }

private:
    using SampleT = Unit<SampleWidth>;
    using CodeT = Unit<CodeWidth>;

    unsigned Sample(std::size_t index) const { return Load<SampleT>(in_, index); }
    void Put(unsigned unit) { Store<CodeT>(out_, emitted_++, unit); }

    // A literal stretch ends where three equal samples begin, or two samples
    // before the end of the row.
    std::size_t EndOfLiterals(std::size_t i, std::size_t n) const
    {
        for (std::size_t k = i; k + 2 < n; ++k) {
            const unsigned v = Sample(k);
            if (Sample(k + 1) == v && Sample(k + 2) == v) {
                return k;
            }
        }
        // Without a triple, the literal stretch stops two samples short so those last samples go
        // out as runs; once `i` is within the last two it returns `i`, an empty stretch. For n 5
        // and i 0 the result is 3.
        return n >= 2 && n - 2 > i ? n - 2 : i;
    }

    void EmitLiterals(std::size_t from, std::size_t to)
    {
        while (from < to) {
            const std::size_t group = std::min(MAX_ENCODED_GROUP, to - from);
            // Bit 0x80 marks a literal group; its count is at most 126, so the flag and the count
            // never collide.
            Put(0x80 | static_cast<unsigned>(group));
            for (std::size_t j = 0; j < group; ++j) {
                Put(Sample(from + j));
            }
            from += group;
        }
    }

    void EmitRuns(unsigned value, std::size_t length)
    {
        while (length > 0) {
            const std::size_t group = std::min(MAX_ENCODED_GROUP, length);
            Put(static_cast<unsigned>(group));
            Put(value);
            length -= group;
        }
    }

    const unsigned char *in_;
    unsigned char *out_;
    std::size_t emitted_ = 0;
};

// Only a zero count stops decoding: the codes alone decide how many units are read and samples
// written, so both buffers must hold all that the codes describe.
template <int CodeWidth, int SampleWidth>
void Expand(const void *codes, void *samples)
{
    using CodeT = Unit<CodeWidth>;
    using SampleT = Unit<SampleWidth>;
    const auto *in = static_cast<const unsigned char *>(codes);
    auto *out = static_cast<unsigned char *>(samples);
    std::size_t pos = 0;
    std::size_t written = 0;
    for (;;) {
        const unsigned unit = Load<CodeT>(in, pos++);
        const unsigned n = unit & 0x7f;
        // A unit of 0x80 also has count zero and ends the row.
        if (n == 0) {
            return;
        }
        if (unit & 0x80) {
            for (unsigned j = 0; j < n; ++j) {
                // Code units become samples directly, zero-extended from 1 byte to 2 or cut from 2
                // bytes to 1.
                Store<SampleT>(out, written++, Load<CodeT>(in, pos++));
            }
        } else {
            const unsigned value = Load<CodeT>(in, pos++);
            for (unsigned j = 0; j < n; ++j) {
                Store<SampleT>(out, written++, value);
            }
        }
    }
}

bool ValidWidth(int width)
{
    return width == 1 || width == 2;
}

// Checks every unit read against `units` and every group against `maxSamples` before storing, and
// on trouble returns the status together with the count of samples already written.
template <typename CodeT>
sgi::RleResult ExpandBounded(const unsigned char *codes, std::size_t units, std::uint16_t *samples,
                             std::size_t maxSamples)
{
    std::size_t pos = 0;
    std::size_t written = 0;
    for (;;) {
        if (pos >= units) {
            return {sgi::RleStatus::Unterminated, written};
        }
        const unsigned unit = Load<CodeT>(codes, pos++);
        const std::size_t n = unit & 0x7f;
        if (n == 0) {
            return {sgi::RleStatus::Ok, written};
        }
        // `written` never passes `maxSamples`, so the subtraction cannot wrap: with maxSamples 4
        // and written 3, a group of 2 overflows.
        if (n > maxSamples - written) {
            return {sgi::RleStatus::Overflow, written};
        }
        if (unit & 0x80) {
            if (n > units - pos) {
                return {sgi::RleStatus::Unterminated, written};
            }
            for (std::size_t j = 0; j < n; ++j) {
                samples[written + j] = Load<CodeT>(codes, pos + j);
            }
            pos += n;
        } else {
            // A run needs one more unit for its value.
            if (pos >= units) {
                return {sgi::RleStatus::Unterminated, written};
            }
            const auto value = static_cast<std::uint16_t>(Load<CodeT>(codes, pos++));
            std::fill_n(samples + written, n, value);
        }
        written += n;
    }
}

}  // namespace

namespace sgi {

RleResult RleExpandBounded(const unsigned char *codes, std::size_t codeBytes, int codeWidth,
                           std::uint16_t *samples, std::size_t maxSamples)
{
    if (codeWidth == 1) {
        return ExpandBounded<std::uint8_t>(codes, codeBytes, samples, maxSamples);
    }
    // Any width other than 1 is read as 2-byte units, and an odd trailing byte is ignored: 7 bytes
    // give 3 units.
    return ExpandBounded<std::uint16_t>(codes, codeBytes / 2, samples, maxSamples);
}

}  // namespace sgi

extern "C" {

int img_rle_compact(const void *samples, int sampleWidth, void *codes, int codeWidth, int count)
{
    // Zero units signals a bad width, since every successful encoding has at least the terminator.
    if (!ValidWidth(sampleWidth) || !ValidWidth(codeWidth)) {
        i_errhdlr("rle_compact: bad bpp: %d %d\n", sampleWidth, codeWidth);
        return 0;
    }
    // A negative count encodes an empty row.
    const std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (sampleWidth == 1) {
        return codeWidth == 1 ? Encoder<1, 1>(samples, codes).Encode(n)
                              : Encoder<1, 2>(samples, codes).Encode(n);
    }
    return codeWidth == 1 ? Encoder<2, 1>(samples, codes).Encode(n)
                          : Encoder<2, 2>(samples, codes).Encode(n);
}

void img_rle_expand(const void *codes, int codeWidth, void *samples, int sampleWidth)
{
    if (!ValidWidth(sampleWidth) || !ValidWidth(codeWidth)) {
        i_errhdlr("rle_expand: bad bpp: %d %d\n", codeWidth, sampleWidth);
        return;
    }
    if (codeWidth == 1) {
        sampleWidth == 1 ? Expand<1, 1>(codes, samples) : Expand<1, 2>(codes, samples);
    } else {
        sampleWidth == 1 ? Expand<2, 1>(codes, samples) : Expand<2, 2>(codes, samples);
    }
}

}  // extern "C"
