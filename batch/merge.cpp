// imagetoolkit merge: joins the tables of a cluster job's shards (or the
// errors CSVs) into one, ordered as a single run would have written it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "batch.h"
#include "commands.h"
#include "csv.h"

namespace batch {

const char *const kMergeHelp =
    "usage: imagetoolkit merge OUT.csv PART.csv...\n"
    "\n"
    "Joins tables that start with a file column (the shards of a batch run, or\n"
    "their errors CSVs) into OUT.csv: the columns of all parts (those of the\n"
    "first part first), rows sorted by file as one run writes them, each file's\n"
    "rows in their order. A file found in two parts is an error. OUT.csv is\n"
    "replaced at once (written beside it, then renamed).\n";

namespace {

// One input table as read. The path is kept so that a duplicate-file error can name both parts.
struct Part {
    std::string path;
    std::vector<csv::Record> records;  // header first
};

Part ReadPart(const std::string &path)
{
    // Read in binary and whole, so csv::Parse sees the exact bytes; the quoted path is passed
    // along as the name used in its messages.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Failure(kBadInput, "cannot read \"" + path + "\": " + ErrnoText(errno));
    }
    std::stringstream text;
    text << in.rdbuf();
    Part part{path, csv::Parse(text.str(), "\"" + path + "\"")};
    // An empty file gives no records and is accepted as an empty part. Otherwise the first header
    // cell must be exactly file, because rows are keyed and sorted by column 0.
    if (!part.records.empty() && (part.records[0].empty() || part.records[0][0] != "file")) {
        throw Failure(kBadInput, "\"" + path + "\" does not start with a file column");
    }
    return part;
}

void WriteReplacing(const std::string &path, const std::string &data)
{
    // The process id in the temporary name keeps two merges writing beside the same output from
    // sharing one file. fsync comes before rename, so the replaced OUT.csv holds the complete
    // data.
    std::string temporary = path + ".merge" + std::to_string(::getpid());
    UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out || !WriteAll(out.get(), data) || ::fsync(out.get()) != 0) {
        // errno is saved first because unlink may overwrite it.
        int error = errno;
        ::unlink(temporary.c_str());
        throw Failure(kBadInput, "cannot write \"" + path + "\": " + ErrnoText(error));
    }
    out.Reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        throw Failure(kBadInput, "cannot write \"" + path + "\": " + ErrnoText(error));
    }
}

}  // namespace

int RunMerge(const std::vector<std::string> &args)
{
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kMergeHelp, stdout);
        return kAllDone;
    }
    // args[0] is OUT.csv, and at least one part must follow it.
    if (args.size() < 2) {
        throw Failure(kBadInput, "usage: imagetoolkit merge OUT.csv PART.csv...");
    }
    std::vector<Part> parts;
    std::vector<std::string> columns;
    // Columns are gathered in first-seen order across parts, so the first part's header leads.
    // Parts "file,a" and "file,b,a" give file,a,b.
    for (size_t i = 1; i < args.size(); ++i) {
        parts.push_back(ReadPart(args[i]));
        if (!parts.back().records.empty()) {
            for (const std::string &column : parts.back().records[0]) {
                if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
                    columns.push_back(column);
                }
            }
        }
    }
    struct Row {
        const std::string *file;
        csv::Record record;
    };
    std::vector<Row> rows;
    std::unordered_map<std::string, size_t> partOf;  // file -> the part that has it
    for (size_t p = 0; p < parts.size(); ++p) {
        const std::vector<csv::Record> &records = parts[p].records;
        if (records.empty()) {
            continue;
        }
        // Every name is found, since all headers were merged into columns above, so where never
        // points past the end.
        std::vector<size_t> where;  // column of the part -> column of the whole
        for (const std::string &column : records[0]) {
            where.push_back(std::find(columns.begin(), columns.end(), column) - columns.begin());
        }
        for (size_t r = 1; r < records.size(); ++r) {
            // Columns this part lacks stay empty strings. Cells beyond the part's own header are
            // dropped.
            csv::Record record(columns.size());
            for (size_t c = 0; c < records[r].size() && c < where.size(); ++c) {
                record[where[c]] = records[r][c];
            }
            // record[0] is the file, because every nonempty part starts with file and so
            // columns[0] is file. Several rows of one file within the same part, such as pages,
            // are allowed; only a second part holding that file is refused.
            auto [it, added] = partOf.emplace(record[0], p);
            if (!added && it->second != p) {
                throw Failure(kBadInput, "file \"" + record[0] + "\" is in both \"" +
                                             parts[it->second].path + "\" and \"" + parts[p].path +
                                             "\"");
            }
            // Rows point at the key stored in partOf. unordered_map keeps element addresses
            // through rehashing, so the pointer stays valid while more files are added and while
            // rows is sorted.
            rows.push_back({&it->first, std::move(record)});
        }
    }
    // stable_sort orders by file name bytewise, as CollectInputs sorts, and keeps each file's rows
    // in their order within the part.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return *a.file < *b.file; });
    // If every part was empty there is no header, and OUT.csv is replaced by an empty file.
    std::string data = columns.empty() ? "" : csv::Line(columns);
    for (const Row &row : rows) {
        data += csv::Line(row.record);
    }
    WriteReplacing(args[0], data);
    return kAllDone;
}

}  // namespace batch
