// Threads for the image kernels: a fresh set of threads per call, which
// costs tens of microseconds against the milliseconds of any kernel worth
// splitting.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/parallel.h"

namespace base {
namespace {

// Thread count set by SetProcessThreads; zero means use the hardware default.
std::atomic<int> threadSetting{0};

int DefaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    // One thread when the core count is unknown, and never more than 256.
    return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256U));
}

}  // namespace

int ProcessThreads()
{
    const int n = threadSetting.load(std::memory_order_relaxed);
    return n >= 1 ? n : DefaultThreads();
}

void SetProcessThreads(int n)
{
    threadSetting.store(n >= 1 ? n : 0, std::memory_order_relaxed);
}

void ParallelFor(int count, int grain, const std::function<void(int begin, int end)> &work)
{
    if (count <= 0) {
        return;
    }
    grain = std::max(grain, 1);
    // Up to four pieces per thread so that faster threads take more: count 1000, grain 64 and 8
    // threads give min(15, 32) = 15 pieces on 8 threads.
    const int pieces = std::max(1, std::min(count / grain, ProcessThreads() * 4));
    const int threads = std::min(pieces, ProcessThreads());
    if (threads <= 1) {
        work(0, count);
        return;
    }
    std::atomic<int> next{0};
    std::exception_ptr failure;
    std::mutex failureLock;
    auto run = [&] {
        // Each thread claims pieces from the shared counter until none remain.
        for (int piece = next++; piece < pieces; piece = next++) {
            // 64-bit products avoid overflow; the bounds tile [0, count) without gaps or overlap.
            const int begin = static_cast<int>(static_cast<long long>(count) * piece / pieces);
            const int end = static_cast<int>(static_cast<long long>(count) * (piece + 1) / pieces);
            try {
                work(begin, end);
            } catch (...) {
                const std::lock_guard<std::mutex> hold(failureLock);
                if (!failure) {
                    failure = std::current_exception();
                }
                // Stops new claims after a failure; pieces already running still finish.
                next = pieces;
            }
        }
    };
    std::vector<std::jthread> pool;
    pool.reserve(static_cast<std::size_t>(threads - 1));
    for (int t = 1; t < threads; ++t) {
        pool.emplace_back(run);
    }
    // The calling thread works too, so only threads - 1 are started.
    run();
    pool.clear();  // joins
    // Only the first exception is rethrown, after every thread has joined.
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace base
