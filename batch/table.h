// The result table of a batch run and its record of finished files.
//
// OUT.csv receives each file's rows in one write, after the header; then one
// line of OUT.csv.done records the file and where its rows end in OUT.csv.
// That record is the commit: a file counts as done only once its line is
// complete, and a resumed run cuts OUT.csv back to the end the last complete
// line names, so rows that a killed runner was writing vanish instead of
// standing half-written. Files whose recipe gave no rows are recorded too,
// so a resumed run does not analyse them again.
#ifndef TOOLKIT_BATCH_TABLE_H
#define TOOLKIT_BATCH_TABLE_H

#include <sys/types.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "batch.h"

namespace batch {

class ResultTable {
public:
    // Starts OUT afresh (truncating OUT and its record), or with `resume`
    // continues the run they describe. Throws batch::Failure.
    ResultTable(const std::string &path, bool resume);

    bool IsDone(const std::string &file) const { return done_.count(file) != 0; }
    size_t DoneCount() const { return done_.size(); }

    // Appends the file's rows (the header first, the first time) and records
    // the file as done. Returns an empty string, or why the rows do not fit
    // the table's columns (then nothing is written). Throws batch::Failure
    // when the disk refuses.
    std::string Commit(const std::string &file, const std::vector<Row> &rows);

private:
    void Resume();
    std::vector<std::string> ReadHeader(size_t committed) const;
    std::vector<std::string> ColumnsFor(const std::vector<Row> &rows, std::string &why) const;

    std::string path_;
    std::string journalPath_;
    UniqueFd out_;
    UniqueFd journal_;
    off_t end_ = 0;                    // committed bytes of OUT
    std::vector<std::string> header_;  // empty until the first row
    std::unordered_set<std::string> done_;
};

// The errors CSV: file, message, errorCode; one line per failed file.
class ErrorTable {
public:
    explicit ErrorTable(const std::string &path);
    void Add(const std::string &file, const std::string &message, const std::string &errorCode);

private:
    std::string path_;
    UniqueFd out_;
};

// Where OUT's record of finished files lives.
std::string JournalPath(const std::string &tablePath);

}  // namespace batch

#endif
