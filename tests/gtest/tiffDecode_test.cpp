// The TIFF decoder's typed reading and writing against tifffile: a table of
// files that make_typed.py writes at test time (each sample type, packed
// widths, planes, tiles, codecs, predictors, pages, regions), each read here
// and compared sample for sample with the samples tifffile and numpy give;
// typed images written here and read back by the decoder and by tifffile;
// and the failures a script sees.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <tcl.h>

#include "tiffDecode.h"

// The decoder calls Tcl through the stub table, as it does inside a
// package; this program fills the table from the real library.
#undef Tcl_InitStubs
// With the macro removed, this declaration links the test directly to the real library's stub
// initialiser.
extern "C" const char *Tcl_InitStubs(Tcl_Interp *interp, const char *version, int exact);

namespace {

const char *PYTHON = "/usr/bin/python3";

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One interpreter and one temporary directory serve the whole suite. The generated fixture files
// exist before the first test runs.
class TiffDecode : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Tcl_FindExecutable initialises the library, so it must come before the interpreter is
        // created.
        Tcl_FindExecutable(nullptr);
        interp_ = Tcl_CreateInterp();
        ASSERT_NE(Tcl_InitStubs(interp_, "8.6", 0), nullptr);
        // mkdtemp replaces the XXXXXX in place, so pattern then holds the created directory's
        // name.
        char pattern[] = "/tmp/tiffDecode_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        const std::string command = std::string(PYTHON) +
                                    " " TOOLKIT_SOURCE_DIR "/tests/fixtures/tiff/make_typed.py " +
                                    dir_;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    static void TearDownTestSuite()
    {
        std::system(("rm -rf " + dir_).c_str());
        Tcl_DeleteInterp(interp_);
    }
    // The limit is reset to 4 GiB after every test, because FailuresCarryCodes lowers it to as
    // little as 1000 bytes.
    void TearDown() override { base::SetTypedImageMemoryLimit(std::uint64_t{4} << 30); }

    static std::string Path(const std::string &name) { return dir_ + "/" + name; }
    // Reads -errorcode from the options of the interpreter's last error, or gives an empty string
    // when there is none. It must be called right after the failing call, before anything else
    // changes the interpreter's state.
    static std::string ErrorCode()
    {
        Tcl_Obj *options = Tcl_GetReturnOptions(interp_, TCL_ERROR);
        Tcl_IncrRefCount(options);
        Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
        Tcl_Obj *code = nullptr;
        Tcl_DictObjGet(nullptr, options, key, &code);
        // The text is copied while options still holds a reference, because code belongs to that
        // dictionary.
        std::string text = code ? Tcl_GetString(code) : "";
        Tcl_DecrRefCount(key);
        Tcl_DecrRefCount(options);
        return text;
    }
    static std::string Result() { return Tcl_GetStringResult(interp_); }

    static Tcl_Interp *interp_;
    static std::string dir_;
};

Tcl_Interp *TiffDecode::interp_ = nullptr;
std::string TiffDecode::dir_;

TEST_F(TiffDecode, ReadsEveryFileAsTifffileDoes)
{
    std::ifstream manifest(Path("manifest.txt"));
    std::string line;
    int cases = 0;
    while (std::getline(manifest, line)) {
        std::istringstream words(line);
        std::string expectedFile, name, type, samples;
        int page, x, y, w, h, height, width, channels;
        // Fields: expected raw file, TIFF name, page, region x y w h (a w of 0 means the whole
        // page), type name, height, width, channels, and "stored" or anything else for converted
        // samples.
        words >> expectedFile >> name >> page >> x >> y >> w >> h >> type >> height >> width >>
            channels >> samples;
        SCOPED_TRACE(line);
        tiffdecode::Options options;
        options.index = page;
        options.samples =
            samples == "stored" ? tiffdecode::Samples::Stored : tiffdecode::Samples::Converted;
        if (w > 0) {
            options.from = tiffdecode::Region{x, y, w, h};
        }
        const std::string file = Path(name + ".tif");
        std::optional<base::TypedImage> image =
            tiffdecode::ReadTypedFile(interp_, file.c_str(), options);
        ASSERT_TRUE(image) << Result();
        EXPECT_EQ(base::SampleTypeName(image->Type()), type);
        EXPECT_EQ(image->Height(), height);
        EXPECT_EQ(image->Width(), width);
        EXPECT_EQ(image->Channels(), channels);
        // The expected file holds the samples tifffile and numpy produced, so a byte comparison
        // checks both values and byte order.
        const std::string expected = ReadAll(Path(expectedFile));
        ASSERT_EQ(image->Bytes().size(), expected.size());
        EXPECT_EQ(std::memcmp(image->Bytes().data(), expected.data(), expected.size()), 0);

        // Inspecting the header with the same sample mode must announce the type and channel count
        // that reading produced.
        const std::optional<tiffdecode::PageInfo> info =
            tiffdecode::InspectFile(interp_, file.c_str(), page, options.samples);
        ASSERT_TRUE(info) << Result();
        EXPECT_EQ(info->type, image->Type());
        EXPECT_EQ(info->channels, channels);
        ++cases;
    }
    // The lower bound catches an empty or cut-off manifest, which would otherwise pass with no
    // cases.
    EXPECT_GT(cases, 40);
}

