/*
 * Keeps the user informed on standard error while a batch run works, and formats durations.
 * Callers report each finished file with FileDone and call Tick while waiting. Both go through
 * Draw, which allows a bar redraw every 200 ms or a plain line every 10 s, and Status builds the
 * text from the counts and the elapsed time. Say and Finish erase a drawn bar first, so their
 * lines do not mix into it.
 */
#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "batch.h"

namespace batch {

namespace {

constexpr auto kBarInterval = std::chrono::milliseconds(200);
constexpr auto kLineInterval = std::chrono::seconds(10);
constexpr int kBarWidth = 30;

void Print(const std::string &text)
{
    WriteAll(STDERR_FILENO, text);
}

}  // namespace

std::string Duration(double seconds)
{
    // Rounds to whole seconds. 3723.4 gives "1:02:03" and 125.6 gives "2:06"; minutes are not
    // padded below an hour.
    long total = std::lround(seconds);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    }
    return text;
}

Progress::Mode Progress::ModeFor(bool quiet)
{
    if (quiet) {
        return Mode::Quiet;
    }
    return isatty(STDERR_FILENO) ? Mode::Bar : Mode::Lines;
}

Progress::Progress(Mode mode, size_t total) : mode_(mode), total_(total) {}

std::string Progress::Status() const
{
    double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
    double rate = elapsed > 0 ? done_ / elapsed : 0;
    char text[160];
    // Time left assumes the rate so far holds. With 40 of 100 files done in 20 s, the rate is 2
    // files/s, leaving 60 / 2 = 30 s, shown as "0:30 left". Before any file is done the rate is 0,
    // and "--:-- left" is shown.
    std::string left = rate > 0 ? Duration((total_ - done_) / rate) + " left" : "--:-- left";
    std::snprintf(text, sizeof text, "%zu/%zu files, %.1f files/s, %s", done_, total_, rate,
                  left.c_str());
    std::string status = text;
    if (failed_) {
        status += ", " + std::to_string(failed_) + " failed";
    }
    return status;
}

void Progress::Draw(bool force)
{
    auto now = Clock::now();
    // Unless forced, nothing is drawn until the interval for the mode has passed since drawn_.
    if (mode_ == Mode::Quiet ||
        (!force &&
         now - drawn_ < (mode_ == Mode::Bar
                             ? std::chrono::duration_cast<Clock::duration>(kBarInterval)
                             : std::chrono::duration_cast<Clock::duration>(kLineInterval)))) {
        return;
    }
    drawn_ = now;
    if (mode_ == Mode::Lines) {
        Print("imagetoolkit: " + Status() + "\n");
        return;
    }
    // Integer division, so 7 of 20 files fill 30 * 7 / 20 = 10 cells. With no files at all the bar
    // is drawn full.
    int filled = total_ ? static_cast<int>(kBarWidth * done_ / total_) : kBarWidth;
    // "\r" returns to the start of the line and ESC [K erases the old bar, so a shorter status
    // leaves no leftover characters.
    std::string bar = "\r\033[K[" + std::string(filled, '#') +
                      std::string(kBarWidth - filled, '.') + "] " + Status();
    Print(bar);
    barShown_ = true;
}

void Progress::ClearBar()
{
    if (barShown_) {
        Print("\r\033[K");
        barShown_ = false;
    }
}

void Progress::FileDone(bool failed)
{
    ++done_;
    failed_ += failed ? 1 : 0;
    // In bar mode the last file forces a drawing, so the bar ends full instead of at a count up to
    // 200 ms old.
    Draw(mode_ == Mode::Bar && done_ == total_);
}

void Progress::Tick()
{
    Draw(false);
}

void Progress::Say(const std::string &line)
{
    if (mode_ == Mode::Quiet) {
        return;
    }
    ClearBar();
    Print(line + "\n");
    if (mode_ == Mode::Bar) {
        // Draws the bar again at once beneath the line just printed.
        Draw(true);
    }
}

void Progress::Finish(const std::string &summary)
{
    if (mode_ == Mode::Quiet) {
        return;
    }
    ClearBar();
    Print(summary + "\n");
}

}  // namespace batch
