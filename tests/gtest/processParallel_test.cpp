// Threads for the kernels: every item is visited once whatever the thread
// count, and a failure in one piece reaches the caller.
#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/parallel.h"

namespace {

// The suite runs once for each value in INSTANTIATE_TEST_SUITE_P (1, 2 and 5). SetUp applies that
// value and TearDown returns to the default with 0.
class ParallelFor : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { base::SetProcessThreads(GetParam()); }
    void TearDown() override { base::SetProcessThreads(0); }
};

TEST_P(ParallelFor, VisitsEveryItemOnce)
{
    // Count 0 checks an empty range, 1 a single item, and 7 and 1000 ranges large enough to be
    // split.
    for (const int count : {0, 1, 7, 1000}) {
        // The counters are atomic because pieces may run on different threads. An overlap between
        // pieces would leave a 2 and a gap would leave a 0.
        std::vector<std::atomic<int>> visits(static_cast<std::size_t>(count));
        base::ParallelFor(count, 3, [&](int begin, int end) {
            for (int i = begin; i < end; ++i) {
                ++visits[static_cast<std::size_t>(i)];
            }
        });
        for (const auto &v : visits) {
            EXPECT_EQ(v.load(), 1);
        }
    }
}

TEST_P(ParallelFor, RethrowsAPieceFailure)
{
    EXPECT_THROW(base::ParallelFor(100, 1,
                                   [](int begin, int end) {
                                       // Pieces are half-open [begin, end), so only the one piece
                                       // holding item 50 throws, and ParallelFor must pass that
                                       // exception to the caller.
                                       if (begin <= 50 && 50 < end) {
                                           throw std::runtime_error("piece failed");
                                       }
                                   }),
                 std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelFor, ::testing::Values(1, 2, 5));

TEST(ProcessThreads, ZeroRestoresTheDefault)
{
    base::SetProcessThreads(3);
    EXPECT_EQ(base::ProcessThreads(), 3);
    base::SetProcessThreads(0);
    // The default count is checked only for being at least one.
    EXPECT_GE(base::ProcessThreads(), 1);
}

}  // namespace
