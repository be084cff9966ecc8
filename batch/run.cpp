// imagetoolkit batch: the command line, the checks made before any work,
// and the loop that hands files to workers and commits their rows in input
// order.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "commands.h"
#include "inputs.h"
#include "progress.h"
#include "table.h"
#include "workers.h"

// The process environment, copied entry by entry into the workers' environment in
// WorkerCommandFor.
extern char **environ;

namespace fs = std::filesystem;

namespace batch {

const char *const kBatchHelp =
    "usage: imagetoolkit batch RECIPE INPUT... -o OUT.csv ?options?\n"
    "\n"
    "Runs `analyse PATH` of the Tcl script RECIPE on every input file and writes\n"
    "the rows it returns (a list of dicts) to OUT.csv: columns file, page (when\n"
    "the rows have one), then the recipe's, in the order the first file gave them.\n"
    "INPUT is a file, a folder (searched recursively for --glob patterns), or\n"
    "@LIST, a file naming one input per line. Files are taken in sorted order and\n"
    "their rows written in that order, each file's rows in one piece.\n"
    "\n"
    "  -o, --output OUT.csv  the table (OUT.csv.done records the files finished)\n"
    "  -j, --jobs N          worker processes (default: the cores this may use)\n"
    "  --resume              keep OUT.csv and analyse only the files not done yet\n"
    "                        (files that failed are tried again)\n"
    "  --shard K/N           only the files at positions K, K+N, K+2N, ... of the\n"
    "                        sorted list (0 <= K < N): one task of an array job\n"
    "  --errors ERR.csv      where failed files go: file, message, errorCode\n"
    "                        (default: OUT with -errors.csv for .csv)\n"
    "  --glob PATTERN        names a folder's files must match, ignoring case;\n"
    "                        repeat for several (default: *.tif and *.tiff)\n"
    "  --timeout S           seconds one file may take; the worker is then\n"
    "                        replaced and the file recorded as failed\n"
    "  -q, --quiet           no progress, no messages about failed files\n"
    "\n"
    "Exit status: 0 all done, 1 some files failed, 2 bad usage or input,\n"
    "3 the run could not go on, 130/143 interrupted by SIGINT/SIGTERM.\n";

namespace {

// Settings from the batch command line. ParseOptions fills the defaults: errors is derived from
// output, and globs comes from DefaultGlobs.
struct BatchOptions {
    std::string recipe;
    std::vector<std::string> inputs;
    std::string output;
    std::string errors;
    int jobs = 0;  // 0: the cores
    bool resume = false;
    int shardIndex = 0;
    int shardCount = 1;
    std::vector<std::string> globs;
    // Stays 0 when --timeout is not given; ParseTimeout accepts only values above 0.
    double timeout = 0;
    bool quiet = false;
    bool help = false;
};

// Marked noreturn because callers such as ParseJobs go on to use the parsed value after calling it
// on a bad one.
[[noreturn]] void Usage(const std::string &why)
{
    throw Failure(kBadInput, why +
                                 "\nusage: imagetoolkit batch RECIPE INPUT... -o OUT.csv ?-j N? "
                                 "?--resume? ?--shard K/N? ?--errors ERR.csv? ?--glob PATTERN? "
                                 "?--timeout S? ?--quiet?");
}

std::optional<long> ParseWhole(std::string_view text)
{
    long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Accepts only a whole decimal number that fills the text. "12" gives 12; "12x", "", "+3" and
    // numbers too large for long give nothing.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

int ParseJobs(const std::string &text)
{
    std::optional<long> jobs = ParseWhole(text);
    if (!jobs || *jobs < 1 || *jobs > 4096) {
        Usage("bad -j \"" + text + "\": must be a number of workers from 1 to 4096");
    }
    return static_cast<int>(*jobs);
}

void ParseShard(const std::string &text, BatchOptions &options)
{
    size_t slash = text.find('/');
    std::optional<long> index, count;
    if (slash != std::string::npos) {
        index = ParseWhole(std::string_view(text).substr(0, slash));
        count = ParseWhole(std::string_view(text).substr(slash + 1));
    }
    // The INT_MAX cap keeps the casts below exact. "2/4" selects index 2 of 4, while "4/4", "-1/4"
    // and "3" without a slash are refused.
    if (!index || !count || *count < 1 || *count > INT_MAX || *index < 0 || *index >= *count) {
        Usage("bad --shard \"" + text + "\": must be K/N with 0 <= K < N (K counts from 0)");
    }
    options.shardIndex = static_cast<int>(*index);
    options.shardCount = static_cast<int>(*count);
}

double ParseTimeout(const std::string &text)
{
    char *end = nullptr;
    double seconds = std::strtod(text.c_str(), &end);
    // !(seconds > 0) also rejects NaN. The 1e9 cap refuses "inf", so the value is always finite.
    if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > 1e9) {
        Usage("bad --timeout \"" + text + "\": must be a number of seconds above 0");
    }
    return seconds;
}

BatchOptions ParseOptions(const std::vector<std::string> &args)
{
    BatchOptions options;
    std::vector<std::string> words;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Empty words, words not starting with -, a lone "-" and every word after "--" are
        // positional. The first of them becomes the recipe and the rest the inputs.
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            words.push_back(arg);
            continue;
        }
        // value consumes the next word whatever it looks like, so "-o -x.csv" names the output
        // "-x.csv".
        auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size()) {
                Usage("option " + arg + " needs a value");
            }
            return args[++i];
        };
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "-o" || arg == "--output") {
            options.output = value();
        } else if (arg == "-j" || arg == "--jobs") {
            options.jobs = ParseJobs(value());
        } else if (arg == "--resume") {
            options.resume = true;
        } else if (arg == "--shard") {
            ParseShard(value(), options);
        } else if (arg == "--errors") {
            options.errors = value();
        } else if (arg == "--glob") {
            options.globs.push_back(value());
        } else if (arg == "--timeout") {
            options.timeout = ParseTimeout(value());
        } else if (arg == "-q" || arg == "--quiet") {
            options.quiet = true;
        } else {
            Usage("unknown option \"" + arg + "\"");
        }
    }
    // With --help nothing else is required, so "batch --help" alone prints the help.
    if (options.help) {
        return options;
    }
    if (words.empty()) {
        Usage("no recipe");
    }
    options.recipe = words[0];
    options.inputs.assign(words.begin() + 1, words.end());
    if (options.inputs.empty()) {
        Usage("no input files or folders");
    }
    if (options.output.empty()) {
        Usage("no output table: give -o OUT.csv");
    }
    if (options.errors.empty()) {
        std::string stem = options.output;
        // Only a final ".csv" is replaced: "out.csv" gives "out-errors.csv" and "out.tsv" gives
        // "out.tsv-errors.csv". The length test leaves a name that is just ".csv" whole.
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".csv") == 0) {
            stem.resize(stem.size() - 4);
        }
        options.errors = stem + "-errors.csv";
    }
    if (options.globs.empty()) {
        options.globs = DefaultGlobs();
    }
    return options;
}