TEST_F(TiffDecode, InspectDescribesTheHeader)
{
    const std::optional<tiffdecode::PageInfo> info =
        tiffdecode::InspectFile(interp_, Path("pages.tif").c_str(), 1);
    ASSERT_TRUE(info) << Result();
    EXPECT_EQ(info->pages, 3);
    EXPECT_EQ(info->width, 53u);
    EXPECT_EQ(info->height, 37u);
    EXPECT_EQ(info->type, base::SampleType::I32);
    const std::optional<tiffdecode::PageInfo> packed =
        tiffdecode::InspectFile(interp_, Path("packed-12.tif").c_str(), 0);
    ASSERT_TRUE(packed);
    // 12-bit samples are reported as 12 bits but are read as U16.
    EXPECT_EQ(packed->bitsPerSample, 12);
    EXPECT_EQ(packed->type, base::SampleType::U16);
    const std::optional<tiffdecode::PageInfo> cmyk =
        tiffdecode::InspectFile(interp_, Path("cmyk.tif").c_str(), 0);
    ASSERT_TRUE(cmyk);
    EXPECT_TRUE(cmyk->rgba);
    EXPECT_EQ(cmyk->channels, 4);
}

// A little-endian TIFF of one 8-bit grey strip claiming width x height.
std::string GreyTiff(std::uint32_t width, std::uint32_t height, const std::string &strip)
{
    // u16 writes the low byte first and u32 writes the low half first, which is the byte order the
    // "II" header announces.
    auto u16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto u32 = [&](std::uint32_t v) {
        return u16(std::uint16_t(v & 0xFFFF)) + u16(std::uint16_t(v >> 16));
    };
    // A 12-byte IFD entry with a count of 1. A SHORT (type 3) value sits in the first two bytes of
    // the 4-byte field, followed by zero padding.
    auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        return u16(tag) + u16(type) + u32(1) +
               (type == 3 ? u16(std::uint16_t(value)) + u16(0) : u32(value));
    };
    // The 8-byte header comes first, then the strip, then the IFD directly after it; for "abcd"
    // the IFD is at offset 12.
    const std::uint32_t ifd = 8 + static_cast<std::uint32_t>(strip.size());
    // Eight entries in ascending tag order: width, length, 8 bits per sample, photometric 1 (zero
    // is black), strip offset 8, one sample per pixel, one strip of all rows, the strip's byte
    // count, then a next-IFD offset of 0 to end the chain.
    return "II*" + std::string(1, '\0') + u32(ifd) + strip + u16(8) + entry(256, 4, width) +
           entry(257, 4, height) + entry(258, 3, 8) + entry(262, 3, 1) + entry(273, 4, 8) +
           entry(277, 3, 1) + entry(278, 4, height) + entry(279, 4, std::uint32_t(strip.size())) +
           u32(0);
}

