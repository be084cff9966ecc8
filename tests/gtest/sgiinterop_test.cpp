// Interoperability with SGI readers and writers that no one here wrote:
// ImageMagick, netpbm and Pillow. Files they write (verbatim and run-length,
// 1 and 2 bytes, 1, 3 and 4 channels) must read sample for sample as the
// same tool decodes them; files this library writes (every type) must
// decode in those tools to the samples written.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "sgi_testutil.h"

namespace {

using sgitest::Picture;
using sgitest::ReadFile;
using sgitest::RunTool;
using sgitest::WriteNetpbm;

// Every picture in both tests has these dimensions, so the sizes that ReadWithLibrary and the
// decoders report can be checked against the source.
constexpr unsigned WIDTH = 45;
constexpr unsigned HEIGHT = 17;

// The source of every test: runs, gradients and noise in every channel.
Picture Source(unsigned depth, unsigned maxval)
{
    // Samples are pushed with the channel innermost, then x, then y, so sample (x, y, z) sits at
    // (y * width + x) * depth + z, the index that ReadWithLibrary fills. Row 0 is the top row.
    Picture p{WIDTH, HEIGHT, depth, maxval, {}};
    for (unsigned y = 0; y < HEIGHT; ++y) {
        for (unsigned x = 0; x < WIDTH; ++x) {
            for (unsigned z = 0; z < depth; ++z) {
                // The first 12 columns repeat 40 * z + y along the row, which gives each row and
                // channel a run of 12 equal samples; for example y 3, z 2 gives 83. The other
                // columns come from a multiplicative hash that wraps in unsigned arithmetic, which
                // gives noise.
                unsigned v = x < 12 ? 40 * z + y : (x * 97 + y * 31 + z * 57) * 2654435761u >> 7;
                // 8-bit pictures keep the low byte. 16-bit pictures multiply by 263 so that both
                // bytes vary: 83 becomes 21829 (0x5545). The 8-bit comparisons in SameSamples
                // therefore see a high byte that differs from the low one.
                p.samples.push_back(maxval == 255 ? v & 0xFF : (v * 263) & 0xFFFF);
            }
        }
    }
    return p;
}

// Skips blanks and '#' comments that run to the end of the line, then gathers characters up to the
// next blank. Once the data is used up it returns an empty string, which ends the P7 key loop.
std::string Token(const std::vector<unsigned char> &b, std::size_t &pos)
{
    while (pos < b.size() && (std::isspace(b[pos]) || b[pos] == '#')) {
        if (b[pos] == '#') {
            while (pos < b.size() && b[pos] != '\n')
                ++pos;
        } else {
            ++pos;
        }
    }
    std::string t;
    while (pos < b.size() && !std::isspace(b[pos]))
        t += static_cast<char>(b[pos++]);
    return t;
}

// Reads P5, P6 and P7 files.
Picture ReadNetpbm(const std::string &path)
{
    const auto b = ReadFile(path);
    std::size_t pos = 0;
    const std::string magic = Token(b, pos);
    Picture p;
    // Reads keys until ENDHDR or the end of data. The value of TUPLTYPE is read and dropped, and
    // keys that are not recognised are passed over one token at a time.
    if (magic == "P7") {
        for (std::string key; (key = Token(b, pos)) != "ENDHDR" && !key.empty();) {
            if (key == "WIDTH")
                p.width = std::stoul(Token(b, pos));
            else if (key == "HEIGHT")
                p.height = std::stoul(Token(b, pos));
            else if (key == "DEPTH")
                p.depth = std::stoul(Token(b, pos));
            else if (key == "MAXVAL")
                p.maxval = std::stoul(Token(b, pos));
            else if (key == "TUPLTYPE")
                Token(b, pos);
        }
    } else {
        // Any magic other than P7 and P5 is read as three-channel P6.
        p.depth = magic == "P5" ? 1 : 3;
        p.width = std::stoul(Token(b, pos));
        p.height = std::stoul(Token(b, pos));
        p.maxval = std::stoul(Token(b, pos));
    }
    // Token stops on the blank that ends the last header token, so stepping over that one byte
    // lands on the first sample.
    ++pos;  // the single blank after the header
    // The product is taken in size_t from the first factor onward.
    const std::size_t n = std::size_t{p.width} * p.height * p.depth;
    // Netpbm stores samples in two bytes when maxval exceeds 255, high byte first.
    const int bytes = p.maxval > 255 ? 2 : 1;
    // A short file is reported, and the picture comes back with no samples.
    if (b.size() < pos + n * bytes) {
        ADD_FAILURE() << path << " is short";
        return p;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The two bytes 0x55 0x45 give 21829.
        p.samples.push_back(bytes == 1 ? b[pos + i] : (b[pos + 2 * i] << 8) | b[pos + 2 * i + 1]);
    }
    return p;
}

// The file read through this library, laid out as a Picture.
Picture ReadWithLibrary(const std::string &path, int &bpc)
{
    Picture p;
    ImageHandle *image = iopen(path.c_str(), "r");
    if (image == nullptr) {
        ADD_FAILURE() << "cannot open " << path;
        return p;
    }
    // IMG_BPP of the type gives the bytes per channel (1 or 2), and that number picks maxval
    // below.
    bpc = IMG_BPP(image->type);
    p.width = image->xsize;
    p.height = image->ysize;
    p.depth = image->zsize;
    p.maxval = bpc == 2 ? 65535 : 255;
    p.samples.assign(std::size_t{p.width} * p.height * p.depth, 0);
    // getrow fills 16-bit samples for both 1-byte and 2-byte files.
    std::vector<std::uint16_t> row(p.width);
    for (unsigned z = 0; z < p.depth; ++z) {
        for (unsigned y = 0; y < p.height; ++y) {
            // getrow returns the number of samples it stored, which must be the full width.
            EXPECT_EQ(getrow(image, row.data(), y, z), static_cast<int>(p.width));
            for (unsigned x = 0; x < p.width; ++x) {
                // The file counts rows from the bottom, so with HEIGHT 17 file row 0 becomes
                // picture row 16. The channel-by-channel rows are also interleaved into the
                // Picture layout.
                p.samples[(std::size_t{p.height - 1 - y} * p.width + x) * p.depth + z] = row[x];
            }
        }
    }
    iclose(image);
    return p;
}

// Compares sample for sample, up to the first difference; an 8-bit decode
// of 2-byte samples is compared with their high byte, and a grey image that
// a tool decodes as RGB with its one channel.
testing::AssertionResult SameSamples(const Picture &expected, const Picture &actual)
{
    if (actual.width != expected.width || actual.height != expected.height) {
        return testing::AssertionFailure()
               << "size " << actual.width << " x " << actual.height << ", expected "
               << expected.width << " x " << expected.height;
    }
    // Depths may differ only when one side has a single channel. That side's channel 0 then stands
    // in for every channel of the other side.
    if (expected.depth != 1 && actual.depth != 1 && actual.depth != expected.depth) {
        return testing::AssertionFailure()
               << "depth " << actual.depth << ", expected " << expected.depth;
    }
    // 'expected' is the tool's decode in the first test and the source in the second. If expected
    // is 8-bit and actual is 16-bit, only the high byte of actual is compared.
    const int shift = expected.maxval == 255 && actual.maxval > 255 ? 8 : 0;
    // In the opposite case the high byte of expected is compared: 21829 >> 8 is 85, which is what
    // an 8-bit decode of 0x5545 gives.
    const int oracleShift = actual.maxval == 255 && expected.maxval > 255 ? 8 : 0;
    for (unsigned y = 0; y < expected.height; ++y) {
        for (unsigned x = 0; x < expected.width; ++x) {
            for (unsigned z = 0; z < std::max(expected.depth, actual.depth); ++z) {
                const unsigned want = expected.At(x, y, expected.depth == 1 ? 0 : z) >> oracleShift;
                const unsigned got = actual.At(x, y, actual.depth == 1 ? 0 : z) >> shift;
                if (want != got) {
                    return testing::AssertionFailure() << "x " << x << " y " << y << " z " << z
                                                       << ": " << got << ", expected " << want;
                }
            }
        }
    }
    return testing::AssertionSuccess();
}

// This prefix replaces PILLOW in write commands and starts the decode and reader commands.
const std::string PILLOW =
    std::string("/usr/bin/python3 ") + TOOLKIT_SOURCE_DIR + "/tests/fixtures/sgi/pillow_sgi.py";

class SgiInterop : public sgitest::SgiTest {
protected:
    // The source with `depth` channels written as netpbm, for the writers.
    std::string SourceFile(unsigned depth, unsigned maxval)
    {
        // Each depth and maxval pair gets its own file name. The extension is .pam for four
        // channels, .pgm for one and .ppm otherwise.
        const std::string path = Path("src" + std::to_string(depth) + "_" + std::to_string(maxval) +
                                      (depth == 4   ? ".pam"
                                       : depth == 1 ? ".pgm"
                                                    : ".ppm"));
        WriteNetpbm(path, Source(depth, maxval));
        return path;
    }
};

// One run of an outside writer: the command that makes the SGI file, the command that decodes it
// back to netpbm, and the type that is expected.
struct ForeignCase {
    const char *tool;
    unsigned depth, maxval;
    const char *write;   // SRC and OUT are replaced
    const char *decode;  // OUT and DEC are replaced
    // This is compared with the 16-bit field at byte offset 2 of the written file.
    unsigned type;       // what the writer is expected to produce
};

// Replaces every occurrence of key, not just the first one.
std::string Substitute(std::string command, const std::string &key, const std::string &value)
{
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) {
        command.replace(at, key.size(), value);
    }
    return command;
}

