// Four-byte binary values on channels (readInt, writeInt, readFloat), a
// guarded memory peek (deref), makesafe and MEM_BLOCKS.

#include <array>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <span>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <tcl.h>

#include "miscPackage.h"
#include "tclResult.h"

namespace {

using misccmd::LookUpChannel;
using toolkit::Fail;

// Four bytes in the host's byte order: an int32_t or a float.
using Word = std::array<char, 4>;

// The common part of readInt and readFloat. A short read keeps what it
// consumed: the channel has no way to give the bytes back.
int ReadWord(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], const char *usage, Word &word)
{
    if (objc != 2) {
        return Fail(interp, {"MISC", "USAGE"}, usage);
    }
    Tcl_Channel channel = LookUpChannel(interp, objv[1]);
    if (channel == nullptr) {
        return TCL_ERROR;
    }
    if (Tcl_Read(channel, word.data(), static_cast<int>(word.size())) !=
        static_cast<int>(word.size())) {
        return Fail(interp, {"MISC", "READ", "SHORT"}, "couldn't read 4 bytes");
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

// Tcl hides its own unsafe commands. A peek at arbitrary memory and the
// creation of a process would still let a script out, so they go too.
constexpr std::array<const char *, 2> UNSAFE_COMMANDS = {"deref", "spliceChannels"};

}  // namespace

namespace misccmd {

using toolkit::Fail;

int ReadIntCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Word word{};
    if (ReadWord(interp, objc, objv, "usage: readInt channel", word) != TCL_OK) {
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewIntObj(std::bit_cast<std::int32_t>(word)));
    return TCL_OK;
}

int ReadFloatCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    Word word{};
    if (ReadWord(interp, objc, objv, "usage: readFloat channel", word) != TCL_OK) {
        return TCL_ERROR;
    }
    return SetRealResult(interp, std::bit_cast<float>(word));
}

// The bytes go into the channel's buffer; as with puts, they reach the
// device when the channel is flushed or closed.
int WriteIntCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 3) {
        return Fail(interp, {"MISC", "USAGE"}, "usage: writeInt channel int");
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
        return Fail(interp, {"MISC", "WRITE", "SHORT"}, "couldn't write 4 bytes");
    }
    return TCL_OK;
}

// deref ptr: the address is a full 64-bit integer.
int DerefCmd(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 2) {
        return Fail(interp, {"MISC", "USAGE"}, "usage: deref ptr");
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
        return toolkit::FailPosix(interp, error, "couldn't read 4 bytes at address ", where, ": ");
    }
    Tcl_SetObjResult(interp, Tcl_NewLongObj(std::bit_cast<std::int32_t>(word)));
    return TCL_OK;
}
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
}  // namespace misccmd
