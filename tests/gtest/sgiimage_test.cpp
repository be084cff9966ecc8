// The SGI image library: creating and opening, both byte orders, row access
// of every type, the row tables, range and direction errors, the error
// handler, and the buffered sample access.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "sgi_testutil.h"

namespace {

using sgitest::Be16;
using sgitest::Be32;
using sgitest::Header;
using sgitest::HeaderFields;
using sgitest::Messages;
using sgitest::ReadFile;
using sgitest::WriteFile;

class SgiImage : public sgitest::SgiTest {};

// Compared with a file's byte order to predict the handle's swapped flag: a big-endian file on a
// little-endian host, or the reverse, must give swapped 1.
constexpr bool HOST_LITTLE = std::endian::native == std::endian::little;

// A row of `xsize` samples that differ from row to row and channel to
// channel, with runs so that run-length rows hold both kinds of group.
std::vector<std::uint16_t> Row(unsigned xsize, unsigned y, unsigned z, unsigned mask)
{
    // Sample x is (x / 5) * 37 + y * 11 + z * 101, plus x itself unless x is a multiple of 3,
    // masked to the sample width; in row 0 of channel 0, x = 0..4 gives 0, 1, 2, 0, 4 and x = 5
    // gives 37 + 5 = 42.
    std::vector<std::uint16_t> row(xsize);
    for (unsigned x = 0; x < xsize; ++x) {
        row[x] = static_cast<std::uint16_t>(
            ((x / 5) * 37 + y * 11 + z * 101 + (x % 3 == 0 ? 0 : x)) & mask);
    }
    return row;
}

// Row (y, z) of the file at `path`, read through a handle of its own; empty
// when the open or the read fails.
std::vector<std::uint16_t> ReadBack(const std::string &path, unsigned y, unsigned z)
{
    std::vector<std::uint16_t> row;
    // A fresh read handle per call leaves the caller's handles alone; a failed open leaves the
    // vector empty and a short getrow clears it, so callers check the size before indexing.
    if (ImageHandle *image = iopen(path.c_str(), "r")) {
        row.resize(image->xsize);
        if (getrow(image, row.data(), y, z) != static_cast<int>(row.size())) {
            row.clear();
        }
        iclose(image);
    }
    return row;
}

TEST_F(SgiImage, CreationDerivesDimFromTheSizes)
{
    // Each case pairs the requested dim and sizes with what the handle and header must hold: dim 1
    // keeps y and z at 1, dim 2 forces z to 1, and a dim-3 request of 1 x 1 drops to dim 1 while 1
    // x 4 stays dim 3.
    struct {
        unsigned dim, ysize, zsize, storedDim, storedY, storedZ;
    } cases[] = {
        {1, 50, 7, 1, 1, 1},  {3, 1, 1, 1, 1, 1}, {2, 40, 3, 2, 40, 1},
        {3, 40, 3, 3, 40, 3}, {3, 1, 4, 3, 1, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "dim " << c.dim << " y " << c.ysize << " z " << c.zsize);
        ImageHandle *image =
            iopen(Path("d.rgb").c_str(), "w", IMG_VERBATIM(1), c.dim, 9u, c.ysize, c.zsize);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->dim, c.storedDim);
        EXPECT_EQ(image->ysize, c.storedY);
        EXPECT_EQ(image->zsize, c.storedZ);
        ASSERT_EQ(iclose(image), 0);
        const auto bytes = ReadFile(Path("d.rgb"));
        // Offset 4 holds the dim as a big-endian 16-bit field, so the header agrees with the
        // handle.
        EXPECT_EQ(Be16(bytes, 4), c.storedDim);
    }
}

TEST_F(SgiImage, ImageClosedWithoutRowsKeepsItsInitialHeaderBigEndian)
{
    for (unsigned type : {IMG_VERBATIM(1), IMG_RLE(2)}) {
        SCOPED_TRACE(type);
        ImageHandle *image = iopen(Path("e.rgb").c_str(), "w", type, 3u, 7u, 5u, 3u);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(iclose(image), 0);
        const auto b = ReadFile(Path("e.rgb"));
        const bool rle = type == IMG_RLE(2);
        // A run-length file is the 512-byte header plus a 4-byte start and a 4-byte size per row:
        // 7 x 5 x 3 has 5 * 3 = 15 rows, so 512 + 120 = 632 bytes; the verbatim file is expected
        // to be 152 bytes.
        ASSERT_EQ(b.size(), rle ? 512u + 8 * 5 * 3 : 152u);
        // The magic 0x01DA is written high byte first whatever the host order.
        EXPECT_EQ(b[0], 0x01);
        EXPECT_EQ(b[1], 0xDA);
        EXPECT_EQ(Be16(b, 2), type);
        EXPECT_EQ(Be16(b, 6), 7u);
        // With no rows written, the field at 12 keeps 10000000 and the one at 16 stays 0; the name
        // field defaults to "no name" padded with zeros to 80 bytes.
        EXPECT_EQ(Be32(b, 12), 10000000u);
        EXPECT_EQ(Be32(b, 16), 0u);
        EXPECT_EQ(Be32(b, 20), 0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[24]), 80),
                  std::string("no name") + std::string(73, '\0'));
        EXPECT_EQ(Be32(b, 104), 0u);
        // Every table entry of a run-length image with no rows has start 0 and size 0xFFFFFFFF,
        // the -1 that marks a row never written.
        for (unsigned i = 0; rle && i < 15; ++i) {
            EXPECT_EQ(Be32(b, 512 + 4 * i), 0u);
            EXPECT_EQ(Be32(b, 512 + 60 + 4 * i), 0xFFFFFFFFu);
        }
    }
}

