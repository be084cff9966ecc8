// Shared pieces of the imagetoolkit program: its exit statuses, the failure
// that carries one, a table row, and an owner for file descriptors.
#ifndef TOOLKIT_BATCH_BATCH_H
#define TOOLKIT_BATCH_BATCH_H

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace batch {

// What the program returns; doc/batch.md lists them for scripts to test.
enum Status : int {
    kAllDone = 0,        // every file analysed
    kSomeFailed = 1,     // the run finished, some files are in the errors CSV
    kBadInput = 2,       // usage, recipe, inputs or output refused before any work
    kRunBroken = 3,      // the run could not go on (output write failed, no worker)
    kInterrupted = 128,  // plus the signal's number: 130 for SIGINT, 143 for SIGTERM
};

// Ends a command with a message for standard error and an exit status.
class Failure : public std::runtime_error {
public:
    Failure(Status status, const std::string &message)
        : std::runtime_error(message), status_(status)
    {}
    Status status() const { return status_; }

private:
    Status status_;
};

// One row of a recipe's result: columns in the order the recipe gave them.
using Row = std::vector<std::pair<std::string, std::string>>;

// A file descriptor closed when its owner goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        if (this != &other) {
            Reset(std::exchange(other.fd_, -1));
        }
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { Reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// Writes all of data, resuming after short writes and signals; false (errno
// set) when the descriptor refuses.
bool WriteAll(int fd, std::string_view data);

// The message of errno, as strerror gives it.
std::string ErrnoText(int error);

}  // namespace batch

#endif
