/*
 * Turns the command line's INPUT words into a sorted, duplicate-free list of file paths, and
 * splits that list into shards. CollectInputs passes each word to AddInput, which does one of
 * three things: it expands an @LIST through ReadList, one level deep only; it walks a folder with
 * AddFolder, filtering names through Hidden and Matches; or it takes an existing path as it is.
 * Every path is appended to one shared vector, which is then sorted and stripped of repeats. Shard
 * picks every count-th entry of that sorted result.
 */
#include "inputs.h"

#include <fnmatch.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "batch.h"

namespace fs = std::filesystem;

namespace batch {

namespace {

bool Hidden(const fs::path &path)
{
    std::string name = path.filename().string();
    // A name that starts with a dot is hidden. An empty filename, as for a path ending in a
    // separator, is not.
    return !name.empty() && name[0] == '.';
}

bool Matches(const fs::path &path, const std::vector<std::string> &globs)
{
    std::string name = path.filename().string();
    return std::any_of(globs.begin(), globs.end(), [&](const std::string &glob) {
        // FNM_CASEFOLD lets "*.tif" match "SCAN.TIF". With an empty globs list, any_of is false,
        // so a folder then contributes nothing.
        return fnmatch(glob.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
    });
}

void AddFolder(const fs::path &folder, const std::vector<std::string> &globs,
               std::vector<std::string> &files)
{
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied,
                                        error);
    // The iterator and the file-type queries below share error, so the first failure from any of
    // them ends the walk and is thrown after the loop.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        const fs::directory_entry &entry = *it;
        if (Hidden(entry.path())) {
            if (entry.is_directory(error)) {
                // Stops the walk from entering a hidden folder. A hidden plain file is simply
                // passed over by the continue.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (entry.is_regular_file(error) && Matches(entry.path(), globs)) {
            // lexically_normal turns "./a//b.tif" into "a/b.tif", so the same file reached by
            // differently spelled paths sorts as one string and is deduplicated later.
            files.push_back(entry.path().lexically_normal().string());
        }
    }
    if (error) {
        throw Failure(kBadInput,
                      "cannot read folder \"" + folder.string() + "\": " + error.message());
    }
}

std::vector<std::string> ReadList(const std::string &listPath)
{
    std::ifstream in(listPath);
    if (!in) {
        throw Failure(kBadInput, "cannot read list \"" + listPath + "\": " + ErrnoText(errno));
    }
    std::vector<std::string> words;
    for (std::string line; std::getline(in, line);) {
        // Drops a trailing carriage return, so lists with CRLF line ends still name real files.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Only a # in the first column marks a comment. Lines with leading spaces are kept
        // verbatim as paths.
        if (!line.empty() && line[0] != '#') {
            words.push_back(line);
        }
    }
    return words;
}

void AddInput(const std::string &word, const std::vector<std::string> &globs,
              std::vector<std::string> &files, int listDepth)
{
    // A lone "@" has size 1, so it is looked up as a path, not read as a list.
    if (word.size() > 1 && word[0] == '@') {
        // Words read from a list arrive with listDepth 1, so an @LIST line inside a list is
        // refused instead of being followed.
        if (listDepth > 0) {
            throw Failure(kBadInput, "list \"" + word.substr(1) + "\" inside a list: not allowed");
        }
        for (const std::string &entry : ReadList(word.substr(1))) {
            AddInput(entry, globs, files, listDepth + 1);
        }
        return;
    }
    std::error_code error;
    // The error code is not inspected. A status that cannot be read is neither a directory nor
    // existing, so it reaches the throw below.
    fs::file_status status = fs::status(word, error);
    if (fs::is_directory(status)) {
        AddFolder(word, globs, files);
    } else if (fs::exists(status)) {
        files.push_back(fs::path(word).lexically_normal().string());
    } else {
        throw Failure(kBadInput, "no such file or folder \"" + word + "\"");
    }
}

}  // namespace

std::vector<std::string> DefaultGlobs()
{
    return {"*.tif", "*.tiff"};
}

std::vector<std::string> CollectInputs(const std::vector<std::string> &words,
                                       const std::vector<std::string> &globs)
{
    std::vector<std::string> files;
    for (const std::string &word : words) {
        AddInput(word, globs, files, 0);
    }
    // Bytewise sort then unique removes repeats, such as a file named directly and also found
    // through its folder. This fixed order is what Shard and resumed runs depend on.
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    if (files.empty()) {
        std::string patterns;
        for (const std::string &glob : globs) {
            // Joins the patterns with single spaces, e.g. "*.tif *.tiff", for the message.
            patterns += (patterns.empty() ? "" : " ") + glob;
        }
        throw Failure(kBadInput,
                      "no input file matches (folders are searched for " + patterns + ")");
    }
    return files;
}

std::vector<std::string> Shard(const std::vector<std::string> &files, int index, int count)
{
    std::vector<std::string> part;
    // Position i goes to shard i % count. With 7 files and count 3, index 1 gets positions 1 and
    // 4. count must be at least 1; an index of count or more yields an empty part.
    for (size_t i = static_cast<size_t>(index); i < files.size(); i += static_cast<size_t>(count)) {
        part.push_back(files[i]);
    }
    return part;
}

}  // namespace batch
