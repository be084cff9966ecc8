/*
 * Keeps a CSV result table and a journal beside it so that a batch run can be stopped and resumed.
 * When resuming, the constructor first calls Resume. Resume replays each "<end> <length> <path>"
 * journal record into the set of finished files, cuts both files back to the last good record and
 * recovers the header. Both files are then reopened for appending. Commit writes a file's rows to
 * the table in one write and only afterwards appends its journal record, so the last complete
 * record names where committed rows end. ErrorTable is a plain append-only CSV of failures.
 */
#include "table.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "csv.h"

namespace batch {

namespace {

// ReadHeader looks at no more than this many bytes, and a header record that does not end within
// them makes resume fail.
constexpr size_t kHeaderLimit = 1 << 20;  // a header longer than this is not ours

// Creates the file if needed with mode 0666 less the umask and adds the caller's flags. Callers
// pass O_APPEND, so every WriteAll lands at the current end even after Resume has truncated the
// file.
UniqueFd OpenForWriting(const std::string &path, int flags)
{
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (!fd) {
        throw Failure(kBadInput, "cannot write \"" + path + "\": " + ErrnoText(errno));
    }
    return fd;
}

// Each read asks only for the room left, so the result never exceeds limit. It is shorter when the
// file ends first, and reads interrupted by a signal are retried.
std::string ReadPrefix(const std::string &path, size_t limit)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        throw Failure(kBadInput, "cannot read \"" + path + "\": " + ErrnoText(errno));
    }
    std::string data;
    char buffer[65536];
    while (data.size() < limit) {
        ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, limit - data.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw Failure(kBadInput, "cannot read \"" + path + "\": " + ErrnoText(errno));
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// One record: "<end> <length> <path>\n". Returns false on a torn or
// malformed record (the runner was stopped while writing it).
bool ParseRecord(std::string_view &rest, off_t &end, std::string &file)
{
    // The end offset comes first. from_chars must consume every byte before the space, so "12x 3
    // a\n" or a negative end is rejected.
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    long long offset = 0;
    size_t length = 0;
    auto [p1, e1] = std::from_chars(rest.data(), rest.data() + space, offset);
    if (e1 != std::errc() || p1 != rest.data() + space || offset < 0) {
        return false;
    }
    rest.remove_prefix(space + 1);
    space = rest.find(' ');
    if (space == std::string_view::npos) {
        return false;
    }
    // The length says how many path bytes follow, so a path with spaces or newlines still parses.
    // The record needs all of them plus the closing newline: "40 5 a.tif\n" needs 6 bytes after
    // the second space.
    auto [p2, e2] = std::from_chars(rest.data(), rest.data() + space, length);
    if (e2 != std::errc() || p2 != rest.data() + space || rest.size() - space - 1 < length + 1 ||
        rest[space + 1 + length] != '\n') {
        return false;
    }
    // The outputs are set only after every check has passed, so a failed parse leaves end and file
    // as they were. The record is then removed from rest so the caller can parse the next one.
    file.assign(rest.substr(space + 1, length));
    rest.remove_prefix(space + 1 + length + 1);
    end = static_cast<off_t>(offset);
    return true;
}

// Returns -1 only for a missing file and throws on any other stat failure, so callers can tell a
// missing file from an empty one.
off_t FileSize(const std::string &path)
{
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        return info.st_size;
    }
    if (errno != ENOENT) {
        throw Failure(kBadInput, "cannot read \"" + path + "\": " + ErrnoText(errno));
    }
    return -1;  // no such file
}

// Resume uses this to drop torn journal lines and table rows that no complete record covers.
void Truncate(const std::string &path, off_t size)
{
    if (::truncate(path.c_str(), size) != 0) {
        throw Failure(kBadInput, "cannot write \"" + path + "\": " + ErrnoText(errno));
    }
}

}  // namespace

// For example, "out.csv" keeps its journal in "out.csv.done".
std::string JournalPath(const std::string &tablePath)
{
    return tablePath + ".done";
}