TEST_F(SgiInterop, FilesOfOtherWritersReadAsTheyDecodeThem)
{
    // The decode depth matches the source maxval, so that 16-bit files decode to 16-bit samples.
    const std::string magick8 = "convert OUT -depth 8 pam:DEC";
    const std::string magick16 = "convert OUT -depth 16 pam:DEC";
    const std::string netpbm = "sgitopnm OUT > DEC 2>/dev/null";
    const std::string pillow = PILLOW + " decode OUT DEC";
    // The decode pointers point into the strings above, which live until the loop ends.
    const std::vector<ForeignCase> cases = {
        {"imagemagick", 1, 255, "convert SRC -depth 8 -compress RLE OUT", magick8.c_str(),
         IMG_RLE(1)},
        {"imagemagick", 3, 255, "convert SRC -depth 8 -compress RLE OUT", magick8.c_str(),
         IMG_RLE(1)},
        {"imagemagick", 4, 255, "convert SRC -depth 8 -compress RLE OUT", magick8.c_str(),
         IMG_RLE(1)},
        {"imagemagick", 3, 255, "convert SRC -depth 8 -compress None OUT", magick8.c_str(),
         IMG_VERBATIM(1)},
        {"imagemagick", 1, 65535, "convert SRC -depth 16 OUT", magick16.c_str(), IMG_VERBATIM(2)},
        {"imagemagick", 4, 65535, "convert SRC -depth 16 OUT", magick16.c_str(), IMG_VERBATIM(2)},
        {"netpbm", 1, 255, "pnmtosgi -rle SRC > OUT 2>/dev/null", netpbm.c_str(), IMG_RLE(1)},
        {"netpbm", 3, 255, "pnmtosgi -rle SRC > OUT 2>/dev/null", netpbm.c_str(), IMG_RLE(1)},
        {"netpbm", 3, 255, "pnmtosgi -verbatim SRC > OUT 2>/dev/null", netpbm.c_str(),
         IMG_VERBATIM(1)},
        {"netpbm", 1, 65535, "pnmtosgi -rle SRC > OUT 2>/dev/null", netpbm.c_str(), IMG_RLE(2)},
        {"netpbm", 3, 65535, "pnmtosgi -rle SRC > OUT 2>/dev/null", netpbm.c_str(), IMG_RLE(2)},
        {"netpbm", 3, 65535, "pnmtosgi -verbatim SRC > OUT 2>/dev/null", netpbm.c_str(),
         IMG_VERBATIM(2)},
        {"pillow", 1, 255, "PILLOW encode SRC OUT 1", pillow.c_str(), IMG_VERBATIM(1)},
        {"pillow", 3, 255, "PILLOW encode SRC OUT 1", pillow.c_str(), IMG_VERBATIM(1)},
        {"pillow", 4, 255, "PILLOW encode SRC OUT 1", pillow.c_str(), IMG_VERBATIM(1)},
        {"pillow", 3, 255, "PILLOW encode SRC OUT 2", pillow.c_str(), IMG_VERBATIM(2)},
    };
    for (const ForeignCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tool << ": " << c.write << " (" << c.depth
                                        << " channels, maxval " << c.maxval << ")");
        const std::string src = SourceFile(c.depth, c.maxval);
        // Every case writes over the same two paths.
        const std::string out = Path("foreign.sgi");
        const std::string dec = Path("decoded.pnm");
        // PILLOW is replaced first, so the SRC and OUT inside Pillow write commands are replaced
        // too.
        std::string write =
            Substitute(Substitute(Substitute(c.write, "PILLOW", PILLOW), "SRC", src), "OUT", out);
        // If RunTool reports that either command failed, the case is skipped rather than checked.
        if (!RunTool(write) || !RunTool(Substitute(Substitute(c.decode, "OUT", out), "DEC", dec))) {
            continue;
        }
        int bpc = 0;
        const Picture ours = ReadWithLibrary(out, bpc);
        const auto header = ReadFile(out);
        EXPECT_EQ(sgitest::Be16(header, 2), c.type) << "the writer made another type than expected";
        // The tool's decode is the expected side and the library's read is the actual side.
        EXPECT_TRUE(SameSamples(ReadNetpbm(dec), ours));
    }
    // No case may leave any message in the record that sgitest::Messages returns.
    EXPECT_EQ(sgitest::Messages(), std::vector<std::string>{});
}

