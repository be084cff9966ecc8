// libmiscCmd: general-purpose script commands. This file holds the package
// entry; `sort`, which reorders several parallel lists held in variables by
// the values of the first one; the portable random generator `ran`; four-byte
// binary values on channels; a guarded memory peek; and the commands that
// copy one channel into another or splice two of them in a child process.

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <tcl.h>

#include "miscCmd.h"
#include "tclResult.h"
#include "toolkit_export.h"

namespace {

using toolkit::Fail;
using toolkit::GuardMemory;

constexpr const char *SORT_USAGE = "usage: sort ?-real? keys ?var? ?var? ...";

// Holds a reference on every value read, so that a trace on one variable
// cannot free the elements of another while they are still being used.
class HeldValues {
public:
    ~HeldValues()
    {
        for (Tcl_Obj *value : values_) {
            Tcl_DecrRefCount(value);
        }
    }
    void Hold(Tcl_Obj *value)
    {
        Tcl_IncrRefCount(value);
        values_.push_back(value);
    }

private:
    std::vector<Tcl_Obj *> values_;
};

// A text key: its first eight bytes as a big-endian number (zero-padded),
// which orders like strcmp on those bytes, so most comparisons never touch
// the strings themselves.
struct TextKey {
    std::uint64_t prefix;
    const char *text;
    int position;
};

TextKey MakeTextKey(const char *text, int position)
{
    std::uint64_t prefix = 0;
    int i = 0;
    for (; i < 8 && text[i] != '\0'; ++i) {
        prefix = (prefix << 8) | static_cast<unsigned char>(text[i]);
    }
    prefix <<= 8 * (8 - i);
    return {prefix, text, position};
}

bool TextBefore(const TextKey &a, const TextKey &b)
{
    if (a.prefix != b.prefix) {
        return a.prefix < b.prefix;
    }
    // Equal prefixes with a zero byte in them are equal strings.
    if ((a.prefix & 0xff) == 0) {
        return false;
    }
    return std::strcmp(a.text + 8, b.text + 8) < 0;
}

struct RealKey {
    double value;
    int position;
};

bool RealBefore(const RealKey &a, const RealKey &b)
{
    return a.value < b.value;
}

// Sorts keys that carry their list position and returns the positions in
// ascending key order. Equal keys keep their relative order, so the outcome
// is reproducible.
template <typename Key, typename Before>
std::vector<int> PositionsInOrder(std::vector<Key> keys, Before before)
{
    std::stable_sort(keys.begin(), keys.end(), before);
    std::vector<int> order(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        order[i] = keys[i].position;
    }
    return order;
}

std::vector<int> OrderByText(Tcl_Obj *const *keys, int n)
{
    std::vector<TextKey> textKeys(n);
    for (int i = 0; i < n; ++i) {
        textKeys[i] = MakeTextKey(Tcl_GetString(keys[i]), i);
    }
    return PositionsInOrder(std::move(textKeys), TextBefore);
}

int SortLists(Tcl_Interp *interp, bool real, int nameCount, Tcl_Obj *const names[])
{
    HeldValues held;
    // Each list's elements as Tcl holds them (no copies of the texts).
    std::vector<Tcl_Obj **> elements(nameCount);
    std::vector<RealKey> realKeys;
    int n = 0;

    for (int v = 0; v < nameCount; ++v) {
        Tcl_Obj *value = Tcl_ObjGetVar2(interp, names[v], nullptr, 0);
        if (value == nullptr) {
            return Fail(interp, "arguments to sort should be variable names");
        }
        held.Hold(value);
        int count = 0;
        if (Tcl_ListObjGetElements(interp, value, &count, &elements[v]) != TCL_OK) {
            return TCL_ERROR;
        }
        if (v == 0) {
            n = count;
            if (real) {
                realKeys.resize(n);
                for (int i = 0; i < n; ++i) {
                    realKeys[i].position = i;
                    if (Tcl_GetDoubleFromObj(interp, elements[0][i], &realKeys[i].value) != TCL_OK) {
                        return TCL_ERROR;
                    }
                }
            }
        } else if (count < n) {
            return Fail(interp, "not enough values for keys");
        }
    }

    const std::vector<int> order =
        real ? PositionsInOrder(std::move(realKeys), RealBefore) : OrderByText(elements[0], n);

    // Every new list is built before the first variable is written: writing
    // one may free the elements of a list still to be reordered.
    std::vector<Tcl_Obj *> sorted(nameCount);
    std::vector<Tcl_Obj *> row(n);
    for (int v = 0; v < nameCount; ++v) {
        for (int i = 0; i < n; ++i) {
            row[i] = elements[v][order[i]];
        }
        sorted[v] = Tcl_NewListObj(n, row.data());
        Tcl_IncrRefCount(sorted[v]);
    }
    for (int v = 0; v < nameCount; ++v) {
        Tcl_ObjSetVar2(interp, names[v], nullptr, sorted[v], 0);
        Tcl_DecrRefCount(sorted[v]);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int SortCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return Fail(interp, SORT_USAGE);
    }
    const bool real = std::strcmp(Tcl_GetString(objv[1]), "-real") == 0;
    const int first = real ? 2 : 1;
    if (real && objc < 3) {
        return Fail(interp, SORT_USAGE);
    }
    return GuardMemory(interp, "not enough memory to sort",
                       [&] { return SortLists(interp, real, objc - first, objv + first); });
}

// ---------------------------------------------------------------------------
// ran: Wichmann and Hill's combined generator (Applied Statistics AS 183)

// One multiplicative congruential component. m = a*q + r, so a*s mod m can
// be formed in 32 bits without overflow (Schrage's decomposition).
struct RanComponent {
    std::int32_t a;
    std::int32_t q;
    std::int32_t r;
    std::int32_t m;
};

constexpr std::array<RanComponent, 3> RAN_COMPONENTS = {{
    {171, 177, 2, 30269},
    {172, 176, 35, 30307},
    {170, 178, 63, 30323},
}};

// One sequence for the whole process, whichever interpreter or thread draws;
// the lock keeps a draw from seeing another thread's half-advanced seeds.
std::array<std::int32_t, 3> ranSeeds = {101, 1001, 10001};
std::mutex ranMutex;

std::int32_t StepSeed(std::int32_t seed, const RanComponent &c)
{
    const std::int32_t next = c.a * (seed % c.q) - c.r * (seed / c.q);
    return next < 0 ? next + c.m : next;
}

// The three quotients are summed in double and rounded once to float, and
// the fraction is taken in float: this exact sequence of roundings is what
// makes the values identical on every machine.
float DrawLocked()
{
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        ranSeeds[i] = StepSeed(ranSeeds[i], RAN_COMPONENTS[i]);
    }
    double total = 0.0;
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        total += static_cast<double>(static_cast<float>(ranSeeds[i])) /
                 static_cast<double>(RAN_COMPONENTS[i].m);
    }
    const float sum = static_cast<float>(total);
    return sum - std::trunc(sum);
}