// Resume runs before the descriptors are opened, so its truncations come first and the O_APPEND
// descriptors then continue at the committed ends. Without resume, O_TRUNC empties both files.
ResultTable::ResultTable(const std::string &path, bool resume)
    : path_(path), journalPath_(JournalPath(path))
{
    if (resume) {
        Resume();
    }
    out_ = OpenForWriting(path_, resume ? O_APPEND : O_TRUNC | O_APPEND);
    journal_ = OpenForWriting(journalPath_, resume ? O_APPEND : O_TRUNC | O_APPEND);
}

// If there is no journal and the table is missing or empty, this is a fresh start. If there is no
// journal but the table has bytes, it throws, because which rows were committed is unknown.
// Otherwise every complete record is replayed into end_ and done_.
void ResultTable::Resume()
{
    off_t tableSize = FileSize(path_);
    off_t journalSize = FileSize(journalPath_);
    if (journalSize < 0) {
        if (tableSize > 0) {
            throw Failure(kBadInput, "cannot resume \"" + path_ +
                                         "\": its record of finished files \"" + journalPath_ +
                                         "\" is missing");
        }
        return;  // nothing was done: a fresh start
    }
    // Reads exactly the size that stat reported.
    std::string journal = ReadPrefix(journalPath_, static_cast<size_t>(journalSize));
    std::string_view rest = journal;
    off_t end = 0;
    std::string file;
    while (!rest.empty()) {
        // A record that fails to parse, or whose end goes backwards, stops the replay. rest is
        // rewound to that record's start so the truncation below drops it and everything after it.
        // For example, records ending at 120 and then 90 keep only the first.
        std::string_view before = rest;
        if (!ParseRecord(rest, end, file) || end < end_) {
            rest = before;
            break;
        }
        end_ = end;
        done_.insert(file);
    }
    // The journal may not vouch for more table bytes than exist. A missing table counts as size 0.
    if (end_ > std::max<off_t>(tableSize, 0)) {
        throw Failure(kBadInput, "cannot resume \"" + path_ + "\": it is shorter than \"" +
                                     journalPath_ + "\" records (start again without --resume)");
    }
    // journal.size() - rest.size() is the length of the replayed records, so a torn last line is
    // cut off before new records follow it.
    Truncate(journalPath_, static_cast<off_t>(journal.size() - rest.size()));
    // A missing table is left for OpenForWriting to create. Otherwise, rows written after the last
    // complete record are cut away.
    if (tableSize >= 0) {
        Truncate(path_, end_);
    }
    // With end_ at 0 no rows were committed, so header_ stays empty and the next Commit writes a
    // header.
    if (end_ > 0) {
        header_ = ReadHeader(static_cast<size_t>(end_));
    }
}

// The first record of OUT, read from at most kHeaderLimit bytes of it.
std::vector<std::string> ResultTable::ReadHeader(size_t committed) const
{
    std::string prefix = ReadPrefix(path_, std::min(kHeaderLimit, committed));
    std::vector<csv::Record> records;
    try {
        records = csv::Parse(prefix, path_);
    } catch (const Failure &) {
        records.clear();  // cut inside a quoted field: the header goes on beyond the prefix
    }
    // A record is known to be whole when another follows it, or when the
    // prefix holds all that was committed.
    if (records.size() < 2 && committed > prefix.size()) {
        throw Failure(kBadInput, "cannot resume \"" + path_ + "\": its header is too long");
    }
    // Commit puts the file name in column 0, so a table without that first column cannot be
    // continued.
    if (records.empty() || records[0].empty() || records[0][0] != "file") {
        throw Failure(kBadInput,
                      "cannot resume \"" + path_ + "\": it does not start with a file column");
    }
    return records[0];
}

