// The files a batch run analyses: gathered from the command line's inputs,
// sorted and made unique so that every run (and every shard of a cluster
// job) sees the same list in the same order.
#ifndef TOOLKIT_BATCH_INPUTS_H
#define TOOLKIT_BATCH_INPUTS_H

#include <string>
#include <vector>

namespace batch {

// Patterns a folder's files are matched with when no --glob is given.
std::vector<std::string> DefaultGlobs();

// Expands INPUT words: a file is taken as it is, a folder contributes the
// files below it whose names match one of `globs` (ignoring case; hidden
// files and folders are skipped, symbolic links to folders not followed),
// and @LIST reads one input per line (blank lines and lines starting with #
// skipped). The result is sorted bytewise, without repeats. Throws
// batch::Failure for an input that does not exist, a list that cannot be
// read, or when nothing matches.
std::vector<std::string> CollectInputs(const std::vector<std::string> &words,
                                       const std::vector<std::string> &globs);

// Shard `index` of `count`: the files whose position in the sorted list
// leaves remainder `index` when divided by `count`.
std::vector<std::string> Shard(const std::vector<std::string> &files, int index, int count);

}  // namespace batch

#endif