TEST_F(SgiImage, NameAndColormapReachTheFile)
{
    ImageHandle *image = iopen(Path("n.rgb").c_str(), "w", IMG_VERBATIM(1), 2u, 1u, 1u, 1u);
    ASSERT_NE(image, nullptr);
    const std::string longName(100, 'q');
    isetname(image, longName.c_str());
    // A 100-character name is cut to the 80 bytes of the field with no room left for a terminator,
    // so image->name must not be read as a C string here.
    EXPECT_EQ(std::memchr(image->name, 0, 80), nullptr) << "80 bytes, no terminator";
    isetcolormap(image, 3);
    ASSERT_EQ(iclose(image), 0);
    auto b = ReadFile(Path("n.rgb"));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[24]), 80), std::string(80, 'q'));
    EXPECT_EQ(Be32(b, 104), 3u);

    image = iopen(Path("n.rgb").c_str(), "r");
    ASSERT_NE(image, nullptr);
    // On a read handle isetname still rewrites the field in memory, zero-filling everything after
    // the new name.
    isetname(image, "short");
    EXPECT_EQ(std::string(image->name, 80), std::string("short") + std::string(75, '\0'));
    iclose(image);
}

// The same image as another program would store it, in either byte order:
// 2-byte samples, run-length channel 0 and verbatim-looking values.
TEST_F(SgiImage, BothByteOrdersRead)
{
    for (bool big : {true, false}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        for (unsigned type : {IMG_VERBATIM(2), IMG_RLE(2)}) {
            HeaderFields h;
            h.type = type;
            h.xsize = 3;
            h.ysize = 2;
            h.zsize = 1;
            h.dim = 2;
            h.pixmin = 5;
            h.pixmax = 0x10203;
            h.wasted = 77;
            h.colormap = 2;
            h.name = "order";
            // Header gives the 512-byte header in the chosen byte order; the tables and samples
            // appended after it use the same order.
            auto b = Header(h, big);
            const unsigned rows[2][3] = {{0x0102, 0x0304, 0x0506}, {0xA0B0, 0xA0B0, 0xA0B0}};
            if (type == IMG_VERBATIM(2)) {
                for (const auto &row : rows) {
                    for (unsigned v : row) {
                        sgitest::Put(b, v, 2, big);
                    }
                }
            } else {
                // Tables list row 1 before row 0 in the file.
                sgitest::Put(b, 512 + 16 + 6, 4, big);
                // Row 1 (6 bytes: a run of 3 copies of 0xA0B0, then the terminator) sits at 512 +
                // 16, just after the two 8-byte tables, and row 0 (10 bytes: 0x83, three literal
                // samples, terminator) follows at 512 + 22; the starts come first, then the sizes
                // 10 and 6.
                sgitest::Put(b, 512 + 16, 4, big);
                sgitest::Put(b, 10, 4, big);
                sgitest::Put(b, 6, 4, big);
                for (unsigned u : {3u, 0xA0B0u, 0u}) {
                    sgitest::Put(b, u, 2, big);
                }
                for (unsigned u : {0x83u, 0x0102u, 0x0304u, 0x0506u, 0u}) {
                    sgitest::Put(b, u, 2, big);
                }
            }
            WriteFile(Path("o.bw"), b);
            ImageHandle *image = iopen(Path("o.bw").c_str(), "r");
            ASSERT_NE(image, nullptr);
            // swapped is 1 exactly when the file's byte order differs from the host's.
            EXPECT_EQ(image->swapped, big == HOST_LITTLE ? 1 : 0);
            EXPECT_EQ(image->xsize, 3);
            EXPECT_EQ(image->ysize, 2);
            EXPECT_EQ(image->pixmin, 5u);
            EXPECT_EQ(image->pixmax, 0x10203u);
            EXPECT_EQ(image->wasted, 77u);
            EXPECT_EQ(image->colormap, 2u);
            EXPECT_STREQ(image->name, "order");
            for (unsigned y = 0; y < 2; ++y) {
                std::uint16_t got[3] = {};
                // getrow must follow each row's own table entry, decode the groups and swap each
                // 2-byte sample when the orders differ.
                ASSERT_EQ(getrow(image, got, y, 0), 3);
                EXPECT_EQ(std::vector<unsigned>(got, got + 3),
                          std::vector<unsigned>(rows[y], rows[y] + 3));
            }
            EXPECT_EQ(iclose(image), 0);
        }
    }
    EXPECT_TRUE(Messages().empty());
}

struct RoundTrip {
    unsigned type, dim, zsize;
};

