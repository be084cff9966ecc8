// Threads for the image kernels. Work is cut into the same pieces whatever
// the thread count, and each piece computes its own output, so results are
// identical for any number of threads.
#ifndef BASE_PARALLEL_H
#define BASE_PARALLEL_H

#include <functional>

namespace base {

// The threads kernels use (at least 1); the default is the machine's cores.
int ProcessThreads();
// Sets it; n < 1 restores the default.
void SetProcessThreads(int n);

// Runs work(begin, end) over pieces that together cover [0, count) once,
// on up to ProcessThreads() threads, and returns when all are done. Pieces
// hold at least `grain` items. The first exception a piece throws is
// rethrown here after every thread has stopped.
void ParallelFor(int count, int grain, const std::function<void(int begin, int end)> &work);

}  // namespace base

#endif