// The header is "file", then "page" if any row has it, then every other key in first-seen order.
// For example, rows {page w} and {h} give file,page,w,h. A key named "file" sets why and returns
// an empty vector, which Commit takes as a refusal.
std::vector<std::string> ResultTable::ColumnsFor(const std::vector<Row> &rows,
                                                 std::string &why) const
{
    std::vector<std::string> columns = {"file"};
    bool paged = std::any_of(rows.begin(), rows.end(), [](const Row &row) {
        return std::any_of(row.begin(), row.end(),
                           [](const auto &cell) { return cell.first == "page"; });
    });
    if (paged) {
        columns.push_back("page");
    }
    for (const Row &row : rows) {
        for (const auto &[key, value] : row) {
            if (key == "file") {
                why = "a row has a column named \"file\": the runner adds that column itself";
                return {};
            }
            if (std::find(columns.begin(), columns.end(), key) == columns.end()) {
                columns.push_back(key);
            }
        }
    }
    return columns;
}

// A file's whole CSV text is built in memory first. A column mismatch therefore returns before
// anything is written, and the rows go out in one WriteAll. Only after that succeeds is the
// journal record appended, and that record is what marks the file done.
std::string ResultTable::Commit(const std::string &file, const std::vector<Row> &rows)
{
    std::string data;
    if (!rows.empty()) {
        // Works on a copy so that header_ stays empty if this first commit is refused.
        std::vector<std::string> header = header_;
        if (header.empty()) {
            std::string why;
            header = ColumnsFor(rows, why);
            if (header.empty()) {
                return why;
            }
            data = csv::Line(header);
        }
        for (const Row &row : rows) {
            // Cells that a row does not give stay empty strings.
            csv::Record record(header.size());
            record[0] = file;
            for (const auto &[key, value] : row) {
                auto at = std::find(header.begin(), header.end(), key);
                // A key matching the first column, "file", is refused like an unknown one, so a
                // row cannot overwrite the file name.
                if (at == header.end() || at == header.begin()) {
                    std::string columns;
                    for (size_t i = 1; i < header.size(); ++i) {
                        columns += (i > 1 ? " " : "") + header[i];
                    }
                    return "column \"" + key + "\" is not one of the table's columns (" + columns +
                           "): every file must give the columns the first file gave";
                }
                record[static_cast<size_t>(at - header.begin())] = value;
            }
            data += csv::Line(record);
        }
        if (!WriteAll(out_.get(), data)) {
            throw Failure(kRunBroken, "cannot write \"" + path_ + "\": " + ErrnoText(errno));
        }
        header_ = std::move(header);
        end_ += static_cast<off_t>(data.size());
    }
    // A file with no rows still gets a record with end_ unchanged, so a resumed run skips it.
    std::string record =
        std::to_string(end_) + " " + std::to_string(file.size()) + " " + file + "\n";
    if (!WriteAll(journal_.get(), record)) {
        throw Failure(kRunBroken, "cannot write \"" + journalPath_ + "\": " + ErrnoText(errno));
    }
    done_.insert(file);
    return {};
}

// Truncates the errors file and writes its header at once. A write failure here counts as bad
// input, while Add's failures during the run count as a broken run.
ErrorTable::ErrorTable(const std::string &path)
    : path_(path), out_(OpenForWriting(path, O_TRUNC | O_APPEND))
{
    if (!WriteAll(out_.get(), csv::Line({"file", "message", "errorCode"}))) {
        throw Failure(kBadInput, "cannot write \"" + path_ + "\": " + ErrnoText(errno));
    }
}

void ErrorTable::Add(const std::string &file, const std::string &message,
                     const std::string &errorCode)
{
    if (!WriteAll(out_.get(), csv::Line({file, message, errorCode}))) {
        throw Failure(kRunBroken, "cannot write \"" + path_ + "\": " + ErrnoText(errno));
    }
}

// Continues after short writes and retries after EINTR. It returns false on any other error or on
// a write of zero bytes, and callers then report errno.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

}  // namespace batch
