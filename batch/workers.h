// Worker processes for a batch run. Each worker is a tclsh running the
// worker script: it loads the recipe once, runs its setup, then answers one
// request per file. Requests go to the worker's standard input; replies come
// back on its descriptor 3 as length-prefixed frames, so whatever the recipe
// prints (its standard output is the runner's standard error) cannot
// corrupt them.
#ifndef TOOLKIT_BATCH_WORKERS_H
#define TOOLKIT_BATCH_WORKERS_H

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "batch.h"

namespace batch {

// How to start a worker.
struct WorkerCommand {
    std::string tclsh;
    std::string script;
    std::string recipe;
    std::vector<std::string> environment;  // NAME=VALUE, all of it
};

// What became of one file.
struct Outcome {
    size_t job = 0;  // the file's position in the run's list
    bool ok = false;
    std::vector<Row> rows;
    std::string message;    // when not ok
    std::string errorCode;  // when not ok: a Tcl list of words
};

class WorkerPool {
public:
    // timeout: seconds one file may take, 0 for no limit.
    WorkerPool(WorkerCommand command, double timeout);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Starts one worker and waits until it has loaded the recipe and run its
    // setup. Throws batch::Failure with the recipe's error.
    void StartAndCheck();
    // Starts a worker that reports when it is ready.
    void Start();

    size_t Size() const { return workers_.size(); }
    size_t Busy() const;
    bool HasIdle() const;
    // Hands file `path` (number `job`) to an idle worker.
    void Assign(size_t job, const std::string &path);

    // Waits up to `milliseconds` for replies, deaths and timeouts (or until
    // `wakeFd` is readable) and adds the outcomes of finished files to
    // `finished`. Dead workers leave the pool. Throws batch::Failure when a
    // worker started after the check cannot load the recipe.
    void Poll(int milliseconds, int wakeFd, std::vector<Outcome> &finished);

    // Lets idle workers exit (their input closed); kills the others.
    void Stop();

private:
    struct Worker;
    using Clock = std::chrono::steady_clock;

    enum class Taken { kNothing, kFrame, kWorkerGone };

    std::unique_ptr<Worker> Spawn();
    void Read(Worker &worker, std::vector<Outcome> &finished);
    Taken TakeFrame(Worker &worker, std::vector<Outcome> &finished);
    void Bury(Worker &worker, const std::string &message, const std::string &errorCode,
              std::vector<Outcome> &finished);
    int MillisecondsToNextTimeout() const;

    WorkerCommand command_;
    double timeout_;
    std::vector<std::unique_ptr<Worker>> workers_;
    bool checking_ = false;  // a recipe that does not load is bad input, not a broken run
};

}  // namespace batch

#endif