// Every type and shape written row by row, in a scrambled order, reads back
// equal; files are big-endian and pixmin/pixmax cover the samples written.
TEST_F(SgiImage, EveryTypeRoundTrips)
{
    // An xsize of 131 is not a multiple of the 5-sample stretches in Row, and six rows let the
    // scrambled order below differ from 0..5.
    const unsigned xsize = 131, ysize = 6;
    for (unsigned type : {IMG_VERBATIM(1), IMG_VERBATIM(2), IMG_RLE(1), IMG_RLE(2)}) {
        for (const RoundTrip &shape : {RoundTrip{type, 1, 1}, RoundTrip{type, 2, 1},
                                       RoundTrip{type, 3, 3}, RoundTrip{type, 3, 4}}) {
            SCOPED_TRACE(testing::Message() << "type " << std::hex << type << std::dec << " dim "
                                            << shape.dim << " z " << shape.zsize);
            // A dim-1 image has one row, so only row 0 is written and read.
            const unsigned rows = shape.dim == 1 ? 1 : ysize;
            const unsigned mask = IMG_BPP(type) == 1 ? 0xFF : 0xFFFF;
            ImageHandle *w =
                iopen(Path("t.sgi").c_str(), "w", type, shape.dim, xsize, rows, shape.zsize);
            ASSERT_NE(w, nullptr);
            unsigned low = 0xFFFF, high = 0;
            // Channels go last to first and rows in the order (y * 5) % rows, which is 0, 5, 4, 3,
            // 2, 1 for six rows, so putrow must place each row by its numbers and not by the order
            // of calls.
            for (unsigned z = shape.zsize; z-- > 0;) {
                for (unsigned y = 0; y < rows; ++y) {
                    const unsigned yy = (y * 5) % rows;
                    auto row = Row(xsize, yy, z, mask);
                    // The copy catches a putrow that swaps or masks the caller's buffer in place.
                    const auto copy = row;
                    ASSERT_EQ(putrow(w, row.data(), yy, z), static_cast<int>(xsize));
                    EXPECT_EQ(row, copy) << "putrow changed the caller's samples";
                    for (auto v : row) {
                        low = std::min<unsigned>(low, v);
                        high = std::max<unsigned>(high, v);
                    }
                }
            }
            ASSERT_EQ(iclose(w), 0);
            const auto bytes = ReadFile(Path("t.sgi"));
            // 474 is 0x01DA read as a big-endian 16-bit value, so the file is big-endian whatever
            // the host.
            EXPECT_EQ(Be16(bytes, 0), 474u);
            // pixmin and pixmax must equal the smallest and largest sample actually written.
            EXPECT_EQ(Be32(bytes, 12), low);
            EXPECT_EQ(Be32(bytes, 16), high);
            // Verbatim rows start right after the 512-byte header, row 0 of channel 0 first, each
            // 2-byte sample high byte first.
            if (type == IMG_VERBATIM(2)) {
                const auto first = Row(xsize, 0, 0, mask);
                EXPECT_EQ(Be16(bytes, 512), first[0]);
                EXPECT_EQ(Be16(bytes, 514), first[1]);
            }

            ImageHandle *r = iopen(Path("t.sgi").c_str(), "r");
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->type, type);
            for (unsigned z = 0; z < shape.zsize; ++z) {
                for (unsigned y = 0; y < rows; ++y) {
                    std::vector<std::uint16_t> got(xsize);
                    ASSERT_EQ(getrow(r, got.data(), y, z), static_cast<int>(xsize));
                    ASSERT_EQ(got, Row(xsize, y, z, mask)) << "row " << y << " channel " << z;
                }
            }
            EXPECT_EQ(iclose(r), 0);
        }
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(SgiImage, VerbatimRowsLieAtTheirComputedOffsets)
{
    // Verbatim row (y, z) lies at 512 + ((z * ysize + y) * xsize) * bytes per sample: row 3 of
    // channel 2 in 10 x 5 x 3 two-byte samples is at 512 + (13 * 10) * 2 = 772, and the file ends
    // after its 20 bytes, at 792.
    ImageHandle *image = iopen(Path("v.sgi").c_str(), "w", IMG_VERBATIM(2), 3u, 10u, 5u, 3u);
    ASSERT_NE(image, nullptr);
    std::vector<std::uint16_t> row(10, 0xBEEF);
    ASSERT_EQ(putrow(image, row.data(), 3, 2), 10);
    ASSERT_EQ(iclose(image), 0);
    const auto b = ReadFile(Path("v.sgi"));
    ASSERT_EQ(b.size(), 792u);
    EXPECT_EQ(Be16(b, 772), 0xBEEFu);
    // Only one row is written; the space before it reads back as zeros.
    EXPECT_EQ(Be16(b, 770), 0u) << "the gap before the row reads as zeros";

    image = iopen(Path("v.sgi").c_str(), "r");
    std::vector<std::uint16_t> got(10, 1);
    ASSERT_EQ(getrow(image, got.data(), 0, 0), 10);
    EXPECT_EQ(got, std::vector<std::uint16_t>(10, 0));
    // Row 4 of channel 2 would start at 792, the end of the file, so the read comes up short,
    // returns -1 and reports once.
    EXPECT_EQ(getrow(image, got.data(), 4, 2), -1) << "beyond the end of the file";
    EXPECT_EQ(Messages(), std::vector<std::string>{"getrow: error on read of row\n"});
    iclose(image);
}

TEST_F(SgiImage, SmallerDimsIgnoreTheRowAndChannelNumbers)
{
    // dim 2 has no channels, so the z of 5 given to putrow and the 9 given to ReadBack are ignored
    // rather than refused.
    ImageHandle *image = iopen(Path("s.sgi").c_str(), "w", IMG_VERBATIM(1), 2u, 4u, 2u, 1u);
    ASSERT_NE(image, nullptr);
    const std::uint16_t row[4] = {1, 2, 3, 4};
    ASSERT_EQ(putrow(image, row, 1, 5), 4);
    ASSERT_EQ(iclose(image), 0);
    const auto got = ReadBack(Path("s.sgi"), 1, 9);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3], 4);

    // dim 1 also ignores the row number: row 7 of channel 3 reads back the only row.
    image = iopen(Path("one.sgi").c_str(), "w", IMG_RLE(1), 1u, 4u, 1u, 1u);
    ASSERT_EQ(putrow(image, row, 0, 0), 4);
    ASSERT_EQ(iclose(image), 0);
    const auto again = ReadBack(Path("one.sgi"), 7, 3);
    ASSERT_EQ(again.size(), 4u);
    EXPECT_EQ(again[0], 1);
}

TEST_F(SgiImage, RewrittenRunLengthRowsAreAppendedAndCountAsWasted)
{
    ImageHandle *image = iopen(Path("w.sgi").c_str(), "w", IMG_RLE(1), 2u, 5u, 2u, 1u);
    ASSERT_NE(image, nullptr);
    // In 1-byte run-length groups a count with 0x80 set is followed by that many literal samples,
    // a plain count repeats the next sample, and 0 ends the row.
    const std::uint16_t first[5] = {1, 2, 3, 4, 5};   // 0x83 1 2 3, 1 4, 1 5, 0: 9 bytes
    const std::uint16_t second[5] = {7, 7, 7, 7, 7};  // 5 7 0: 3 bytes
    ASSERT_EQ(putrow(image, first, 0, 0), 5);
    ASSERT_EQ(putrow(image, second, 0, 0), 5);
    // A rewritten row is never overwritten in place: the 3-byte second encoding is appended after
    // the 9-byte first at 512 + 16 + 9, the table points at it, and the old 9 bytes are added to
    // wasted.
    EXPECT_EQ(image->rowstart[0], 512u + 16 + 9);
    EXPECT_EQ(image->rowsize[0], 3);
    // Row 1 was never written, so its size stays -1.
    EXPECT_EQ(image->rowsize[1], -1);
    EXPECT_EQ(image->wasted, 9u);
    ASSERT_EQ(iclose(image), 0);

    image = iopen(Path("w.sgi").c_str(), "r");
    ASSERT_NE(image, nullptr);
    // wasted is read back from the header, so the count survives close and reopen.
    EXPECT_EQ(image->wasted, 9u);
    std::uint16_t got[5] = {};
    ASSERT_EQ(getrow(image, got, 0, 0), 5);
    EXPECT_EQ(got[4], 7);
    // A table size of -1 makes getrow return -1, but unlike a damaged row it adds no message.
    EXPECT_EQ(getrow(image, got, 1, 0), -1) << "a row never written";
    EXPECT_TRUE(Messages().empty()) << "a row never written is no error";
    iclose(image);
}