// Refuses outputs that cannot be written before anything is started.
void CheckWritable(const std::string &path)
{
    // A bare file name has an empty parent, so it is checked against the current folder.
    fs::path folder = fs::path(path).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        throw Failure(kBadInput,
                      "cannot write \"" + path + "\": no folder \"" + folder.string() + "\"");
    }
    // A file that does not exist yet needs only a writable folder. An existing one must be
    // writable itself as well.
    if (::access(folder.c_str(), W_OK) != 0 ||
        (fs::exists(path, error) && ::access(path.c_str(), W_OK) != 0)) {
        throw Failure(kBadInput, "cannot write \"" + path + "\": " + ErrnoText(errno));
    }
}

int Cores()
{
    cpu_set_t set;
    // The affinity mask counts the CPUs this process may run on, which can be fewer than those
    // online, e.g. under a cluster scheduler's limit. sysconf is used only when the mask cannot be
    // read.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
}

std::string ProgramFolder()
{
    std::error_code error;
    // /proc/self/exe is the Linux link to the running executable. Its folder anchors the script
    // and library paths in WorkerCommandFor.
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        throw Failure(kRunBroken, "cannot find the program's own folder: " + error.message());
    }
    return self.parent_path().string();
}

// The worker's interpreter, script and environment. The build tree and an
// installed tree have the same shape around bin/: share/imagetoolkit holds
// the worker script, and the packages are in lib (build) or lib/tcltk.
WorkerCommand WorkerCommandFor(const BatchOptions &options, int jobs)
{
    fs::path bin = ProgramFolder();
    WorkerCommand command;
    const char *tclsh = std::getenv("IMAGETOOLKIT_TCLSH");
    // An empty IMAGETOOLKIT_TCLSH is treated like an unset one.
    command.tclsh = tclsh && *tclsh ? tclsh : TOOLKIT_TCLSH;
    command.script = (bin / "../share/imagetoolkit/batch-worker.tcl").lexically_normal().string();
    command.recipe = options.recipe;
    std::error_code error;
    if (!fs::exists(command.script, error)) {
        throw Failure(kRunBroken, "the worker script \"" + command.script + "\" is missing");
    }
    std::string libDir = (bin / "../lib").lexically_normal().string();
    // The presence of pkgIndex.tcl in bin/../lib decides which of the two layouts applies.
    if (!fs::exists(libDir + "/pkgIndex.tcl", error)) {
        libDir = (bin / TOOLKIT_BIN_TO_TCLDIR).lexically_normal().string();
    }
    bool hasLibDir = false;
    for (char **e = environ; *e; ++e) {
        std::string entry = *e;
        // Any inherited IMAGETOOLKIT_THREADS is dropped, so the value added at the end is the only
        // one the workers see.
        if (entry.rfind("IMAGETOOLKIT_THREADS=", 0) == 0) {
            continue;
        }
        hasLibDir = hasLibDir || entry.rfind("TOOLKIT_LIB_DIR=", 0) == 0;
        command.environment.push_back(entry);
    }
    // A TOOLKIT_LIB_DIR already in the environment wins over the detected folder.
    if (!hasLibDir) {
        command.environment.push_back("TOOLKIT_LIB_DIR=" + libDir);
    }
    command.environment.push_back("IMAGETOOLKIT_THREADS=" +
                                  std::to_string(std::max(1, Cores() / jobs)));
    return command;
}

