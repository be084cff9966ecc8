// Rows read through the reading handle's read-ahead: files several times
// larger than its blocks, read in file order, backwards, at random and
// channel by channel in loads (as the photo reader does); files of other
// writers; run-length tables out of file order with rows sharing one
// encoding; rows longer than a block; a file cut short that grows again.

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "sgi_testutil.h"

namespace {

using sgitest::Messages;
using sgitest::Picture;

constexpr std::size_t MANY_BLOCKS = 256 * 1024 + 1;  // more than a handle keeps

// Samples with runs of every length up to 9 between stretches of noise, so
// that run-length rows hold both kinds of group and vary in length; without
// runs, the longest rows that run-length coding makes.
Picture Noise(unsigned width, unsigned height, unsigned depth, unsigned maxval, unsigned seed,
              bool runs = true)
{
    Picture p{width, height, depth, maxval, {}};
    std::mt19937 random(seed);
    unsigned value = 0;
    unsigned runLeft = 0;
    for (std::size_t i = 0; i < std::size_t{width} * height * depth; ++i) {
        if (runLeft == 0) {
            value = random() % (maxval + 1);
            runLeft = runs && random() % 3 == 0 ? 1 + random() % 9 : 1;
        }
        --runLeft;
        p.samples.push_back(value);
    }
    return p;
}

// Row y (0 the bottom row, as the file counts) of channel z.
std::vector<std::uint16_t> PictureRow(const Picture &p, unsigned y, unsigned z)
{
    std::vector<std::uint16_t> row(p.width);
    for (unsigned x = 0; x < p.width; ++x) {
        row[x] = static_cast<std::uint16_t>(p.At(x, p.height - 1 - y, z));
    }
    return row;
}

enum class Order { File, Backward, Random, PhotoLoads };

const char *Name(Order order)
{
    switch (order) {
    case Order::File:
        return "file order";
    case Order::Backward:
        return "backwards";
    case Order::Random:
        return "random order";
    case Order::PhotoLoads:
        return "photo loads";
    }
    return "";
}

// Every (y, z) once. Photo loads: 7 rows at a time from the top, each
// channel's rows of a load ascending, the channels in turn.
std::vector<std::pair<unsigned, unsigned>> RowOrder(unsigned ysize, unsigned zsize, Order order)
{
    std::vector<std::pair<unsigned, unsigned>> rows;
    if (order == Order::PhotoLoads) {
        constexpr unsigned LOAD = 7;
        for (unsigned top = ysize; top > 0; top -= std::min(top, LOAD)) {
            const unsigned bottom = top - std::min(top, LOAD);
            for (unsigned z = 0; z < zsize; ++z) {
                for (unsigned y = bottom; y < top; ++y) {
                    rows.emplace_back(y, z);
                }
            }
        }
        return rows;
    }
    for (unsigned z = 0; z < zsize; ++z) {
        for (unsigned y = 0; y < ysize; ++y) {
            rows.emplace_back(y, z);
        }
    }
    if (order == Order::Backward) {
        std::reverse(rows.begin(), rows.end());
    } else if (order == Order::Random) {
        std::shuffle(rows.begin(), rows.end(), std::mt19937(7));
    }
    return rows;
}

// Reads every row of the file in `order` through one handle; `expected`
// gives row (y, z).
template <typename Expected>
testing::AssertionResult ReadsAsExpected(const std::string &path, Order order, Expected expected)
{
    ImageHandle *image = iopen(path.c_str(), "r");
    if (image == nullptr) {
        return testing::AssertionFailure() << "cannot open " << path;
    }
    const unsigned zsize = image->dim < 3 ? 1 : image->zsize;
    std::vector<std::uint16_t> row(image->xsize);
    testing::AssertionResult result = testing::AssertionSuccess();
    for (const auto &[y, z] : RowOrder(image->ysize, zsize, order)) {
        std::fill(row.begin(), row.end(), 0xDEAD);
        if (getrow(image, row.data(), y, z) != static_cast<int>(row.size()) ||
            row != expected(y, z)) {
            result = testing::AssertionFailure()
                     << Name(order) << ": row " << y << " of channel " << z;
            break;
        }
    }
    iclose(image);
    return result;
}

class SgiReadAhead : public sgitest::SgiTest {};

TEST_F(SgiReadAhead, FilesOfOtherWritersReadInAnyOrder)
{
    const std::string pillow = std::string("/usr/bin/python3 ") + TOOLKIT_SOURCE_DIR +
                               "/tests/fixtures/sgi/pillow_sgi.py encode SRC OUT";
    struct {
        std::string write;  // SRC and OUT are replaced
        unsigned depth, maxval, width, height;
        int shift;   // Pillow stores 8-bit samples in 2 bytes as v << 8
        bool large;  // the file is larger than the blocks a handle keeps
    } cases[] = {
        {"pnmtosgi -rle SRC > OUT", 3, 255, 700, 400, 0, true},
        {"pnmtosgi -rle SRC > OUT", 1, 65535, 700, 400, 0, true},
        {"pnmtosgi -verbatim SRC > OUT", 1, 255, 900, 400, 0, true},
        {"pnmtosgi -verbatim SRC > OUT", 3, 65535, 300, 200, 0, true},
        {pillow + " 1", 3, 255, 400, 300, 0, true},
        // Rows that straddle blocks, and rows longer than a block, which are
        // read on their own (pnmtosgi takes at most 32767 columns).
        {"pnmtosgi -rle SRC > OUT", 3, 255, 32767, 3, 0, false},
        {pillow + " 2", 1, 255, 40000, 3, 8, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.write << ", " << c.depth << " channels, maxval "
                                        << c.maxval << ", " << c.width << " x " << c.height);
        const Picture source = Noise(c.width, c.height, c.depth, c.maxval, c.width + c.depth);
        const std::string src = Path(c.depth == 1 ? "src.pgm" : "src.ppm");
        const std::string out = Path("foreign.sgi");
        sgitest::WriteNetpbm(src, source);
        std::string command = c.write;
        command.replace(command.find("SRC"), 3, src);
        command.replace(command.find("OUT"), 3, out);
        if (!sgitest::RunTool(command + " 2>/dev/null")) {
            continue;
        }
        if (c.large) {
            EXPECT_GT(sgitest::ReadFile(out).size(), MANY_BLOCKS);
        }
        for (Order order : {Order::File, Order::Backward, Order::Random, Order::PhotoLoads}) {
            EXPECT_TRUE(ReadsAsExpected(out, order, [&](unsigned y, unsigned z) {
                std::vector<std::uint16_t> row = PictureRow(source, y, z);
                for (std::uint16_t &v : row) {
                    v = static_cast<std::uint16_t>(v << c.shift);
                }
                return row;
            }));
        }
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// Another program's layout: encodings stored in a shuffled order, every
// fifth row sharing the encoding of the row three below it, either byte
// order, 1- and 2-byte code units.
std::vector<unsigned char> ShuffledRunLengthFile(const Picture &p, int bpp, bool big)
{
    const unsigned rows = p.height * p.depth;
    auto sharedWith = [](unsigned i) { return i % 5 == 4 ? i - 3 : i; };
    std::vector<unsigned> unique;
    for (unsigned i = 0; i < rows; ++i) {
        if (sharedWith(i) == i) {
            unique.push_back(i);
        }
    }
    std::shuffle(unique.begin(), unique.end(), std::mt19937(11));

    std::vector<std::uint32_t> start(rows), length(rows);
    std::vector<unsigned char> data;
    std::uint32_t at = 512 + 8 * rows;
    for (unsigned i : unique) {
        const unsigned y = i % p.height;
        const unsigned z = i / p.height;
        std::vector<std::uint16_t> row = PictureRow(p, y, z);
        std::vector<std::uint16_t> codes(row.size() * 2 + 8);
        const int units =
            img_rle_compact(row.data(), 2, codes.data(), bpp, static_cast<int>(row.size()));
        std::vector<unsigned char> encoded;
        for (int u = 0; u < units; ++u) {
            const unsigned unit =
                bpp == 1 ? reinterpret_cast<unsigned char *>(codes.data())[u] : codes[u];
            sgitest::Put(encoded, unit, bpp, big);
        }
        start[i] = at;
        length[i] = static_cast<std::uint32_t>(encoded.size());
        at += length[i];
        data.insert(data.end(), encoded.begin(), encoded.end());
    }
    sgitest::HeaderFields h;
    h.type = IMG_RLE(bpp);
    h.xsize = p.width;
    h.ysize = p.height;
    h.zsize = p.depth;
    std::vector<unsigned char> file = sgitest::Header(h, big);
    for (const auto *table : {&start, &length}) {
        for (unsigned i = 0; i < rows; ++i) {
            sgitest::Put(file, (*table)[sharedWith(i)], 4, big);
        }
    }
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

TEST_F(SgiReadAhead, RunLengthTablesOutOfFileOrderWithSharedRows)
{
    struct {
        int bpp;
        bool big;
        unsigned width, height;
        bool runs;
    } cases[] = {
        {1, true, 900, 160, true},  {1, false, 900, 160, true}, {2, true, 900, 160, true},
        {2, false, 900, 160, true}, {2, true, 40000, 5, false},  // rows of about 80 KB: longer than
                                                                 // a block
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpp << " bytes, " << (c.big ? "big" : "little")
                                        << "-endian, " << c.width << " x " << c.height);
        const Picture source = Noise(c.width, c.height, 3, c.bpp == 2 ? 65535 : 255, 3, c.runs);
        const std::string path = Path("shuffled.sgi");
        const auto file = ShuffledRunLengthFile(source, c.bpp, c.big);
        ASSERT_GT(file.size(), MANY_BLOCKS);
        sgitest::WriteFile(path, file);
        auto expected = [&](unsigned y, unsigned z) {
            const unsigned i = y + z * source.height;
            const unsigned shared = i % 5 == 4 ? i - 3 : i;
            return PictureRow(source, shared % source.height, shared / source.height);
        };
        for (Order order : {Order::File, Order::Backward, Order::Random, Order::PhotoLoads}) {
            EXPECT_TRUE(ReadsAsExpected(path, order, expected));
        }
    }
    EXPECT_EQ(Messages(), std::vector<std::string>{});
}

// A row the file lacks fails each time it is asked for, and reads once the
// file holds it: the block that was cut short is not kept as the truth.
TEST_F(SgiReadAhead, ARowCutShortFailsUntilTheFileGrows)
{
    constexpr unsigned XSIZE = 1000, YSIZE = 150;
    const Picture source = Noise(XSIZE, YSIZE, 1, 255, 5);
    sgitest::HeaderFields h;
    h.dim = 2;
    h.xsize = XSIZE;
    h.ysize = YSIZE;
    std::vector<unsigned char> file = sgitest::Header(h, true);
    for (unsigned y = 0; y < YSIZE; ++y) {
        for (std::uint16_t v : PictureRow(source, y, 0)) {
            file.push_back(static_cast<unsigned char>(v));
        }
    }
    const std::size_t cut = 512 + 90 * XSIZE + 500;  // inside row 90, beyond the first block
    const std::string path = Path("cut.sgi");
    sgitest::WriteFile(path, std::vector<unsigned char>(file.begin(), file.begin() + cut));

    ImageHandle *image = iopen(path.c_str(), "r");
    ASSERT_NE(image, nullptr);
    std::vector<std::uint16_t> row(XSIZE);
    for (unsigned y : {0u, 89u, 10u}) {
        ASSERT_EQ(getrow(image, row.data(), y, 0), static_cast<int>(XSIZE));
        EXPECT_EQ(row, PictureRow(source, y, 0)) << y;
    }
    for (unsigned y : {90u, 91u, 90u}) {
        EXPECT_EQ(getrow(image, row.data(), y, 0), -1) << y;
    }
    EXPECT_EQ(Messages(), std::vector<std::string>(3, "getrow: error on read of row\n"));

    sgitest::WriteFile(path, file);  // the writer finishes the file
    for (unsigned y : {90u, 149u, 89u}) {
        ASSERT_EQ(getrow(image, row.data(), y, 0), static_cast<int>(XSIZE));
        EXPECT_EQ(row, PictureRow(source, y, 0)) << y;
    }
    iclose(image);
}

}  // namespace
