/*
 * Writes the plot data to a temporary JSON file beside the target PNG, runs the plot script on it
 * in a python3 child process, and removes the file whether or not the drawing succeeded.
 * ScriptPath finds the script from the executable's own path, and WriteSeries writes each envelope
 * as one JSON array. WritePlot joins these steps and turns a failed write, a failed start or a
 * failed script into a std::runtime_error.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Json.h"
#include "Plot.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// The executable's path comes from /proc/self/exe; when that cannot be read, the bare name is
// returned and is resolved against the working directory.
fs::path ScriptPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::path("ovra_plot.py");
  // Beside the executable in the build tree; installed, <prefix>/share/ovra.
  const fs::path beside = exe.parent_path() / "ovra_plot.py";
  const fs::path installed = exe.parent_path() / ".." / "share" / "ovra" / "ovra_plot.py";
  // The build-tree copy wins unless only the installed one exists; when neither exists, the beside
  // path is returned, so the caller's missing-script message names that path.
  return fs::exists(beside, ec) || !fs::exists(installed, ec) ? beside : installed;
}

void WriteSeries(FILE* f, const char* key, const std::vector<float>& values) {
  std::fprintf(f, "%s:[", JsonQuote(key).c_str());
  // Two decimals are enough for dBFS envelopes: -12.3456 is written as -12.35.
  for (size_t i = 0; i < values.size(); ++i) std::fprintf(f, "%s%.2f", i ? "," : "", static_cast<double>(values[i]));
  std::fprintf(f, "],\n");
}

}  // namespace

void WritePlot(const PlotData& data, const std::string& pngPath) {
  const fs::path script = ScriptPath();
  std::error_code ec;
  if (!fs::exists(script, ec)) throw std::runtime_error("the plot script is missing: " + script.string());
  const fs::path target(pngPath);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // The name starts with a dot and carries the process id, so two runs writing the same PNG do not
  // share a data file: out.png written by pid 4321 gives .out.png.data-4321.json.
  const fs::path json = dir / ("." + target.filename().string() + ".data-" + std::to_string(getpid()) + ".json");
  FILE* f = std::fopen(json.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the plot data beside " + pngPath);
  std::fprintf(f, "{%s:%s,\n%s:%s,\n%s:%s,\n", JsonQuote("title").c_str(), JsonQuote(data.title).c_str(),
               JsonQuote("window").c_str(), JsonNumber(data.windowSeconds).c_str(), JsonQuote("input_seconds").c_str(),
               JsonNumber(data.inputSeconds).c_str());
  WriteSeries(f, "input", data.input);
  WriteSeries(f, "left", data.left);
  WriteSeries(f, "right", data.right);
  std::fprintf(f, "\"arrivals\":[");
  for (size_t i = 0; i < data.arrivals.size(); ++i) {
    // An arrival with no label gets an empty string, so each entry stays a [time, label] pair.
    std::fprintf(f, "%s[%s,%s]", i ? "," : "", JsonNumber(data.arrivals[i]).c_str(),
                 JsonQuote(i < data.arrivalLabels.size() ? data.arrivalLabels[i] : "").c_str());
  }
  std::fprintf(f, "],\n\"sources\":[");
  for (size_t s = 0; s < data.sources.size(); ++s) {
    const PlotSource& src = data.sources[s];
    std::fprintf(f, "%s{\"label\":%s,\"delay_ms\":%s,\"path\":[", s ? ",\n" : "", JsonQuote(src.label).c_str(),
                 JsonNumber(src.delayMs).c_str());
    for (size_t i = 0; i < src.path.size(); ++i) {
      // Each point is a positional array: [seconds, azimuth, elevation, distance, muted as 0 or
      // 1].
      const auto& p = src.path[i];
      std::fprintf(f, "%s[%.4f,%.3f,%.3f,%.4f,%d]", i ? "," : "", p.seconds, p.azimuth, p.elevation, p.distance,
                   p.muted ? 1 : 0);
    }
    std::fprintf(f, "]}");
  }
  std::fprintf(f, "]}\n");
  // The result of fclose is checked because buffered output may fail only when it is flushed.
  const bool written = std::fclose(f) == 0;
  if (!written) {
    fs::remove(json, ec);
    throw std::runtime_error("cannot write the plot data beside " + pngPath);
  }
  // python3 ovra_plot.py DATA PNG
  // Debian's interpreter, which carries Debian's matplotlib, before any other python3 on the PATH.
  const pid_t child = fork();
  if (child == 0) {
    // execl returns only on failure, so execlp then searches the PATH; when both fail, _exit(127)
    // gives the status used below to report a missing interpreter.
    execl("/usr/bin/python3", "python3", script.c_str(), json.c_str(), pngPath.c_str(), static_cast<char*>(nullptr));
    execlp("python3", "python3", script.c_str(), json.c_str(), pngPath.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // A failed fork gives -1, which counts as not run.
  const bool ran = child > 0 && waitpid(child, &status, 0) == child;
  // The data file is removed before any throw, on success and on failure alike.
  fs::remove(json, ec);
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // Exit code 127 is read as "python3 could not be started"; a fork failure or a signal gives
    // -1, and any other code means the script itself failed.
    const int code = ran && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    throw std::runtime_error(code == 127 ? "cannot run python3 for --plot (install python3-matplotlib)"
                                         : "drawing the plot failed (see the message above)");
  }
}

}  // namespace ovra::render
