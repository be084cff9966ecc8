// Helpers of the SGI library tests: a scratch directory, whole-file access,
// big-endian fields, and a message recorder installed as the library's
// error handler.
#ifndef SGI_TESTUTIL_H
#define SGI_TESTUTIL_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "sgiimage.h"

namespace sgitest {

inline std::vector<std::string> &Messages()
{
    static std::vector<std::string> messages;
    return messages;
}

inline void RecordMessage(const char *message)
{
    Messages().emplace_back(message);
}

// Installs the recorder for the life of a test and makes a scratch
// directory of its own.
class SgiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Messages().clear();
        i_seterror(RecordMessage);
        std::string pattern = ::testing::TempDir() + "sgiXXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        i_seterror(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

inline std::vector<unsigned char> ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline unsigned Be16(const std::vector<unsigned char> &b, std::size_t at)
{
    return (b.at(at) << 8) | b.at(at + 1);
}

inline std::uint32_t Be32(const std::vector<unsigned char> &b, std::size_t at)
{
    return (std::uint32_t{b.at(at)} << 24) | (b.at(at + 1) << 16) | (b.at(at + 2) << 8) |
           b.at(at + 3);
}

// Appends a value of `bytes` bytes, big- or little-endian.
inline void Put(std::vector<unsigned char> &b, std::uint32_t value, int bytes, bool big)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = big ? 8 * (bytes - 1 - i) : 8 * i;
        b.push_back(static_cast<unsigned char>(value >> shift));
    }
}

struct HeaderFields {
    unsigned type = 1, dim = 3, xsize = 1, ysize = 1, zsize = 1;
    std::uint32_t pixmin = 0, pixmax = 255, wasted = 0, colormap = 0;
    std::string name;
};

// A 512-byte header area as another program would write it.
inline std::vector<unsigned char> Header(const HeaderFields &h, bool big)
{
    std::vector<unsigned char> b;
    for (unsigned v : {474u, h.type, h.dim, h.xsize, h.ysize, h.zsize}) {
        Put(b, v, 2, big);
    }
    Put(b, h.pixmin, 4, big);
    Put(b, h.pixmax, 4, big);
    Put(b, h.wasted, 4, big);
    std::string name = h.name;
    name.resize(80, '\0');
    b.insert(b.end(), name.begin(), name.end());
    Put(b, h.colormap, 4, big);
    b.resize(512, 0);
    return b;
}

// Samples top row first, channels interleaved, as netpbm lays them out.
struct Picture {
    unsigned width = 0, height = 0, depth = 0, maxval = 0;
    std::vector<unsigned> samples;

    unsigned At(unsigned x, unsigned y, unsigned z) const
    {
        return samples.at((std::size_t{y} * width + x) * depth + z);
    }
};

inline void WriteNetpbm(const std::string &path, const Picture &p)
{
    std::ostringstream out;
    if (p.depth == 4) {
        out << "P7\nWIDTH " << p.width << "\nHEIGHT " << p.height << "\nDEPTH 4\nMAXVAL "
            << p.maxval << "\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    } else {
        out << (p.depth == 1 ? "P5" : "P6") << "\n"
            << p.width << " " << p.height << "\n"
            << p.maxval << "\n";
    }
    for (unsigned v : p.samples) {
        if (p.maxval > 255)
            out.put(static_cast<char>(v >> 8));
        out.put(static_cast<char>(v & 0xFF));
    }
    const std::string s = out.str();
    WriteFile(path, std::vector<unsigned char>(s.begin(), s.end()));
}

// Runs a shell command of an independent tool; a failure fails the test.
inline bool RunTool(const std::string &command)
{
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return status == 0;
}

}  // namespace sgitest

#endif
