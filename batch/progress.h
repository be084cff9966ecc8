// What a batch run tells its user while it works: on a terminal, one line
// redrawn in place (a bar, files done of all, rate, time left, failures);
// otherwise a plain line every few seconds; nothing with --quiet. Failed
// files are announced on a line of their own in both forms.
#ifndef TOOLKIT_BATCH_PROGRESS_H
#define TOOLKIT_BATCH_PROGRESS_H

#include <chrono>
#include <string>

namespace batch {

class Progress {
public:
    enum class Mode { Bar, Lines, Quiet };

    // Bar when standard error is a terminal, Lines otherwise, unless quiet.
    static Mode ModeFor(bool quiet);

    Progress(Mode mode, size_t total);

    // Counts a finished file and redraws when it is time to.
    void FileDone(bool failed);
    // Redraws if the last drawing is old (called while waiting).
    void Tick();
    // A line of its own (the bar is drawn again below it).
    void Say(const std::string &line);
    // The closing line: what was done, how long it took.
    void Finish(const std::string &summary);

    size_t Failed() const { return failed_; }
    size_t Done() const { return done_; }

private:
    using Clock = std::chrono::steady_clock;
    std::string Status() const;
    void Draw(bool force);
    void ClearBar();

    Mode mode_;
    size_t total_;
    size_t done_ = 0;
    size_t failed_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point drawn_ = start_;  // the first line comes after an interval
    bool barShown_ = false;
};

// "1:02:03" or "2:03"
std::string Duration(double seconds);

}  // namespace batch

#endif
