/*
 * Runs a pool of tclsh worker processes and turns their framed replies into outcomes for each
 * file. Spawn forks each worker with a request pipe and a reply pipe. StartAndCheck blocks until
 * the first worker has loaded the recipe or failed, while workers from Start become idle when Poll
 * sees their "ready" frame. Assign writes a length-prefixed path to an idle worker. Poll waits on
 * every reply pipe and a wake descriptor, Read drains a pipe into the worker's buffer, and
 * TakeFrame cuts whole frames from it. Bury kills and removes a dead or misbehaving worker,
 * reports a busy worker's file as failed, and throws when the worker was still loading.
 */
#include "workers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>

#include <tcl.h>

namespace batch {

namespace {

// The words of a Tcl list, as Tcl itself reads them; nullopt when the text
// is not a list.
std::optional<std::vector<std::string>> SplitList(const std::string &text)
{
    // No interpreter is passed, so no error message is built. The word array is released with
    // Tcl_Free after the strings have been copied out.
    int count = 0;
    const char **words = nullptr;
    if (Tcl_SplitList(nullptr, text.c_str(), &count, &words) != TCL_OK) {
        return std::nullopt;
    }
    std::vector<std::string> list(words, words + count);
    Tcl_Free(reinterpret_cast<char *>(words));
    return list;
}

// The rows of a "rows" reply: a list of dicts (a later duplicate key wins,
// as in a dict); nullopt when malformed.
std::optional<std::vector<Row>> DecodeRows(const std::string &text)
{
    std::optional<std::vector<std::string>> rowTexts = SplitList(text);
    if (!rowTexts) {
        return std::nullopt;
    }
    std::vector<Row> rows;
    for (const std::string &rowText : *rowTexts) {
        std::optional<std::vector<std::string>> cells = SplitList(rowText);
        // Each row must hold key/value pairs. An odd word count or text that is not a list makes
        // the whole reply malformed.
        if (!cells || cells->size() % 2) {
            return std::nullopt;
        }
        Row row;
        for (size_t i = 0; i < cells->size(); i += 2) {
            // A linear search keeps keys in first-seen order, and a repeated key overwrites the
            // earlier value in place: "a 1 b 2 a 3" gives a=3, b=2.
            auto same = std::find_if(row.begin(), row.end(),
                                     [&](const auto &cell) { return cell.first == (*cells)[i]; });
            if (same != row.end()) {
                same->second = std::move((*cells)[i + 1]);
            } else {
                row.emplace_back(std::move((*cells)[i]), std::move((*cells)[i + 1]));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// What waitpid said, in words and as an error code.
std::pair<std::string, std::string> DescribeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        // sigabbrev_np gives the name without "SIG", or null for an unknown number, in which case
        // the bare number is used.
        const char *name = sigabbrev_np(signal);
        std::string word = name ? std::string("SIG") + name : std::to_string(signal);
        return {"the worker was killed by " + word + " (" + strsignal(signal) + ")",
                "BATCH WORKER SIGNAL " + word};
    }
    // A status that is neither a signal nor a normal exit is reported as exit -1.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {"the worker exited with status " + std::to_string(code),
            "BATCH WORKER EXIT " + std::to_string(code)};
}

// The pointers point into strings, which must outlive the array and stay unchanged while it is
// used. The trailing null ends the array as execve requires.
std::vector<char *> Pointers(std::vector<std::string> &strings)
{
    std::vector<char *> pointers;
    for (std::string &s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void BecomeWorker(pid_t parent, int requests, int results, const char *path,
                               char *const argv[], char *const envp[])
{
    setpgid(0, 0);  // the terminal's ^C reaches the runner only; it stops the workers
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(127);  // the runner died before the line above
    }
    // A blocked-signal mask and an ignored SIGPIPE both survive fork and exec, so they are reset
    // for the interpreter.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // Requests become standard input and replies go to descriptor 3. Standard output is pointed at
    // standard error, so recipe prints stay out of the frames. The dup2 copies lose close-on-exec,
    // while the original pipe ends close at exec.
    if (dup2(requests, 0) < 0 || dup2(results, 3) < 0 || dup2(2, 1) < 0) {
        _exit(127);
    }
    execve(path, argv, envp);
    // Reached only when execve failed. The message uses write, not stdio, to stay
    // async-signal-safe.
    const char message[] = "imagetoolkit: cannot start the worker interpreter\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

// A worker moves from Loading to Idle on "ready", from Idle to Busy in Assign, and back to Idle
// when its reply is taken. Its buffer may hold several frames or part of one.
struct WorkerPool::Worker {
    enum class State { Loading, Idle, Busy };

    pid_t pid = -1;
    UniqueFd requests;  // the worker's standard input
    UniqueFd results;   // its descriptor 3
    State state = State::Loading;
    std::string buffer;  // reply bytes not yet taken
    // Meaningful only while the worker is Busy.
    size_t job = 0;
    Clock::time_point started;
    // Set by a "failed" frame, so that Bury reports the recipe's own message.
    bool failedToLoad = false;
    std::string loadError;  // the recipe's message, when it did not load
};

WorkerPool::WorkerPool(WorkerCommand command, double timeout)
    : command_(std::move(command)), timeout_(timeout)
{}

// The negative pid kills the whole process group created in Spawn, and waitpid reaps the worker.
WorkerPool::~WorkerPool()
{
    for (auto &worker : workers_) {
        ::kill(-worker->pid, SIGKILL);
        ::waitpid(worker->pid, nullptr, 0);
    }
}

// Both pipes are O_CLOEXEC, so no worker inherits another worker's ends, and the UniqueFd wrappers
// close them if a later step throws. The argv and envp arrays are built before fork so that the
// child only makes async-signal-safe calls.
std::unique_ptr<WorkerPool::Worker> WorkerPool::Spawn()
{
    int requestPipe[2], resultPipe[2];
    if (::pipe2(requestPipe, O_CLOEXEC) != 0) {
        throw Failure(kRunBroken, "cannot start a worker: " + ErrnoText(errno));
    }
    UniqueFd requestRead(requestPipe[0]), requestWrite(requestPipe[1]);
    if (::pipe2(resultPipe, O_CLOEXEC) != 0) {
        throw Failure(kRunBroken, "cannot start a worker: " + ErrnoText(errno));
    }
    UniqueFd resultRead(resultPipe[0]), resultWrite(resultPipe[1]);

    std::vector<std::string> args = {command_.tclsh, command_.script, command_.recipe};
    std::vector<std::string> environment = command_.environment;
    std::vector<char *> argv = Pointers(args), envp = Pointers(environment);
    // Taken before fork so that the child can compare it with getppid.
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        throw Failure(kRunBroken, "cannot start a worker: " + ErrnoText(errno));
    }
    if (pid == 0) {
        BecomeWorker(parent, requestRead.get(), resultWrite.get(), command_.tclsh.c_str(),
                     argv.data(), envp.data());
    }
    ::setpgid(pid, pid);  // also here, so that a kill of the group cannot miss
    // requestRead and resultWrite close when this function returns. Once the child exits, nothing
    // holds the reply pipe's write end, and Read sees EOF.
    auto worker = std::make_unique<Worker>();
    worker->pid = pid;
    worker->requests = std::move(requestWrite);
    worker->results = std::move(resultRead);
    ::fcntl(worker->results.get(), F_SETFL, O_NONBLOCK);
    // A file's reply (hundreds of rows: 100 KB and more) then goes through in
    // one write, instead of waking each side several times per file.
    ::fcntl(worker->results.get(), F_SETPIPE_SZ, 1 << 20);
    return worker;
}

void WorkerPool::Start()
{
    workers_.push_back(Spawn());
}

// checking_ makes a load failure thrown from Bury count as bad input. A "failed" frame leaves the
// worker Loading, so the loop goes on until the worker exits and Read buries it. The loop also
// stops once the worker is no longer the pool's last entry.
void WorkerPool::StartAndCheck()
{
    checking_ = true;
    workers_.push_back(Spawn());
    Worker &worker = *workers_.back();
    // No worker is Busy here, so no outcome can be added.
    std::vector<Outcome> none;
    while (!workers_.empty() && workers_.back().get() == &worker &&
           worker.state == Worker::State::Loading) {
        struct pollfd fd = {worker.results.get(), POLLIN, 0};
        if (::poll(&fd, 1, -1) < 0 && errno != EINTR) {
            throw Failure(kRunBroken, "cannot wait for the worker: " + ErrnoText(errno));
        }
        Read(worker, none);  // a failure to load throws from here
    }
    checking_ = false;
}

size_t WorkerPool::Busy() const
{
    return std::count_if(workers_.begin(), workers_.end(),
                         [](const auto &w) { return w->state == Worker::State::Busy; });
}

bool WorkerPool::HasIdle() const
{
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const auto &w) { return w->state == Worker::State::Idle; });
}

// Requires HasIdle(). The request frame is the path's byte count, a newline, then the path, as in
// "9\nimage.tif".
void WorkerPool::Assign(size_t job, const std::string &path)
{
    auto it = std::find_if(workers_.begin(), workers_.end(),
                           [](const auto &w) { return w->state == Worker::State::Idle; });
    Worker &worker = **it;
    worker.state = Worker::State::Busy;
    worker.job = job;
    worker.started = Clock::now();
    // A worker that died since its last reply shows up as EOF in Poll, which
    // records this file as failed.
    WriteAll(worker.requests.get(), std::to_string(path.size()) + "\n" + path);
}

// Returns -1 (wait forever) with no limit or no busy worker. Otherwise it returns the milliseconds
// to the earliest busy deadline plus 1, so poll wakes at or after the deadline, and an overdue
// worker still gets 1.
int WorkerPool::MillisecondsToNextTimeout() const
{
    if (timeout_ <= 0) {
        return -1;
    }
    int soonest = -1;
    for (const auto &worker : workers_) {
        if (worker->state != Worker::State::Busy) {
            continue;
        }
        auto deadline = worker->started + std::chrono::duration<double>(timeout_);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        int ms = static_cast<int>(std::max<long long>(0, left.count()) + 1);
        soonest = soonest < 0 ? ms : std::min(soonest, ms);
    }
    return soonest;
}

// Entry i of fds belongs to workers_[i] as they stood before polling. wakeFd is polled but never
// read here. Replies are read before timeouts are judged, so a reply that arrives just in time
// counts.
void WorkerPool::Poll(int milliseconds, int wakeFd, std::vector<Outcome> &finished)
{
    std::vector<struct pollfd> fds;
    for (const auto &worker : workers_) {
        fds.push_back({worker->results.get(), POLLIN, 0});
    }
    fds.push_back({wakeFd, POLLIN, 0});
    int toTimeout = MillisecondsToNextTimeout();
    // The caller's wait is shortened to the next timeout, and a caller's -1 becomes that timeout.
    if (toTimeout >= 0 && (milliseconds < 0 || toTimeout < milliseconds)) {
        milliseconds = toTimeout;
    }
    if (::poll(fds.data(), fds.size(), milliseconds) < 0 && errno != EINTR) {
        throw Failure(kRunBroken, "cannot wait for the workers: " + ErrnoText(errno));
    }
    // Workers leave the vector as they die; walk a copy of the pointers.
    std::vector<Worker *> polled;
    for (const auto &worker : workers_) {
        polled.push_back(worker.get());
    }
    for (size_t i = 0; i < polled.size(); ++i) {
        if (fds[i].revents) {
            Read(*polled[i], finished);
        }
    }
    auto now = Clock::now();
    for (Worker *worker : polled) {
        // A worker read above may already have been buried and freed, so only pointers still in
        // workers_ are dereferenced.
        bool alive = std::any_of(workers_.begin(), workers_.end(),
                                 [&](const auto &w) { return w.get() == worker; });
        if (alive && timeout_ > 0 && worker->state == Worker::State::Busy &&
            now - worker->started >= std::chrono::duration<double>(timeout_)) {
            char seconds[32];
            // %g keeps the number short, such as "30" or "2.5".
            std::snprintf(seconds, sizeof seconds, "%g", timeout_);
            Bury(*worker, std::string("timed out after ") + seconds + " s", "BATCH TIMEOUT",
                 finished);
        }
    }
}

// Drains the non-blocking pipe until a read would block. A zero-byte read, or any error other than
// EAGAIN, means the pipe is finished.
void WorkerPool::Read(Worker &worker, std::vector<Outcome> &finished)
{
    char chunk[65536];
    for (;;) {
        ssize_t n = ::read(worker.results.get(), chunk, sizeof chunk);
        if (n > 0) {
            worker.buffer.append(chunk, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        bool ended = n == 0 || errno != EAGAIN;
        Taken taken;
        // Frames are taken before EOF is acted on, so a reply sent just before the worker exited
        // still counts.
        while ((taken = TakeFrame(worker, finished)) == Taken::kFrame) {
        }
        if (taken == Taken::kWorkerGone) {
            return;  // buried for a garbled reply: `worker` is no more
        }
        if (ended) {
            ::kill(-worker.pid, SIGKILL);  // it closed its replies: whatever it does now is lost
            int status = 0;
            ::waitpid(worker.pid, &status, 0);
            // Tells Bury that the process has already been reaped.
            worker.pid = -1;
            auto [message, code] = DescribeEnd(status);
            Bury(worker, message, code, finished);
        }
        return;
    }
}

// Takes one whole frame off the worker's buffer, if there is one.
WorkerPool::Taken WorkerPool::TakeFrame(Worker &worker, std::vector<Outcome> &finished)
{
    // A frame is a decimal length, a newline, then that many bytes of a Tcl list. A length with
    // stray characters buries the worker, and a body not yet fully buffered waits for more bytes.
    // For example, "5\nready" is consumed whole.
    size_t newline = worker.buffer.find('\n');
    if (newline == std::string::npos) {
        return Taken::kNothing;
    }
    size_t length = 0;
    const char *digits = worker.buffer.data();
    if (std::from_chars(digits, digits + newline, length).ptr != digits + newline) {
        Bury(worker, "the worker sent a malformed reply", "BATCH WORKER PROTOCOL", finished);
        return Taken::kWorkerGone;
    }
    if (worker.buffer.size() - newline - 1 < length) {
        return Taken::kNothing;
    }
    std::optional<std::vector<std::string>> reply =
        SplitList(worker.buffer.substr(newline + 1, length));
    worker.buffer.erase(0, newline + 1 + length);

    // Each kind is accepted only with its exact word count and in the matching state: ready and
    // failed while Loading, rows and error while Busy. Any other frame buries the worker.
    std::string kind = reply && !reply->empty() ? (*reply)[0] : "";
    size_t words = reply ? reply->size() : 0;
    if (kind == "ready" && words == 1 && worker.state == Worker::State::Loading) {
        worker.state = Worker::State::Idle;
        return Taken::kFrame;
    }
    if (kind == "failed" && words == 3 && worker.state == Worker::State::Loading) {
        // The worker stays Loading, so its exit reaches Bury, which throws this message.
        worker.failedToLoad = true;
        worker.loadError = (*reply)[1];
        return Taken::kFrame;
    }
    if (worker.state == Worker::State::Busy &&
        ((kind == "rows" && words == 2) || (kind == "error" && words == 3))) {
        Outcome outcome;
        outcome.job = worker.job;
        std::optional<std::vector<Row>> rows;
        if (kind == "rows") {
            rows = DecodeRows((*reply)[1]);
            outcome.ok = true;
            // If the rows do not decode, rows stays empty and the check below falls through to the
            // protocol failure instead of reporting success.
            outcome.rows = std::move(rows).value_or(std::vector<Row>{});
        } else {
            outcome.message = (*reply)[1];
            outcome.errorCode = (*reply)[2];
        }
        if (kind == "error" || rows) {
            finished.push_back(std::move(outcome));
            worker.state = Worker::State::Idle;
            return Taken::kFrame;
        }
    }
    Bury(worker, "the worker sent a malformed reply", "BATCH WORKER PROTOCOL", finished);
    return Taken::kWorkerGone;
}

// Removes a worker from the pool; its file, if it had one, failed.
void WorkerPool::Bury(Worker &worker, const std::string &message, const std::string &errorCode,
                      std::vector<Outcome> &finished)
{
    // pid is 0 or less only after Read has reaped the worker. The negative pid reaches the whole
    // process group.
    if (worker.pid > 0) {
        ::kill(-worker.pid, SIGKILL);
        ::waitpid(worker.pid, nullptr, 0);
    }
    if (worker.state == Worker::State::Busy) {
        Outcome outcome;
        outcome.job = worker.job;
        outcome.message = message;
        outcome.errorCode = errorCode;
        finished.push_back(std::move(outcome));
    }
    // Captured before erase destroys the worker.
    bool loading = worker.state == Worker::State::Loading;
    std::string loadError = worker.failedToLoad ? worker.loadError
                                                : "the worker stopped while loading the recipe \"" +
                                                      command_.recipe + "\": " + message;
    auto it = std::find_if(workers_.begin(), workers_.end(),
                           [&](const auto &w) { return w.get() == &worker; });
    workers_.erase(it);
    // Throws only once the worker is out of the pool.
    if (loading && checking_) {
        throw Failure(kBadInput, loadError);
    }
    if (loading) {
        throw Failure(kRunBroken, "a new worker could not load the recipe: " + loadError);
    }
}

// Busy workers are killed at once. Every worker then gets a shared two-second deadline, checked
// every 2 ms, after which it is killed and reaped.
void WorkerPool::Stop()
{
    for (auto &worker : workers_) {
        if (worker->state == Worker::State::Busy) {
            ::kill(-worker->pid, SIGKILL);
        }
        worker->requests.Reset();  // an idle worker ends at the end of its input
    }
    auto deadline = Clock::now() + std::chrono::seconds(2);
    for (auto &worker : workers_) {
        while (::waitpid(worker->pid, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(-worker->pid, SIGKILL);
                ::waitpid(worker->pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    workers_.clear();
}

}  // namespace batch
