// Moving bytes between channels: readWrite copies one channel into another
// inside the interpreter; spliceChannels hands two two-way channels to a
// child process that copies both ways.

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <tcl.h>

#include "miscPackage.h"
#include "tclResult.h"

namespace {

using misccmd::LookUpChannel;

// ---------------------------------------------------------------------------
// readWrite: copying one channel into another

// A failure names the channel that failed (0 reading, 1 writing), with the
// reason Tcl's channel left in errno.
int CopyChannel(Tcl_Interp *interp, Tcl_Obj *const names[2], Tcl_Channel in, Tcl_Channel out)
{
    int failed = -1;
    const int size = Tcl_GetChannelBufferSize(in);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    int count = 0;
    do {
        count = Tcl_Read(in, buffer.data(), size);
        if (count < 0) {
            if (Tcl_GetErrno() != EAGAIN) {
                failed = 0;
                break;
            }
            count = 0;  // a non-blocking channel with nothing ready ends the copy
        }
        if (count > 0 && Tcl_Write(out, buffer.data(), count) != count) {
            failed = 1;
            break;
        }
        std::fprintf(stderr, "wrote %d bytes\n", count);
    } while (count == size);
    if (failed < 0 && Tcl_Flush(out) != TCL_OK) {
        failed = 1;
    }
    if (failed >= 0) {
        return toolkit::FailPosix(interp, Tcl_GetErrno(), "error copying \"",
                                  Tcl_GetString(names[failed]), "\": ");
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// spliceChannels: the child process's side. After fork() in a threaded
// interpreter only this thread exists and another may have held any lock
// (stdio's, the allocator's), so the child uses system calls only.

constexpr std::size_t SPLICE_BLOCK = 8192;

// Writes one line on the standard error stream in a single call.
void WriteErrorLine(std::initializer_list<const char *> pieces)
{
    std::array<char, 512> line{};
    std::size_t used = 0;
    for (const char *piece : pieces) {
        for (; *piece != '\0' && used < line.size() - 1; ++piece) {
            line[used++] = *piece;
        }
    }
    line[used++] = '\n';
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, line.data(), used);
}

// perror's line, without stdio.
void ReportSystemError(const char *prefix, int error)
{
    const char *reason = strerrordesc_np(error);
    WriteErrorLine({prefix, ": ", reason != nullptr ? reason : "Unknown error"});
}

bool IsTransient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// Waits until the descriptor can take data again (or has failed, which the
// next write then reports).
bool WaitWritable(int fd)
{
    pollfd entry{fd, POLLOUT, 0};
    for (;;) {
        const int ready = poll(&entry, 1, -1);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// Writes all the bytes; returns 0 to go on and 1 to stop the splice.
int forced_write(int fd, std::span<const char> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A full descriptor is waited for instead of spinning; any other
        // write error, or a failed wait, ends the splice.
        if ((written < 0 && errno != EAGAIN && errno != EWOULDBLOCK) || !WaitWritable(fd)) {
            ReportSystemError("Write error", errno);
            return 1;
        }
    }
    return 0;
}

// One read from `from`, passed on to `to`; returns 0 to go on and 1 to stop.
int block_copy(int from, int to)
{
    std::array<char, SPLICE_BLOCK> buffer;
    const ssize_t count = read(from, buffer.data(), buffer.size());
    if (count > 0) {
        return forced_write(to,
                            std::span<const char>(buffer.data(), static_cast<std::size_t>(count)));
    }
    if (count == 0) {
        return 1;  // the peer closed its end
    }
    if (IsTransient(errno)) {
        return 0;  // readiness was reported but the data went elsewhere
    }
    ReportSystemError("Read error", errno);
    return 1;
}

// Anything readable, a hang-up and an error all make read() answer at once.
bool WantsRead(short events)
{
    return (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Copies both ways until either side ends or fails. When both are ready the
// direction from the first descriptor to the second goes first.
void splice_fds(int fd1, int fd2)
{
    std::array<pollfd, 2> entries = {{{fd1, POLLIN, 0}, {fd2, POLLIN, 0}}};
    for (;;) {
        const int ready = poll(entries.data(), entries.size(), -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return;
        }
        if (WantsRead(entries[0].revents) && block_copy(fd1, fd2) != 0) {
            return;
        }
        if (WantsRead(entries[1].revents) && block_copy(fd2, fd1) != 0) {
            return;
        }
    }
}

void CloseDescriptors(unsigned first, unsigned last)
{
    if (first > last || close_range(first, last, 0) == 0) {
        return;
    }
    // Kernels before 5.9 have no close_range: close one by one up to the limit.
    rlimit limit{};
    std::uint64_t end = last;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        end = std::min<std::uint64_t>(end, limit.rlim_cur);
    }
    end = std::min<std::uint64_t>(end, 1U << 20);
    for (std::uint64_t fd = first; fd <= end; ++fd) {
        close(static_cast<int>(fd));
    }
}

// A descriptor left open here would keep a connection alive after the parent
// closed its end, and the splice would never see the end of its data.
void CloseDescriptorsExcept(int fd1, int fd2)
{
    std::array<unsigned, 3> keep = {static_cast<unsigned>(STDERR_FILENO),
                                    static_cast<unsigned>(fd1), static_cast<unsigned>(fd2)};
    std::sort(keep.begin(), keep.end());
    unsigned first = 0;
    for (const unsigned fd : keep) {
        if (fd > first) {
            CloseDescriptors(first, fd - 1);
        }
        first = std::max(first, fd + 1);
    }
    CloseDescriptors(first, ~0U);
}

// The child's whole life. `ahead1` is input that Tcl had already read from
// channel 1 and belongs on descriptor 2; `ahead2` the other way round.
[[noreturn]] void RunSplice(int fd1, int fd2, std::span<const char> ahead1,
                            std::span<const char> ahead2)
{
    std::signal(SIGPIPE, SIG_IGN);  // a vanished peer must show as EPIPE
    CloseDescriptorsExcept(fd1, fd2);
    if (forced_write(fd2, ahead1) == 0 && forced_write(fd1, ahead2) == 0) {
        splice_fds(fd1, fd2);
    }
    close(fd1);
    close(fd2);
    WriteErrorLine({"splice broken"});
    _exit(0);  // never the parent's exit handlers or stdio buffers
}

// ---------------------------------------------------------------------------
// spliceChannels: the interpreter's side

// The options that the hand-over changes, in the order they are put back
// (the translation resets the encoding and the end-of-file character).
constexpr std::array<const char *, 4> HANDOVER_OPTIONS = {"-blocking", "-translation", "-encoding",
                                                          "-eofchar"};

// One channel being handed over to the child.
struct SpliceEnd {
    Tcl_Obj *name = nullptr;
    Tcl_Channel channel = nullptr;
    int fd = -1;
    std::array<std::string, HANDOVER_OPTIONS.size()> saved;  // to undo a failed hand-over
    std::vector<char> ahead;  // input Tcl read before the script asked for it
};

std::string GetOption(Tcl_Channel channel, const char *option)
{
    Tcl_DString value;
    Tcl_DStringInit(&value);
    Tcl_GetChannelOption(nullptr, channel, option, &value);
    std::string text(Tcl_DStringValue(&value), static_cast<std::size_t>(Tcl_DStringLength(&value)));
    Tcl_DStringFree(&value);
    return text;
}

void SetOption(Tcl_Channel channel, const char *option, const char *value)
{
    Tcl_SetChannelOption(nullptr, channel, option, value);
}

void RestoreOptions(const SpliceEnd &end)
{
    for (std::size_t i = 0; i < HANDOVER_OPTIONS.size(); ++i) {
        SetOption(end.channel, HANDOVER_OPTIONS[i], end.saved[i].c_str());
    }
}

int FindEnd(Tcl_Interp *interp, Tcl_Obj *name, SpliceEnd &end)
{
    end.name = name;
    end.channel = LookUpChannel(interp, name);
    if (end.channel == nullptr) {
        return TCL_ERROR;
    }
    ClientData handle = nullptr;
    if (Tcl_GetChannelHandle(end.channel, TCL_READABLE, &handle) != TCL_OK) {
        return toolkit::Fail(interp, {"MISC", "SPLICE", "DESCRIPTOR"}, "can't splice \"",
                             Tcl_GetString(name), "\": it has no readable file descriptor");
    }
    end.fd = static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
    for (std::size_t i = 0; i < HANDOVER_OPTIONS.size(); ++i) {
        end.saved[i] = GetOption(end.channel, HANDOVER_OPTIONS[i]);
    }
    return TCL_OK;
}

// Output still in Tcl's buffer must reach the device before the child writes
// to it, so the flush is done in blocking mode.
int FlushEnd(Tcl_Interp *interp, const SpliceEnd &end)
{
    SetOption(end.channel, "-blocking", "1");
    if (Tcl_Flush(end.channel) != TCL_OK) {
        return toolkit::FailPosix(interp, Tcl_GetErrno(), "error flushing \"",
                                  Tcl_GetString(end.name), "\": ");
    }
    return TCL_OK;
}

// Input that Tcl has buffered is invisible at the descriptor. It is taken
// as raw bytes, and without blocking, since only what the buffer holds is
// asked for.
void TakeBufferedInput(SpliceEnd &end)
{
    SetOption(end.channel, "-blocking", "0");
    const int buffered = Tcl_InputBuffered(end.channel);
    if (buffered <= 0) {
        return;
    }
    SetOption(end.channel, "-translation", "binary");
    end.ahead.resize(static_cast<std::size_t>(buffered));
    const int got = Tcl_Read(end.channel, end.ahead.data(), buffered);
    end.ahead.resize(static_cast<std::size_t>(std::max(got, 0)));
}

// Undoes the hand-over preparations when no child could take the channels:
// the input taken goes back and the options are put back, second end first.
void RestoreEnds(const std::array<SpliceEnd, 2> &ends)
{
    for (auto end = ends.rbegin(); end != ends.rend(); ++end) {
        if (!end->ahead.empty()) {
            Tcl_Ungets(end->channel, end->ahead.data(), static_cast<int>(end->ahead.size()), 0);
        }
        RestoreOptions(*end);
    }
}

int SpliceEnds(Tcl_Interp *interp, std::array<SpliceEnd, 2> &ends)
{
    const bool same = ends[0].channel == ends[1].channel;
    for (const SpliceEnd &end : ends) {
        if (FlushEnd(interp, end) != TCL_OK) {
            RestoreEnds(ends);
            return TCL_ERROR;
        }
    }
    for (SpliceEnd &end : ends) {
        TakeBufferedInput(end);
    }

    const pid_t pid = fork();
    if (pid == 0) {
        RunSplice(ends[0].fd, ends[1].fd, ends[0].ahead, ends[1].ahead);
    }
    if (pid < 0) {
        const int error = errno;
        RestoreEnds(ends);
        return toolkit::FailPosix(interp, error, "couldn't fork child process: ");
    }

    // Tcl reaps detached children the next time it creates or closes one.
    Tcl_Pid tclPid = reinterpret_cast<Tcl_Pid>(static_cast<std::intptr_t>(pid));
    Tcl_DetachPids(1, &tclPid);
    Tcl_UnregisterChannel(interp, ends[0].channel);
    if (!same) {
        Tcl_UnregisterChannel(interp, ends[1].channel);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

}  // namespace

namespace misccmd {

using toolkit::Fail;
using toolkit::GuardMemory;

int ReadWriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"MISC", "USAGE"}, "usage: readWrite channel_read channel_write");
    }
    Tcl_Channel in = LookUpChannel(interp, objv[1]);
    if (in == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Channel out = LookUpChannel(interp, objv[2]);
    if (out == nullptr) {
        return TCL_ERROR;
    }
    return GuardMemory(interp, "MISC", "not enough memory to copy",
                       [&] { return CopyChannel(interp, objv + 1, in, out); });
}

int SpliceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"MISC", "USAGE"}, "usage: spliceChannels channel1 channel2");
    }
    return GuardMemory(interp, "MISC", "not enough memory to splice", [&] {
        std::array<SpliceEnd, 2> ends;
        if (FindEnd(interp, objv[1], ends[0]) != TCL_OK ||
            FindEnd(interp, objv[2], ends[1]) != TCL_OK) {
            return TCL_ERROR;
        }
        return SpliceEnds(interp, ends);
    });
}

}  // namespace misccmd