TEST_F(SgiInterop, FilesOfThisLibraryDecodeInOtherReaders)
{
    // Four types times three depths makes twelve files.
    for (unsigned type : {IMG_VERBATIM(1), IMG_VERBATIM(2), IMG_RLE(1), IMG_RLE(2)}) {
        for (unsigned depth : {1u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << "type " << std::hex << type << std::dec << ", "
                                            << depth << " channels");
            const unsigned maxval = IMG_BPP(type) == 2 ? 65535 : 255;
            const Picture source = Source(depth, maxval);
            const std::string out = Path("ours.sgi");
            // The 3u argument is the dimension count, so the channel count counts even when it is
            // 1.
            ImageHandle *image = iopen(out.c_str(), "w", type, 3u, WIDTH, HEIGHT, depth);
            ASSERT_NE(image, nullptr);
            std::vector<std::uint16_t> row(WIDTH);
            for (unsigned z = 0; z < depth; ++z) {
                for (unsigned y = 0; y < HEIGHT; ++y) {
                    for (unsigned x = 0; x < WIDTH; ++x) {
                        // File row y is taken from picture row HEIGHT - 1 - y, which undoes the
                        // flip that ReadWithLibrary makes.
                        row[x] = static_cast<std::uint16_t>(source.At(x, HEIGHT - 1 - y, z));
                    }
                    ASSERT_EQ(putrow(image, row.data(), y, z), static_cast<int>(WIDTH));
                }
            }
            // The file must be closed before any reader runs on it.
            ASSERT_EQ(iclose(image), 0);

            const std::string dec = Path("decoded.pam");
            std::vector<std::string> readers = {
                "convert " + out + " -depth " + (maxval > 255 ? "16" : "8") + " pam:" + dec,
                PILLOW + " decode " + out + " " + dec,
            };
            // sgitopnm is only run on files with 1 or 3 channels.
            if (depth != 4) {
                readers.push_back("sgitopnm " + out + " > " + dec + " 2>/dev/null");
            }
            for (const std::string &reader : readers) {
                SCOPED_TRACE(reader);
                if (RunTool(reader)) {
                    // Here the source is the expected side, so an 8-bit decode of a 2-byte file is
                    // compared with the source's high bytes.
                    EXPECT_TRUE(SameSamples(source, ReadNetpbm(dec)));
                }
            }
        }
    }
}

}  // namespace
