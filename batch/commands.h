// The commands of the imagetoolkit program; each returns the exit status or
// throws batch::Failure.
#ifndef TOOLKIT_BATCH_COMMANDS_H
#define TOOLKIT_BATCH_COMMANDS_H

#include <string>
#include <vector>

namespace batch {

// imagetoolkit batch RECIPE INPUT... -o OUT.csv ?options?
int RunBatch(const std::vector<std::string> &args);
// imagetoolkit merge OUT.csv PART...
int RunMerge(const std::vector<std::string> &args);

extern const char *const kBatchHelp;
extern const char *const kMergeHelp;

}  // namespace batch

#endif