// Restarts the generator from one integer. Its 32-bit pattern, read as an
// unsigned number, is written in the mixed radix (m1-1, m2-1, m3-1), lowest
// digit first, and each digit plus one becomes a seed: every integer gives
// its own triple, and every seed lies within 1..m-1 as the generator needs.
void ReseedLocked(std::uint32_t value)
{
    for (std::size_t i = 0; i < RAN_COMPONENTS.size(); ++i) {
        const auto radix = static_cast<std::uint32_t>(RAN_COMPONENTS[i].m - 1);
        ranSeeds[i] = static_cast<std::int32_t>(value % radix) + 1;
        value /= radix;
    }
}

// "%g", as the C library prints it (six significant digits).
int SetRealResult(Tcl_Interp *interp, double value)
{
    char text[TCL_DOUBLE_SPACE];
    std::snprintf(text, sizeof text, "%g", value);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text, -1));
    return TCL_OK;
}

// ran ?seed?: words after the seed are ignored.
int RanCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
        return SetRealResult(interp, ran());
    }
    int seed = 0;
    if (Tcl_GetIntFromObj(interp, objv[1], &seed) != TCL_OK) {
        return TCL_ERROR;
    }
    float value = 0.0F;
    {
        const std::lock_guard lock(ranMutex);
        ReseedLocked(static_cast<std::uint32_t>(seed));
        value = DrawLocked();
    }
    return SetRealResult(interp, value);
}

// ---------------------------------------------------------------------------
// Four-byte binary values on channels, and a guarded memory peek

constexpr const char *INVALID_CHANNEL = "invalid channel number";

// Four bytes in the host's byte order: an int32_t or a float.
using Word = std::array<char, 4>;

// Replaces Tcl's message for an unknown name with the package's own.
Tcl_Channel LookUpChannel(Tcl_Interp *interp, Tcl_Obj *name)
{
    Tcl_Channel channel = Tcl_GetChannel(interp, Tcl_GetString(name), nullptr);
    if (channel == nullptr) {
        Fail(interp, INVALID_CHANNEL);
    }
    return channel;
}

