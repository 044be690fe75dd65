#pragma once
// ovra-render's command line: the options of one run, checked as they are read.

#include <optional>
#include <string>
#include <vector>

namespace ovra::render {

struct Options {
  std::vector<std::string> inputs;
  std::string output;
  std::string plugin;
  std::string format = "vst2";
  int block = 512;
  bool useDouble = false;
  double tempo = 120.0;
  bool tailAuto = true;
  double tail = 3.0;      // seconds, when not auto
  double tailMax = 60.0;  // the cap of --tail auto
  std::optional<std::string> preset;
  std::vector<std::string> params;
  std::string automate;
  std::string headTrack;
  std::string plot;
  std::string loadState;
  std::string saveState;
  bool list = false;
  bool json = false;
  bool strict = false;
  bool quiet = false;
  bool editor = false;
  std::string snapshot;
  int scale = 0;                 // editor scale in percent, 0: the default
  int hoverX = -1, hoverY = -1;  // --hover: where the pointer rests in the snapshot
};

// Reads the command line; throws Failure (exit status 2) on a usage error.
// --help prints the usage and ends the tool.
Options ParseArgs(int argc, char** argv);

// The module of this build for `format` (see Options.cpp), or its bare file
// name when none is found.
std::string DefaultPluginPath(const std::string& format);

}  // namespace ovra::render
