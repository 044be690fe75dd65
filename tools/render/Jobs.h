#pragma once
// ovra-render's renders of one run: each input with the output (and plot)
// it is written to, all named and checked before the first block renders.

#include <string>
#include <vector>

#include "Options.h"

namespace ovra::render {

struct Job {
  std::string input;  // empty: the demo phrase
  std::string output;
  std::string plot;
};

// One job per input (the demo phrase without --in; a folder by its audio
// files in name order), with --out and --plot resolved for each. Throws
// Failure when an output is an input, two outputs are the same file, or a
// folder to write in cannot be written (--save-state's too).
std::vector<Job> PlanJobs(const Options& o);

}  // namespace ovra::render
