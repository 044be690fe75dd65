// ovra-render's jobs: the inputs of --in expanded, the name of each output
// and plot, and the checks that every one of them can be written.

#include "Jobs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "AudioFiles.h"
#include "Failure.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// --out or --plot for one input: `pattern` as given, in a folder, or with {name}.
std::string NameFor(const std::string& pattern, const std::string& input, const std::string& ext, size_t count,
                    const char* option) {
  // The demo input (empty) is named ovra-demo. A file keeps only its stem, so "takes/kick.flac"
  // gives "kick".
  const std::string stem = input.empty() ? "ovra-demo" : fs::path(input).stem().string();
  // Default names carry "-ovra" only for real inputs, such as kick-ovra.wav, but the demo gives
  // ovra-demo.wav.
  const std::string base = input.empty() ? stem : stem + "-ovra";
  if (pattern.empty()) return base + ext;
  if (const size_t at = pattern.find("{name}"); at != std::string::npos) {
    // Only the first {name} is replaced, by the bare stem, with no "-ovra" and no extension added.
    // For example, "out/{name}-wet.flac" gives "out/kick-wet.flac"; 6 is the length of "{name}".
    return pattern.substr(0, at) + stem + pattern.substr(at + 6);
  }
  std::error_code ec;
  if (fs::is_directory(pattern, ec)) return (fs::path(pattern) / (base + ext)).string();
  // A plain file name would be shared by every input, so it is refused once there is more than
  // one.
  if (count > 1) {
    throw Failure{std::string("with several inputs, ") + option + " must be an existing folder or contain {name}", 2};
  }
  return pattern;
}

// The inputs: files as given, folders by their audio files in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& given) {
  std::vector<std::string> files;
  for (const std::string& g : given) {
    std::error_code ec;
    if (!fs::is_directory(g, ec)) {
      files.push_back(g);
      continue;
    }
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(g, ec)) {
      // Hidden files and anything that is not a regular file are left out.
      if (entry.is_regular_file(ec) && IsAudioFileName(entry.path()) && entry.path().filename().string()[0] != '.') {
        inFolder.push_back(entry.path().string());
      }
    }
    if (ec) throw Failure{"cannot read the folder " + g + ": " + ec.message()};
    if (inFolder.empty()) throw Failure{"the folder " + g + " holds no audio files (.wav, .flac, .aif, .aiff)"};
    // Sorted by the full path string, so in byte order and not by locale.
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

}  // namespace

std::vector<Job> PlanJobs(const Options& o) {
  // Without --in there is one job with an empty input. The count passed to NameFor is taken after
  // expansion, so one folder holding two files counts as several inputs.
  const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{""} : ExpandInputs(o.inputs);
  std::vector<Job> jobs;
  for (const std::string& input : inputs) {
    Job job;
    job.input = input;
    job.output = NameFor(o.output, input, ".wav", inputs.size(), "--out");
    if (!o.plot.empty()) job.plot = NameFor(o.plot, input, ".png", inputs.size(), "--plot");
    // Called on the output name before any other check; its result is not kept.
    OutputFormat(job.output);
    for (const std::string& other : inputs) {
      // Each output is checked against every input, later ones included; the demo's empty input is
      // skipped.
      if (!other.empty() && SameFile(other, job.output)) {
        throw Failure{"the output " + job.output + " is the input " + other + "; choose another --out", 2};
      }
    }
    // Comparing only with earlier jobs still meets each pair of outputs once.
    for (const Job& earlier : jobs) {
      if (SameFile(earlier.output, job.output)) {
        throw Failure{"two inputs would be written to the same output " + job.output + " (use {name} in --out)", 2};
      }
    }
    // Every folder is checked while planning, so a bad one stops the run before anything renders.
    CheckWritableFolder(FolderOf(job.output), job.output);
    if (!job.plot.empty()) CheckWritableFolder(FolderOf(job.plot), job.plot);
    jobs.push_back(job);
  }
  if (!o.saveState.empty()) CheckWritableFolder(FolderOf(o.saveState), o.saveState);
  return jobs;
}

}  // namespace ovra::render