TEST_F(TiffDecode, FailuresCarryCodes)
{
    struct Case {
        const char *what;
        std::string file;
        tiffdecode::Options options;
        std::uint64_t memoryLimit;
        const char *code;
    };
    // short.tif claims 20000 x 20000 grey bytes but stores only four, while small.tif's 2 x 2
    // pixels match its four bytes exactly.
    std::ofstream(Path("short.tif"), std::ios::binary) << GreyTiff(20000, 20000, "abcd");
    std::ofstream(Path("small.tif"), std::ios::binary) << GreyTiff(2, 2, "abcd");
    const std::uint64_t noLimit = std::uint64_t{4} << 30;
    // The options initialisers fill, in order, the page index, the region and the sample mode. A
    // region starting at x 5 lies wholly outside small.tif's two columns.
    const Case cases[] = {
        {"a strip too short for its claim", Path("short.tif"), {}, noLimit, "TIFF READ TRUNCATED"},
        {"a page past the last", Path("pages.tif"), {3, {}}, noLimit, "TIFF READ PAGE"},
        {"a region outside",
         Path("small.tif"),
         {0, tiffdecode::Region{5, 0, 1, 1}},
         noLimit,
         "TIFF READ REGION"},
        {"the memory limit", Path("grey-uint16.tif"), {}, 1000, "TIFF READ LIMIT"},
        {"no TIFF", Path("manifest.txt"), {}, noLimit, "TIFF READ SIGNATURE"},
        {"no file", Path("none.tif"), {}, noLimit, "POSIX ENOENT {no such file or directory}"},
        {"stored samples of JPEG-compressed YCbCr",
         Path("ycbcr-jpeg.tif"),
         {0, {}, tiffdecode::Samples::Stored},
         noLimit,
         "TIFF READ UNSUPPORTED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own limit, and TearDown restores the default after the test.
        base::SetTypedImageMemoryLimit(c.memoryLimit);
        EXPECT_FALSE(tiffdecode::ReadTypedFile(interp_, c.file.c_str(), c.options));
        EXPECT_EQ(ErrorCode(), c.code) << Result();
    }
}

// The kept damaged inputs of tests/crashers/tiffjpeg (make_kept.py), read
// whole as typed images, colours converted and stored: each gives its
// outcome, an error code or its samples; every kept TIFF is listed here.
TEST_F(TiffDecode, KeptInputsGiveTheirOutcomes)
{
    const std::string kept = TOOLKIT_SOURCE_DIR "/tests/crashers/tiffjpeg/";
    // The sample at (x, y) a read must give, or the error code.
    struct Outcome {
        const char *code;
        double (*sample)(int x, int y);
    };
    const std::map<std::string, Outcome> outcomes = {
        {"tiff-cut-after-second-strip.tif", {"TIFF READ TRUNCATED", nullptr}},
        {"tiff-tiles17-1bit.tif", {nullptr, [](int, int) { return 1.0; }}},
        {"typed-tiles17-12bit.tif",
         {nullptr, [](int x, int) { return x % 17 % 2 == 0 ? 0xabc * 1.0 : 0xdef * 1.0; }}},
        {"typed-no-photometric.tif", {nullptr, [](int x, int y) { return y * 4.0 + x; }}},
    };
    int seen = 0;
    // Every TIFF in the directory must have an outcome, and the final count check makes every
    // listed outcome match a file. A file added or removed on either side therefore fails the
    // test.
    for (const auto &entry : std::filesystem::directory_iterator(kept)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".jpg") || name == "README.md") {
            continue;
        }
        SCOPED_TRACE(name);
        ++seen;
        const auto found = outcomes.find(name);
        ASSERT_NE(found, outcomes.end()) << "a kept input without its outcome";
        const Outcome &outcome = found->second;
        // Converted and stored reads must give the same outcome.
        for (const tiffdecode::Samples samples :
             {tiffdecode::Samples::Converted, tiffdecode::Samples::Stored}) {
            tiffdecode::Options options;
            options.samples = samples;
            std::optional<base::TypedImage> image =
                tiffdecode::ReadTypedFile(interp_, entry.path().c_str(), options);
            if (outcome.code != nullptr) {
                EXPECT_FALSE(image);
                EXPECT_EQ(ErrorCode(), outcome.code) << Result();
                continue;
            }
            ASSERT_TRUE(image) << Result();
            for (int y = 0; y < image->Height(); ++y) {
                for (int x = 0; x < image->Width(); ++x) {
                    ASSERT_EQ(image->Value(x, y, 0), outcome.sample(x, y)) << x << " " << y;
                }
            }
        }
    }
    EXPECT_EQ(seen, static_cast<int>(outcomes.size()));
}