// Sets the pieces followed by the system's text for `error`, and the
// matching POSIX error code.
int FailWithPosixError(Tcl_Interp *interp, int error, std::initializer_list<const char *> pieces)
{
    Tcl_ResetResult(interp);
    Tcl_SetErrno(error);
    const char *reason = Tcl_PosixError(interp);
    for (const char *piece : pieces) {
        toolkit::AppendResult(interp, piece);
    }
    toolkit::AppendResult(interp, reason);
    return TCL_ERROR;
}

// The common part of readInt and readFloat. A short read keeps what it
// consumed: the channel has no way to give the bytes back.
int ReadWordCmd(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage,
                Word &word)
{
    if (objc != 2) {
        return Fail(interp, usage);
    }
    Tcl_Channel channel = LookUpChannel(interp, objv[1]);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_Read(channel, word.data(), static_cast<int>(word.size())) !=
        static_cast<int>(word.size())) {
        return Fail(interp, "couldn't read 4 bytes");
    }
    return TCL_OK;
}

int ReadIntCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Word word{};
    if (ReadWordCmd(interp, objc, objv, "usage: readInt channel", word) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(std::bit_cast<std::int32_t>(word)));
    return TCL_OK;
}

int ReadFloatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Word word{};
    if (ReadWordCmd(interp, objc, objv, "usage: readFloat channel", word) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetRealResult(interp, std::bit_cast<float>(word));
}

// The bytes go into the channel's buffer; as with puts, they reach the
// device when the channel is flushed or closed.
int WriteIntCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, "usage: writeInt channel int");
    }
    Tcl_Channel channel = LookUpChannel(interp, objv[1]);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    int value = 0;
    if (Tcl_GetIntFromObj(interp, objv[2], &value) != TCL_OK) {
        return TCL_ERROR;
    }
    const auto word = std::bit_cast<Word>(static_cast<std::int32_t>(value));
    if (Tcl_Write(channel, word.data(), static_cast<int>(word.size())) !=
        static_cast<int>(word.size())) {
        return Fail(interp, "couldn't write 4 bytes");
    }
    return TCL_OK;
}

// Owns one operating-system descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// Where process_vm_readv is forbidden (some seccomp profiles): the kernel
// also reports an unreadable source of a write as EFAULT.
bool ReadOwnMemoryThroughPipe(std::uintptr_t address, std::span<char> out)
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0) {
        return false;
    }
    const Descriptor readEnd(fds[0]);
    const Descriptor writeEnd(fds[1]);
    const auto wanted = static_cast<ssize_t>(out.size());
    const ssize_t written =
        write(writeEnd.Get(), reinterpret_cast<const void *>(address), out.size());
    if (written != wanted) {
        if (written >= 0) {
            errno = EFAULT;
        }
        return false;
    }
    return read(readEnd.Get(), out.data(), out.size()) == wanted;
}

// Copies bytes of this process's memory through the kernel, which answers an
// unmapped or unreadable address with EFAULT where a load would kill the
// process. Leaves the reason in errno on failure.
bool ReadOwnMemory(std::uintptr_t address, std::span<char> out)
{
    iovec local{out.data(), out.size()};
    iovec remote{reinterpret_cast<void *>(address), out.size()};
    const ssize_t copied = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (copied == static_cast<ssize_t>(out.size())) {
        return true;
    }
    if (copied >= 0) {
        errno = EFAULT;  // the word runs into an unreadable page
        return false;
    }
    if (errno == ENOSYS || errno == EPERM) {
        return ReadOwnMemoryThroughPipe(address, out);
    }
    return false;
}

// deref ptr: the address is a full 64-bit integer.
int DerefCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return Fail(interp, "usage: deref ptr");
    }
    Tcl_WideInt address = 0;
    if (Tcl_GetWideIntFromObj(interp, objv[1], &address) != TCL_OK) {
        return TCL_ERROR;
    }
    Word word{};
    if (!ReadOwnMemory(static_cast<std::uintptr_t>(address), word)) {
        const int error = errno;
        char where[32];
        std::snprintf(where, sizeof where, "0x%" PRIxPTR, static_cast<std::uintptr_t>(address));
        return FailWithPosixError(interp, error,
                                  {"couldn't read 4 bytes at address ", where, ": "});
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(std::bit_cast<std::int32_t>(word)));
    return TCL_OK;
}

// Tcl hides its own unsafe commands. A peek at arbitrary memory and the
// creation of a process would still let a script out, so they go too.
constexpr std::array<const char *, 2> UNSAFE_COMMANDS = {"deref", "spliceChannels"};

