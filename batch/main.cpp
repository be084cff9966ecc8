// imagetoolkit: runs a recipe (a Tcl script defining `analyse`) over many
// image files in parallel worker processes, and joins the tables of a
// cluster job's shards. See doc/batch.md.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "batch.h"
#include "commands.h"

namespace {

const char *const kHelp =
    "usage: imagetoolkit batch RECIPE INPUT... -o OUT.csv ?options?\n"
    "       imagetoolkit merge OUT.csv PART.csv...\n"
    "       imagetoolkit --help | batch --help | merge --help\n"
    "\n"
    "batch  runs the recipe's analyse proc on every input file in worker processes\n"
    "       and writes one CSV table (file, page, then the recipe's columns)\n"
    "merge  joins the tables of the shards of a cluster job into one\n"
    "\n"
    "Exit status: 0 all files done, 1 some files failed (see the errors CSV),\n"
    "2 bad usage or input (nothing run), 3 the run could not go on,\n"
    "128 + signal when interrupted (130 SIGINT, 143 SIGTERM).\n"
    "Manual: doc/batch.md (installed under share/doc/imagetoolkit).\n";

// Chooses the subcommand from the first word and hands it the remaining words. The help words
// print the usage and return the all-done status. An empty command line or an unknown first word
// throws a bad-input Failure, which main turns into the exit status.
int Dispatch(const std::vector<std::string> &words)
{
    if (words.empty()) {
        throw batch::Failure(batch::kBadInput, std::string("no command\n") + kHelp);
    }
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (words[0] == "--help" || words[0] == "-h" || words[0] == "help") {
        std::fputs(kHelp, stdout);
        return batch::kAllDone;
    }
    if (words[0] == "batch") {
        return batch::RunBatch(rest);
    }
    if (words[0] == "merge") {
        return batch::RunMerge(rest);
    }
    throw batch::Failure(batch::kBadInput,
                         "unknown command \"" + words[0] + "\": must be batch or merge");
}

}  // namespace

int main(int argc, char **argv)
{
    try {
        // argv[0], the program's own name, is left out, so Dispatch sees only the user's words.
        return Dispatch(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const batch::Failure &failure) {
        std::fprintf(stderr, "imagetoolkit: %s\n", failure.what());
        // A Failure carries its own exit status, such as bad input or a broken run.
        return failure.status();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "imagetoolkit: %s\n", error.what());
        // Any other exception, such as one from the standard library, is reported the same way and
        // ends with the run-broken status.
        return batch::kRunBroken;
    }
}