// Peak resident memory of this process so far, in KiB.
long PeakKiB()
{
    // VmHWM is the process's peak resident size in kB. atol skips the spaces after the label and
    // stops at " kB". The function returns -1 when no such line is found.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

TEST_F(TiffDecode, CompressionWithoutBoundFailsBeforeTheImageIsMade)
{
    // 144 MB of samples claimed by a few hundred bytes of ZSTD.
    const long before = PeakKiB();
    EXPECT_FALSE(tiffdecode::ReadTypedFile(interp_, Path("bomb-zstd.tif").c_str(), {}));
    EXPECT_EQ(ErrorCode(), "TIFF READ DECODE") << Result();
    // Because VmHWM only grows, an increase under about 20 MB shows that the 144 MB image was
    // never allocated.
    EXPECT_LT(PeakKiB() - before, 20000);
}

// An image of every sample type whose samples cover the type's range (and
// NaN and infinities for floats).
base::TypedImage Pattern(base::SampleType type, int channels)
{
    // 29 x 17 pixels per channel count and type.
    base::TypedImage image(29, 17, channels, type);
    base::VisitSampleType(type, [&]<typename T>() {
        for (int y = 0; y < image.Height(); ++y) {
            std::span<T> row = image.Row<T>(y);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // The product is computed in size_t and cut to 32 bits, spreading the values over
                // the whole 32-bit range. Narrower integer types then keep the low bits.
                const auto v = static_cast<std::uint32_t>((y * 7919 + i * 104729) * 2654435761u);
                if constexpr (std::is_floating_point_v<T>) {
                    // In each row, indices 3, 14, 25 and so on hold NaN, and other indices from 4
                    // in steps of 13 hold negative infinity. The rest are signed values divided by
                    // 7, so they are not integers.
                    row[i] = i % 11 == 3 ? T(NAN) : i % 13 == 4 ? T(-INFINITY) : T(int(v) / 7.0);
                } else {
                    row[i] = static_cast<T>(v);
                }
            }
        }
    });
    return image;
}

TEST_F(TiffDecode, WrittenImagesReadBackBitForBit)
{
    // Eight types times channel counts 1, 3 and 5 times three write options give 72 images.
    const base::SampleType types[] = {
        base::SampleType::U8,  base::SampleType::I8,  base::SampleType::U16, base::SampleType::I16,
        base::SampleType::U32, base::SampleType::I32, base::SampleType::F32, base::SampleType::F64};
    // Each option gives the compression and whether a predictor is used.
    const tiffdecode::WriteOptions options[] = {
        {tiffdecode::Compression::Uncompressed, false},
        {tiffdecode::Compression::Deflate, false},
        {tiffdecode::Compression::Deflate, true},
    };
    std::vector<std::pair<std::string, const base::TypedImage *>> forTifffile;
    std::vector<base::TypedImage> images;
    // The reservation fits all 72 images, so push_back never reallocates and the pointers kept in
    // forTifffile stay valid.
    images.reserve(std::size(types) * std::size(options) * 3);
    int n = 0;
    for (const base::SampleType type : types) {
        for (const int channels : {1, 3, 5}) {
            for (const tiffdecode::WriteOptions &option : options) {
                images.push_back(Pattern(type, channels));
                const std::string name = "written-" + std::to_string(n++);
                SCOPED_TRACE(name + " " + std::string(base::SampleTypeName(type)));
                const std::string file = Path(name + ".tif");
                ASSERT_EQ(tiffdecode::WriteTyped(interp_, file.c_str(), images.back(), option),
                          TCL_OK)
                    << Result();
                std::optional<base::TypedImage> back =
                    tiffdecode::ReadTypedFile(interp_, file.c_str(), {});
                ASSERT_TRUE(back) << Result();
                EXPECT_EQ(back->Type(), type);
                EXPECT_EQ(back->Channels(), channels);
                ASSERT_EQ(back->Bytes().size(), images.back().Bytes().size());
                EXPECT_EQ(std::memcmp(back->Bytes().data(), images.back().Bytes().data(),
                                      back->Bytes().size()),
                          0);
                // tifffile decodes the floating-point predictor only with the
                // imagecodecs package, which Debian does not have.
                if (!(option.predictor && base::IsFloat(type))) {
                    forTifffile.emplace_back(name, &images.back());
                }
            }
        }
    }
    std::string names;
    for (const auto &[name, image] : forTifffile) {
        names += " " + name;
    }
    // The script reads each named file with tifffile and writes its array in native byte order as
    // raw bytes to name.tifffile, for the byte comparison below.
    const std::string command =
        std::string(PYTHON) +
        " -c 'import sys, numpy, tifffile\n"
        "for name in sys.argv[2:]:\n"
        "    a = tifffile.imread(sys.argv[1] + \"/\" + name + \".tif\")\n"
        "    numpy.ascontiguousarray(a, a.dtype.newbyteorder(\"=\")).tofile(sys.argv[1] + \"/\" + "
        "name + \".tifffile\")' " +
        dir_ + names;
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const auto &[name, image] : forTifffile) {
        SCOPED_TRACE(name);
        const std::string theirs = ReadAll(Path(name + ".tifffile"));
        ASSERT_EQ(theirs.size(), image->Bytes().size());
        EXPECT_EQ(std::memcmp(theirs.data(), image->Bytes().data(), theirs.size()), 0);
    }
}

}  // namespace