// Tcl_MakeSafe panics on an interpreter that is safe already (it tries to
// hide commands that are hidden), so a second call only hides ours again.
int MakeSafeCmd(ClientData, Tcl_Interp *interp, int, Tcl_Obj *const[])
{
    if (!Tcl_IsSafe(interp)) {
        const int status = Tcl_MakeSafe(interp);
        if (status != TCL_OK) {
            return status;
        }
    }
    for (const char *name : UNSAFE_COMMANDS) {
        Tcl_CmdInfo info;
        if (Tcl_GetCommandInfo(interp, name, &info) &&
            Tcl_HideCommand(interp, name, name) != TCL_OK) {
            Tcl_ResetResult(interp);  // a command of that hidden name exists already
        }
    }
    return TCL_OK;
}

int MemBlocksCmd(ClientData, Tcl_Interp *, int, Tcl_Obj *const[])
{
    return TCL_OK;
}

// ---------------------------------------------------------------------------
// readWrite: copying one channel into another

int CopyError(Tcl_Interp *interp, Tcl_Obj *channelName)
{
    return FailWithPosixError(interp, Tcl_GetErrno(),
                              {"error copying \"", Tcl_GetString(channelName), "\": "});
}

int CopyChannel(Tcl_Interp *interp, Tcl_Obj *const names[2], Tcl_Channel in, Tcl_Channel out)
{
    const int size = Tcl_GetChannelBufferSize(in);
    std::vector<char> buffer(static_cast<std::size_t>(size));
    int count = 0;
    do {
        count = Tcl_Read(in, buffer.data(), size);
        if (count < 0) {
            if (Tcl_GetErrno() != EAGAIN) {
                return CopyError(interp, names[0]);
            }
            count = 0;  // a non-blocking channel with nothing ready ends the copy
        }
        if (count > 0 && Tcl_Write(out, buffer.data(), count) != count) {
            return CopyError(interp, names[1]);
        }
        std::fprintf(stderr, "wrote %d bytes\n", count);
    } while (count == size);
    if (Tcl_Flush(out) != TCL_OK) {
        return CopyError(interp, names[1]);
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int ReadWriteCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, "usage: readWrite channel_read channel_write");
    }
    Tcl_Channel in = LookUpChannel(interp, objv[1]);
    if (in == nullptr) {
        return TCL_ERROR;
    }
    Tcl_Channel out = LookUpChannel(interp, objv[2]);
    if (out == nullptr) {
        return TCL_ERROR;
    }
    return GuardMemory(interp, "not enough memory to copy",
                       [&] { return CopyChannel(interp, objv + 1, in, out); });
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
        return forced_write(to, std::span<const char>(buffer.data(), static_cast<std::size_t>(count)));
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
constexpr std::array<const char *, 4> HANDOVER_OPTIONS = {"-blocking", "-translation",
                                                         "-encoding", "-eofchar"};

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
        toolkit::AppendResult(interp, "can't splice \"", Tcl_GetString(name),
                              "\": it has no readable file descriptor");
        return TCL_ERROR;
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
        return FailWithPosixError(interp, Tcl_GetErrno(),
                                  {"error flushing \"", Tcl_GetString(end.name), "\": "});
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
        return FailWithPosixError(interp, error, {"couldn't fork child process: "});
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

int SpliceCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, "usage: spliceChannels channel1 channel2");
    }
    return GuardMemory(interp, "not enough memory to splice", [&] {
        std::array<SpliceEnd, 2> ends;
        if (FindEnd(interp, objv[1], ends[0]) != TCL_OK ||
            FindEnd(interp, objv[2], ends[1]) != TCL_OK) {
            return TCL_ERROR;
        }
        return SpliceEnds(interp, ends);
    });
}

}  // namespace

extern "C" TOOLKIT_EXPORT int Misccmd_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) {
        return TCL_ERROR;
    }
    Tcl_CreateObjCommand(interp, "sort", SortCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "ran", RanCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "makesafe", MakeSafeCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "deref", DerefCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "MEM_BLOCKS", MemBlocksCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readInt", ReadIntCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "writeInt", WriteIntCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readFloat", ReadFloatCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "readWrite", ReadWriteCmd, nullptr, nullptr);
    Tcl_CreateObjCommand(interp, "spliceChannels", SpliceCmd, nullptr, nullptr);
    return Tcl_PkgProvide(interp, "miscCmd", "1");
}

extern "C" float ran(void)
{
    const std::lock_guard lock(ranMutex);
    return DrawLocked();
}