TEST_F(SgiImage, SampleRangeFollowsWhatEachTypeCompares)
{
    // 300 does not fit a 1-byte sample and is stored as its low byte, 300 & 0xFF = 44; run-length
    // rows take pixmin and pixmax from the value passed in, 300, while verbatim rows compare the
    // stored 44.
    for (unsigned type : {IMG_VERBATIM(1), IMG_RLE(1)}) {
        ImageHandle *image = iopen(Path("r.sgi").c_str(), "w", type, 2u, 2u, 1u, 1u);
        const std::uint16_t row[2] = {300, 300};
        ASSERT_EQ(putrow(image, row, 0, 0), 2);
        EXPECT_EQ(image->pixmax, type == IMG_RLE(1) ? 300u : 44u);
        EXPECT_EQ(image->pixmin, type == IMG_RLE(1) ? 300u : 44u);
        ASSERT_EQ(iclose(image), 0);
        const auto got = ReadBack(Path("r.sgi"), 0, 0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0], 44);
    }
}

TEST_F(SgiImage, RangeAndDirectionErrors)
{
    // getrow on a write handle fails silently; putrow checks y against ysize 3 and z against zsize
    // 2 before writing anything.
    ImageHandle *w = iopen(Path("x.sgi").c_str(), "w", IMG_VERBATIM(1), 3u, 4u, 3u, 2u);
    std::uint16_t row[4] = {9, 9, 9, 9};
    EXPECT_EQ(getrow(w, row, 0, 0), -1);
    EXPECT_TRUE(Messages().empty()) << "the wrong direction is not reported";
    // These two out-of-range writes give the first two of the four img_seek messages checked at
    // the end.
    EXPECT_EQ(putrow(w, row, 3, 0), -1);
    EXPECT_EQ(putrow(w, row, 0, 2), -1);
    for (unsigned y = 0; y < 3; ++y) {
        for (unsigned z = 0; z < 2; ++z) {
            ASSERT_EQ(putrow(w, row, y, z), 4);
        }
    }
    ASSERT_EQ(iclose(w), 0);
    ImageHandle *r = iopen(Path("x.sgi").c_str(), "r");
    std::uint16_t untouched[4] = {1, 2, 3, 4};
    // Row 3 and row (unsigned)-1 both fail the range check, the second showing that the check does
    // not wrap; the caller's buffer is left as it was.
    EXPECT_EQ(getrow(r, untouched, 3, 0), -1);
    EXPECT_EQ(getrow(r, untouched, static_cast<unsigned>(-1), 0), -1);
    EXPECT_EQ(untouched[0], 1);
    // putrow on a read handle is refused without a message, as getrow on a write handle was.
    EXPECT_EQ(putrow(r, row, 0, 0), -1);
    iclose(r);
    // Exactly four messages: the two bad writes and the two bad reads; the wrong-direction calls
    // add none.
    EXPECT_EQ(Messages(), std::vector<std::string>(4, "img_seek: row number out of range\n"));
}

TEST_F(SgiImage, ModesOtherThanReadOrCreateAreRefused)
{
    struct {
        const char *mode;
        const char *message;
    } cases[] = {
        {"r+", "iopen: read/write mode not supported\n"},
        {"w+", "iopen: read/write mode not supported\n"},
        {"a", "iopen: bad mode a\n"},
        {"", "iopen: bad mode \n"},
    };
    for (const auto &c : cases) {
        Messages().clear();
        // Only "r" and "w" are accepted; "r+" and "w+" get their own message, any other mode is
        // echoed after "bad mode", and the refusal comes before any file is created.
        EXPECT_EQ(iopen(Path("m.sgi").c_str(), c.mode, IMG_VERBATIM(1), 1u, 1u, 1u, 1u), nullptr);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
        EXPECT_FALSE(std::filesystem::exists(Path("m.sgi"))) << c.mode;
    }
}

// Regression: 70000 used to be stored as 4464 (its low 16 bits), and types
// no reader understands were accepted, their files closed with success.
TEST_F(SgiImage, CreationRefusesWhatTheHeaderCannotStore)
{
    // Creation checks that each size the dim keeps fits the 16-bit header field, 65535 at most,
    // and that the type is one a reader understands; the message prints the type in hex, so
    // IMG_RLE(3) shows as 103.
    struct {
        unsigned type, dim, xsize, ysize, zsize;
        const char *message;  // null: accepted
    } cases[] = {
        {IMG_VERBATIM(1), 3, 70000, 2, 3,
         "iopen: image size 70000 x 2 x 3 too large, 65535 at most\n"},
        {IMG_RLE(1), 2, 8, 65536, 1, "iopen: image size 8 x 65536 x 1 too large, 65535 at most\n"},
        {IMG_RLE(2), 3, 8, 2, 0x10003,
         "iopen: image size 8 x 2 x 65539 too large, 65535 at most\n"},
        {IMG_RLE(3), 3, 8, 2, 3, "iopen: bad image type 103\n"},
        {0x201, 3, 8, 2, 3, "iopen: bad image type 201\n"},
        {IMG_VERBATIM(0), 3, 8, 2, 3, "iopen: bad image type 0\n"},
        {0x10001, 3, 8, 2, 3, "iopen: bad image type 10001\n"},
        // Sizes that dim tells the header to ignore, and the largest size.
        {IMG_VERBATIM(1), 1, 8, 70000, 70000, nullptr},
        {IMG_RLE(1), 2, 65535, 3, 70000, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << std::dec << " " << c.dim << " "
                                        << c.xsize << " " << c.ysize << " " << c.zsize);
        Messages().clear();
        const std::string path = Path("big.sgi");
        ImageHandle *image = iopen(path.c_str(), "w", c.type, c.dim, c.xsize, c.ysize, c.zsize);
        // A refused image must leave no file behind, so the checks have to run before the file is
        // opened.
        if (c.message != nullptr) {
            EXPECT_EQ(image, nullptr);
            EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
            EXPECT_FALSE(std::filesystem::exists(path)) << "no file is created for a refused image";
            continue;
        }
        // Only the sizes the dim keeps are checked: dim 1 with 70000 rows and channels, and dim 2
        // with 70000 channels, are accepted, and an xsize of 65535 is the largest allowed.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->xsize, c.xsize);
        EXPECT_EQ(iclose(image), 0);
        EXPECT_EQ(Messages(), std::vector<std::string>{});
        // Removed so that the next case's existence check starts with no file.
        std::filesystem::remove(path);
    }
}