// SIGINT, SIGTERM and SIGHUP become a byte on a pipe that the loop polls.
int signalPipe[2] = {-1, -1};

// Only writes one byte, the signal number, to the pipe. The write end is nonblocking, so a full
// pipe drops the byte instead of stalling the handler.
void OnSignal(int signal)
{
    unsigned char byte = static_cast<unsigned char>(signal);
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

// Holds the signal setup for its lifetime. Construction opens the global pipe and routes SIGINT,
// SIGTERM and SIGHUP to OnSignal. Destruction restores their default actions and closes both ends
// of the pipe.
class SignalCatcher {
public:
    SignalCatcher()
    {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            throw Failure(kRunBroken, "cannot set up signals: " + ErrnoText(errno));
        }
        struct sigaction action = {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::sigaction(signal, &action, nullptr);
        }
        ::signal(SIGPIPE, SIG_IGN);  // a dead worker's pipe is noticed by its reply ending
    }
    ~SignalCatcher()
    {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            ::signal(signal, SIG_DFL);
        }
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
    }
    // The read end, which Loop hands to the pool's Poll together with its wait.
    int fd() const { return signalPipe[0]; }
    // The signal received, or 0.
    int Received() const
    {
        unsigned char byte = 0;
        int last = 0;
        // The read end is nonblocking, so this drains every pending byte and returns the last one.
        // A SIGINT followed by a SIGTERM reports SIGTERM.
        while (::read(signalPipe[0], &byte, 1) == 1) {
            last = byte;
        }
        return last;
    }
};

// Drives one batch. It hands files to workers in list order, keeps finished outcomes until every
// earlier file is committed, and updates the progress display. Job numbers are indexes into
// files_, so committed_ <= assigned_ always holds, and table rows follow file order whatever order
// the workers finish in.
class Run {
public:
    Run(const BatchOptions &options, std::vector<std::string> files, ResultTable &table,
        ErrorTable &errors, WorkerPool &pool, int jobs)
        : options_(options),
          files_(std::move(files)),
          table_(table),
          errors_(errors),
          pool_(pool),
          jobs_(jobs),
          progress_(Progress::ModeFor(options.quiet), files_.size())
    {}

    // Returns the signal that stopped the run, or 0.
    int Loop(const SignalCatcher &signals)
    {
        while (committed_ < files_.size()) {
            // No more workers than jobs_, nor more than the files not yet handed out plus those in
            // progress. With 8 jobs, 3 files unassigned and 2 busy, the pool is grown to 5 if it
            // is smaller; it is never shrunk here.
            size_t wanted = std::min<size_t>(jobs_, files_.size() - assigned_ + pool_.Busy());
            while (pool_.Size() < wanted) {
                pool_.Start();
            }
            while (assigned_ < files_.size() && pool_.HasIdle()) {
                // The job number is the file's index, which later keys held_.
                pool_.Assign(assigned_, files_[assigned_]);
                ++assigned_;
            }
            std::vector<Outcome> finished;
            // A signal ends the loop right after the poll, before this round's outcomes are
            // committed. Those files stay uncommitted for a resumed run.
            pool_.Poll(250, signals.fd(), finished);
            if (int signal = signals.Received()) {
                return signal;
            }
            for (Outcome &outcome : finished) {
                // Outcomes can arrive out of order, so they wait in held_ keyed by job.
                held_.emplace(outcome.job, std::move(outcome));
            }
            CommitInOrder();
            // Ticking every round lets the display refresh even when no file finished.
            progress_.Tick();
        }
        return 0;
    }

