// Replays every input kept under tests/crashers/sgi (what the fuzz
// target found, and damaged files of the kinds that broke other SGI
// readers) through the library: each must be read or refused cleanly, with
// one-line messages that name the failing function.

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "../fuzz/sgi/sgiReadAll.h"
#include "sgi_testutil.h"

namespace {

TEST(SgiCrashers, EveryKeptInputIsReadOrRefusedCleanly)
{
    const std::filesystem::path dir =
        std::filesystem::path(TOOLKIT_SOURCE_DIR) / "tests" / "crashers" / "sgi";
    std::vector<std::filesystem::path> inputs;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file() && entry.path().filename() != "README.md") {
            inputs.push_back(entry.path());
        }
    }
    ASSERT_FALSE(inputs.empty());
    const std::regex oneLine("[a-z_]+: [^\n]*\n");
    for (const auto &input : inputs) {
        SCOPED_TRACE(input.filename().string());
        sgitest::Messages().clear();
        sgifuzz::ReadAll(input.c_str(), sgitest::RecordMessage);
        for (const std::string &message : sgitest::Messages()) {
            EXPECT_TRUE(std::regex_match(message, oneLine)) << message;
        }
    }
    i_seterror(nullptr);
}

}  // namespace