// Regression: closing the null that a failed open returned crashed.
TEST_F(SgiImage, ClosingNullReturnsMinusOneSilently)
{
    // iclose of null must return -1 without calling the handler.
    EXPECT_EQ(iclose(nullptr), -1);
    // With no handler a reported failure ends the process (see the death test below), so any
    // message here would abort the run instead of only failing the check.
    i_seterror(nullptr);  // not even a message that would end the process
    // A missing file makes iopen return null with no message, and closing that null again gives
    // -1.
    EXPECT_EQ(iclose(iopen(Path("missing.sgi").c_str(), "r")), -1);
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

TEST_F(SgiImage, DamagedFilesFailTheOpenCleanly)
{
    // A 4 x 3 x 2 run-length image has 3 * 2 = 6 rows, so each table is 6 * 4 = 24 bytes: rowstart
    // at 512..535 and rowsize at 536..559.
    HeaderFields h;
    h.type = IMG_RLE(1);
    h.xsize = 4;
    h.ysize = 3;
    h.zsize = 2;
    const auto header = Header(h, true);
    struct {
        const char *name;
        std::vector<unsigned char> bytes;
        const char *message;
    } cases[] = {
        {"151 bytes", std::vector<unsigned char>(header.begin(), header.begin() + 151),
         "iopen: error on read of image header\n"},
        {"bad magic",
         [&] {
             auto b = header;
             b[0] = 0x12;
             b[1] = 0x34;
             return b;
         }(),
         "iopen: bad magic in image file 3412\n"},
        {"rowstart cut",
         [&] {
             // The 20 bytes after the header are four short of the 24-byte rowstart table.
             auto b = header;
             b.resize(512 + 20);
             return b;
         }(),
         "iopen: error on read of rowstart\n"},
        {"rowsize cut",
         [&] {
             // rowstart is complete but only 10 of the 24 rowsize bytes are present.
             auto b = header;
             b.resize(512 + 24 + 10);
             return b;
         }(),
         "iopen: error on read of rowsize\n"},
        {"tables of 4 billion rows in a small file",
         [&] {
             // Bytes 8 to 11 set ysize and zsize to 65535 each, about 4.29 billion rows, in a file
             // of only 4096 bytes; the open fails on the short read of rowstart, as with a cut
             // table.
             auto b = header;
             b[8] = b[9] = b[10] = b[11] = 0xFF;
             b.resize(4096);
             return b;
         }(),
         "iopen: error on read of rowstart\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Messages().clear();
        WriteFile(Path("bad.sgi"), c.bytes);
        // Each damaged file gives null and exactly one message.
        EXPECT_EQ(iopen(Path("bad.sgi").c_str(), "r"), nullptr);
        EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    }
    Messages().clear();
    // Unlike a damaged file, one that cannot be opened is not reported.
    EXPECT_EQ(iopen(Path("missing.sgi").c_str(), "r"), nullptr);
    EXPECT_TRUE(Messages().empty()) << "a missing file fails silently";
}

// Rows of damaged or foreign run-length files: too long for the scratch
// buffer, too many samples, no terminator, a table entry beyond the file.
TEST_F(SgiImage, DamagedRunLengthRowsAreRefused)
{
    // dim 2 with 4 x 5 samples has five rows, so the two tables take 20 bytes each and row data
    // begins at 512 + 40.
    HeaderFields h;
    h.type = IMG_RLE(1);
    h.dim = 2;
    h.xsize = 4;
    h.ysize = 5;
    auto b = Header(h, true);
    const std::uint32_t data = 512 + 40;
    const std::vector<std::vector<unsigned char>> rows = {
        {0x84, 1, 2, 3, 4, 0},                // good
        {0x7F, 1, 0},                         // 127 samples into a row of 4
        {0x82, 1, 2},                         // no terminator
        std::vector<unsigned char>(5000, 1),  // longer than the scratch buffer
        {2, 9, 0},                            // points beyond the file
    };
    std::uint32_t at = data;
    std::vector<std::uint32_t> starts, sizes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Row 4's start, 1 << 30, lies far past the end of the file; the others follow one another
        // from 512 + 40.
        starts.push_back(i == 4 ? 1u << 30 : at);
        sizes.push_back(static_cast<std::uint32_t>(rows[i].size()));
        at += static_cast<std::uint32_t>(rows[i].size());
    }
    for (auto s : starts)
        sgitest::Put(b, s, 4, true);
    for (auto s : sizes)
        sgitest::Put(b, s, 4, true);
    for (const auto &r : rows)
        b.insert(b.end(), r.begin(), r.end());
    WriteFile(Path("rows.sgi"), b);

    ImageHandle *image = iopen(Path("rows.sgi").c_str(), "r");
    ASSERT_NE(image, nullptr);
    std::uint16_t got[4] = {};
    EXPECT_EQ(getrow(image, got, 0, 0), 4);
    EXPECT_EQ(got[3], 4);
    // Rows 1 to 4 each fail with their own message, in the order listed below: too many samples,
    // no terminator, too long to fit, and the read past the end.
    for (unsigned y = 1; y < 5; ++y) {
        EXPECT_EQ(getrow(image, got, y, 0), -1) << y;
    }
    iclose(image);
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{
                  "getrow: run-length row describes more than 4 samples\n",
                  "getrow: run-length row ends without a terminator\n",
                  "getrow: run-length row of 5000 bytes does not fit a row of 4 samples\n",
                  "getrow: error on read of row\n"}));
}