    Progress &progress() { return progress_; }

private:
    void CommitInOrder()
    {
        // Commits as long as the next file in order has finished. If files 0 and 2 are held, 0 is
        // committed and 2 waits for 1.
        for (auto it = held_.find(committed_); it != held_.end(); it = held_.find(committed_)) {
            const std::string &file = files_[committed_];
            Outcome &outcome = it->second;
            // A file fails either with the worker's message, or, when the worker succeeded, with a
            // non-empty reason returned by table_.Commit, which is filed under errorCode BATCH
            // COLUMNS.
            std::string why = outcome.ok ? table_.Commit(file, outcome.rows) : outcome.message;
            if (outcome.ok && !why.empty()) {
                outcome.errorCode = "BATCH COLUMNS";
            }
            if (!why.empty()) {
                errors_.Add(file, why, outcome.errorCode);
                progress_.Say("imagetoolkit: failed: " + file + ": " + why);
            }
            progress_.FileDone(!why.empty());
            held_.erase(it);
            ++committed_;
        }
    }

    const BatchOptions &options_;
    std::vector<std::string> files_;
    ResultTable &table_;
    ErrorTable &errors_;
    WorkerPool &pool_;
    int jobs_;
    Progress progress_;
    size_t assigned_ = 0;
    size_t committed_ = 0;
    std::map<size_t, Outcome> held_;  // finished, waiting for earlier files
};

}  // namespace

// Makes all its bad-input checks first: the options, the recipe, the inputs and the output
// folders. Only then does it start workers or open the tables. It returns the process exit status.
int RunBatch(const std::vector<std::string> &args)
{
    BatchOptions options = ParseOptions(args);
    if (options.help) {
        std::fputs(kBatchHelp, stdout);
        return kAllDone;
    }
    if (::access(options.recipe.c_str(), R_OK) != 0) {
        throw Failure(kBadInput,
                      "cannot read recipe \"" + options.recipe + "\": " + ErrnoText(errno));
    }
    std::vector<std::string> all = CollectInputs(options.inputs, options.globs);
    // Sharding works on the full sorted list, so tasks given the same inputs and the same N
    // receive disjoint parts that together cover every file.
    std::vector<std::string> mine = Shard(all, options.shardIndex, options.shardCount);
    CheckWritable(options.output);
    CheckWritable(options.errors);
    // Without -j, one worker per core this process may use.
    int jobs = options.jobs ? options.jobs : Cores();

    SignalCatcher signals;
    WorkerPool pool(WorkerCommandFor(options, jobs), options.timeout);
    pool.StartAndCheck();  // a recipe that does not load stops here, before any file is touched

    ResultTable table(options.output, options.resume);
    ErrorTable errors(options.errors);
    std::vector<std::string> todo;
    // Files the table already records as done are left out. before counts them for the summary.
    std::copy_if(mine.begin(), mine.end(), std::back_inserter(todo),
                 [&](const std::string &file) { return !table.IsDone(file); });
    size_t before = mine.size() - todo.size();

    auto start = std::chrono::steady_clock::now();
    Run run(options, todo, table, errors, pool, jobs);
    int signal = run.Loop(signals);
    // The pool is stopped whether the loop ended normally or on a signal.
    pool.Stop();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Progress &progress = run.progress();
    std::string summary = "imagetoolkit: " + std::to_string(progress.Done()) + " of " +
                          std::to_string(todo.size()) + " files in " + Duration(seconds);
    if (before) {
        summary += " (" + std::to_string(before) + " done before)";
    }
    if (progress.Failed()) {
        summary += ", " + std::to_string(progress.Failed()) + " failed: see " + options.errors;
    }
    if (signal) {
        // sigabbrev_np gives the name without its SIG prefix, e.g. "INT".
        summary += "; interrupted by SIG" + std::string(sigabbrev_np(signal)) +
                   ": rerun with --resume to finish";
    }
    progress.Finish(summary);
    if (signal) {
        // Adds the signal number to kInterrupted; the help text promises 130 for SIGINT and 143
        // for SIGTERM.
        return kInterrupted + signal;
    }
    // Failures include column mismatches found by Commit, not only worker errors.
    return progress.Failed() ? kSomeFailed : kAllDone;
}

}  // namespace batch