TEST_F(SgiImage, LongMessagesAreCutToTheBuffer)
{
    // A path of over 3000 characters makes the open fail with a message longer than the message
    // buffer.
    const std::string name = Path(std::string(3000, 'n') + ".sgi");
    EXPECT_EQ(iopen(name.c_str(), "w", IMG_VERBATIM(1), 1u, 1u, 1u, 1u), nullptr);
    ASSERT_EQ(Messages().size(), 1u);
    // The message is cut to 2047 characters and keeps its start.
    EXPECT_EQ(Messages()[0].size(), 2047u);
    EXPECT_EQ(Messages()[0].rfind("iopen: can't open output file ", 0), 0u);
}

TEST_F(SgiImage, DescriptorsHandedInAreUsedFromTheirPosition)
{
    // Opened read-write, so the descriptor could serve either direction.
    const int fd = ::open(Path("fd.sgi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ImageHandle *w = fiopen(fd, "w", IMG_RLE(1), 2u, 3u, 2u, 1u);
    ASSERT_NE(w, nullptr);
    const std::uint16_t row[3] = {4, 5, 6};
    ASSERT_EQ(putrow(w, row, 1, 0), 3);
    ASSERT_EQ(iclose(w), 0);
    // F_GETFD failing shows that iclose closed the descriptor handed to fiopen.
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "iclose closes a descriptor handed in";

    const int rfd = ::open(Path("fd.sgi").c_str(), O_RDONLY);
    ImageHandle *r = fiopen(rfd, "r");
    ASSERT_NE(r, nullptr);
    std::uint16_t got[3] = {};
    ASSERT_EQ(getrow(r, got, 1, 0), 3);
    EXPECT_EQ(got[2], 6);
    iclose(r);

    const int bad = ::open(Path("fd.sgi").c_str(), O_RDONLY);
    ::lseek(bad, 100, SEEK_SET);
    // The header is read from where the descriptor stands, offset 100 here, so no valid header is
    // found; the failed open leaves the descriptor open for the caller.
    EXPECT_EQ(fiopen(bad, "r"), nullptr) << "the header is read where the descriptor stands";
    EXPECT_NE(::fcntl(bad, F_GETFD), -1) << "a failed open leaves the caller's descriptor open";
    ::close(bad);
    // A descriptor of -1 is refused for writing, with a message naming it.
    EXPECT_EQ(fiopen(-1, "w", IMG_RLE(1), 2u, 3u, 2u, 1u), nullptr);
    EXPECT_EQ(Messages().back(), "iopen: can't open output file (descriptor -1)\n");
}

// Every row of every type and byte order read through a caller's source in
// memory, as through the file; a source that fails or ends early fails the
// open or the row, and the source is never closed.
TEST_F(SgiImage, SourcesReadWhatTheFileHolds)
{
    // A source in memory: the bytes, a read position, and a switch that makes every seek fail.
    struct Memory {
        std::vector<unsigned char> bytes;
        std::size_t at = 0;
        bool failSeeks = false;
    };
    ImageSource source{};
    // read copies at most what remains after the position, nothing once the position is at or past
    // the end, and advances the position; the inner min keeps the subtraction from wrapping after
    // a seek beyond the end.
    source.read = [](void *data, void *buffer, std::size_t count) -> long {
        auto &m = *static_cast<Memory *>(data);
        const std::size_t n = std::min(count, m.bytes.size() - std::min(m.at, m.bytes.size()));
        std::memcpy(buffer, m.bytes.data() + m.at, n);
        m.at += n;
        return static_cast<long>(n);
    };
    // seek moves the position even past the end, as a file would, and reports failure only when
    // failSeeks is set.
    source.seek = [](void *data, std::uint64_t offset) -> int {
        auto &m = *static_cast<Memory *>(data);
        m.at = static_cast<std::size_t>(offset);
        return m.failSeeks ? -1 : 0;
    };
    for (const unsigned type : {IMG_VERBATIM(1), IMG_VERBATIM(2), IMG_RLE(1), IMG_RLE(2)}) {
        ImageHandle *w = iopen(Path("s.sgi").c_str(), "w", type, 3u, 40u, 7u, 2u);
        ASSERT_NE(w, nullptr);
        const unsigned mask = IMG_BPP(type) == 1 ? 0xFF : 0xFFFF;
        for (unsigned z = 0; z < 2; ++z) {
            for (unsigned y = 0; y < 7; ++y) {
                ASSERT_EQ(putrow(w, Row(40, y, z, mask).data(), y, z), 40);
            }
        }
        ASSERT_EQ(iclose(w), 0);
        Memory memory{ReadFile(Path("s.sgi"))};
        source.data = &memory;
        ImageHandle *r = isopen(&source, "r");
        ASSERT_NE(r, nullptr) << type;
        // A handle read through a source has no descriptor, so fd is -1.
        EXPECT_EQ(r->fd, -1);
        std::vector<std::uint16_t> row(40);
        for (unsigned z = 0; z < 2; ++z) {
            for (unsigned y = 0; y < 7; ++y) {
                ASSERT_EQ(getrow(r, row.data(), y, z), 40);
                EXPECT_EQ(row, Row(40, y, z, mask)) << type << " row " << y << " channel " << z;
            }
        }
        EXPECT_EQ(iclose(r), 0);

        // Run-length: 7 * 2 = 14 rows give tables of 56 bytes each, ending at 624, so 600 bytes
        // cut the rowsize table and the open fails; verbatim: the 512-byte header is whole and the
        // open succeeds, but row 6 of channel 1 starts at 512 + 13 * 40 * bytes per sample, at
        // least 1032, past 700.
        memory.bytes.resize(IMG_STORAGE(type) == IMG_STORAGE_RLE ? 600 : 700);
        // Rewound so that the next open reads the header from offset 0.
        memory.at = 0;
        r = isopen(&source, "r");
        if (r != nullptr) {  // verbatim: the cut shows when the row is read
            EXPECT_LT(getrow(r, row.data(), 6, 1), 0);
            iclose(r);
        }
        // With every seek failing the open is refused for each type, so the open seeks before it
        // reads.
        memory.failSeeks = true;
        EXPECT_EQ(isopen(&source, "r"), nullptr);
    }
    // Sources are read-only: "w" is refused with a message.
    EXPECT_EQ(isopen(&source, "w"), nullptr);
    EXPECT_EQ(Messages().back(), "isopen: bad mode w, only \"r\"\n");
}

// What the first bytes say: no magic, a readable header of either byte
// order (its effective sizes and the bytes it claims), an unreadable one.
TEST_F(SgiImage, ExamineReadsTheHeaderFieldsAlone)
{
    // img_examine fills info from header bytes in memory without opening anything.
    ImageInfo info{};
    const unsigned char none[12] = {'I', 'I', 42, 0};
    // Bytes without the magic give 0, even when only one byte is offered.
    EXPECT_EQ(img_examine(none, sizeof none, &info), 0);
    EXPECT_EQ(img_examine(none, 1, &info), 0);
    // Images of 5 x 4 x 3 samples as the header has them.
    struct {
        // A result of 1 is a usable header, and -1 one with the magic but a bad type, a dim above
        // 3 or an xsize of 0; rows and channels are the sizes left after dim, and filebytes is
        // what the header claims the file holds.
        unsigned type, dim, xsize;
        bool big;
        int result;
        unsigned rows, channels;
        std::uint64_t filebytes;
    } cases[] = {
        {IMG_VERBATIM(2), 3, 5, true, 1, 4, 3, 512 + 5 * 4 * 3 * 2},
        {IMG_VERBATIM(1), 2, 5, false, 1, 4, 1, 512 + 5 * 4},
        {IMG_RLE(1), 1, 5, true, 1, 1, 1, 512 + 8 * 4 * 3},
        {IMG_RLE(3), 3, 5, true, -1, 4, 3, 0},
        {0x201, 3, 5, false, -1, 4, 3, 0},
        {IMG_RLE(1), 4, 5, true, -1, 4, 3, 0},
        {IMG_RLE(1), 3, 0, true, -1, 4, 3, 0},
    };
    for (const auto &c : cases) {
        HeaderFields fields;
        fields.type = c.type;
        fields.dim = c.dim;
        fields.xsize = c.xsize;
        fields.ysize = 4;
        fields.zsize = 3;
        const std::vector<unsigned char> header = Header(fields, c.big);
        EXPECT_EQ(img_examine(header.data(), header.size(), &info), c.result) << c.type;
        // info is filled even when the result is -1.
        EXPECT_EQ(info.type, c.type);
        EXPECT_EQ(info.rows, c.rows);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.swapped, c.big == HOST_LITTLE ? 1 : 0);
        // Verbatim filebytes is 512 plus every sample, 512 + 5 * 4 * 3 * 2 = 632; run-length
        // filebytes is 512 plus 8 table bytes per row from the stored 4 x 3 even at dim 1, 512 +
        // 96 = 608.
        if (c.result == 1) {
            EXPECT_EQ(info.filebytes, c.filebytes);
        }
        // Eleven bytes end inside the size fields, so even the good headers are unreadable and
        // give -1.
        EXPECT_EQ(img_examine(header.data(), 11, &info), -1) << "cut inside the fields";
    }
    EXPECT_TRUE(Messages().empty());
}

using SgiImageDeathTest = SgiImage;

TEST_F(SgiImageDeathTest, WithoutAHandlerAFailureEndsTheProcess)
{
    // The threadsafe style re-runs the test binary in the child instead of forking the current
    // process state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    sgitest::WriteFile(Path("junk.sgi"), std::vector<unsigned char>(200, 'x'));
    const std::string path = Path("junk.sgi");
    // With no handler, the bad-magic message goes to stderr and the process exits with code 1.
    EXPECT_EXIT(
        {
            i_seterror(nullptr);
            iopen(path.c_str(), "r");
        },
        ::testing::ExitedWithCode(1), "iopen: bad magic in image file 7878");
}

// Buffered access -----------------------------------------------------------

TEST_F(SgiImage, PutpixFillsRowsAndCloseFlushesTheLast)
{
    // Samples fed one at a time into a 2 x 2 verbatim image: putpix returns the sample, and a full
    // row is written only when the next sample arrives.
    ImageHandle *w = iopen(Path("p.sgi").c_str(), "w", IMG_VERBATIM(1), 2u, 2u, 2u, 1u);
    ASSERT_NE(w, nullptr);
    for (int v : {10, 11, 12, 13}) {
        ASSERT_EQ(putpix(w, static_cast<unsigned>(v)), v);
    }
    const auto beforeClose = ReadFile(Path("p.sgi"));
    // 514 is the 512-byte header plus row 0's two bytes; row 1 is still buffered.
    EXPECT_EQ(beforeClose.size(), 514u) << "row 0 was written when the third sample came";
    // A fifth sample has no row left to go to: -1 and IMG_EOF, and later samples keep failing.
    EXPECT_EQ(putpix(w, 14), -1);
    EXPECT_TRUE(w->flags & IMG_EOF);
    EXPECT_EQ(putpix(w, 15), -1);
    // iclose writes the buffered row 1, bringing the file to 516 bytes.
    ASSERT_EQ(iclose(w), 0);
    const auto b = ReadFile(Path("p.sgi"));
    ASSERT_EQ(b.size(), 516u);
    EXPECT_EQ(std::vector<unsigned>(b.begin() + 512, b.end()),
              (std::vector<unsigned>{10, 11, 12, 13}));

    ImageHandle *r = iopen(Path("p.sgi").c_str(), "r");
    for (int v : {10, 11, 12, 13}) {
        EXPECT_EQ(getpix(r), v);
    }
    // getpix likewise returns -1 with IMG_EOF after the four samples, and keeps returning -1.
    EXPECT_EQ(getpix(r), -1);
    EXPECT_TRUE(r->flags & IMG_EOF);
    EXPECT_EQ(getpix(r), -1);
    iclose(r);
}

TEST_F(SgiImage, GetpixWalksChannelByChannelAndStopsAtTheEnd)
{
    // getpix steps along x, then to the next row, then to the next channel, so the walk lists all
    // of channel 0 before channel 1.
    const unsigned xsize = 3, ysize = 2, zsize = 3;
    ImageHandle *w = iopen(Path("g.sgi").c_str(), "w", IMG_RLE(2), 3u, xsize, ysize, zsize);
    for (unsigned z = 0; z < zsize; ++z) {
        for (unsigned y = 0; y < ysize; ++y) {
            std::uint16_t row[3];
            for (unsigned x = 0; x < xsize; ++x) {
                row[x] = static_cast<std::uint16_t>(1000 * z + 10 * y + x);
            }
            putrow(w, row, y, z);
        }
    }
    ASSERT_EQ(iclose(w), 0);
    ImageHandle *r = iopen(Path("g.sgi").c_str(), "r");
    std::vector<int> walk;
    // The loop stops at the first negative value, the end of the image.
    for (int v; (v = getpix(r)) >= 0;) {
        walk.push_back(v);
    }
    EXPECT_EQ(walk, (std::vector<int>{0, 1, 2, 10, 11, 12, 1000, 1001, 1002, 1010, 1011, 1012, 2000,
                                      2001, 2002, 2010, 2011, 2012}));
    iclose(r);

    // A one-row dim-1 image: getpix ends after its four samples.
    w = iopen(Path("line.sgi").c_str(), "w", IMG_VERBATIM(1), 1u, 4u, 1u, 1u);
    for (int v : {5, 6, 7, 8})
        putpix(w, static_cast<unsigned>(v));
    iclose(w);
    r = iopen(Path("line.sgi").c_str(), "r");
    for (int v : {5, 6, 7, 8})
        EXPECT_EQ(getpix(r), v);
    EXPECT_EQ(getpix(r), -1);
    iclose(r);
}

// iflush writes the partly filled row now, but the samples stay buffered and the position is kept,
// so later putpix calls go on filling the same row.
TEST_F(SgiImage, IflushTwiceWritesTheRowTwice)
{
    ImageHandle *w = iopen(Path("f.sgi").c_str(), "w", IMG_RLE(1), 2u, 4u, 2u, 1u);
    putpix(w, 1);
    putpix(w, 2);
    EXPECT_EQ(iflush(w), 0);
    const auto first = w->rowsize[0];
    // Flushing again appends a second copy of the row and counts the first copy's bytes as wasted.
    EXPECT_EQ(iflush(w), 0);
    EXPECT_EQ(w->wasted, static_cast<std::uint32_t>(first));
    putpix(w, 3);
    putpix(w, 4);
    // iclose writes the row a third time, now 1 2 3 4, so the two partial copies of the same
    // length are both wasted: 2 * first.
    ASSERT_EQ(iclose(w), 0);
    ImageHandle *r = iopen(Path("f.sgi").c_str(), "r");
    std::uint16_t got[4];
    ASSERT_EQ(getrow(r, got, 0, 0), 4);
    EXPECT_EQ(std::vector<unsigned>(got, got + 4), (std::vector<unsigned>{1, 2, 3, 4}));
    EXPECT_EQ(r->wasted, static_cast<std::uint32_t>(2 * first));
    iclose(r);
}

TEST_F(SgiImage, GetpixOnAFileCutShortSetsTheErrorBitAndRetries)
{
    ImageHandle *w = iopen(Path("c.sgi").c_str(), "w", IMG_VERBATIM(1), 2u, 4u, 2u, 1u);
    const std::uint16_t row[4] = {1, 2, 3, 4};
    putrow(w, row, 0, 0);
    putrow(w, row, 1, 0);
    ASSERT_EQ(iclose(w), 0);
    // 516 bytes keep the header and row 0's four bytes and drop row 1.
    ASSERT_EQ(::truncate(Path("c.sgi").c_str(), 516), 0);
    ImageHandle *r = iopen(Path("c.sgi").c_str(), "r");
    for (int v : {1, 2, 3, 4})
        EXPECT_EQ(getpix(r), v);
    // The failed read of row 1 sets IMG_ERROR rather than IMG_EOF, and the next getpix tries the
    // row again, so it is reported a second time.
    EXPECT_EQ(getpix(r), -1);
    EXPECT_TRUE(r->flags & IMG_ERROR);
    EXPECT_FALSE(r->flags & IMG_EOF);
    EXPECT_EQ(getpix(r), -1);
    EXPECT_EQ(Messages(), std::vector<std::string>(2, "getrow: error on read of row\n"));
    iclose(r);
}

TEST_F(SgiImage, WideImagesUseTheFullSixteenBitRange)
{
    // 40000 is above the 32767 a signed 16-bit field holds but within 65535, and i % 251 makes
    // consecutive samples always differ.
    const unsigned xsize = 40000;
    ImageHandle *w = iopen(Path("wide.sgi").c_str(), "w", IMG_RLE(1), 2u, xsize, 2u, 1u);
    ASSERT_NE(w, nullptr);
    for (unsigned i = 0; i < 2 * xsize; ++i) {
        ASSERT_EQ(putpix(w, i % 251), static_cast<int>(i % 251));
    }
    ASSERT_EQ(iclose(w), 0);
    ImageHandle *r = iopen(Path("wide.sgi").c_str(), "r");
    for (unsigned i = 0; i < 2 * xsize; ++i) {
        ASSERT_EQ(getpix(r), static_cast<int>(i % 251)) << i;
    }
    // After the 2 * 40000 samples getpix ends with -1.
    EXPECT_EQ(getpix(r), -1);
    iclose(r);
}

}  // namespace
