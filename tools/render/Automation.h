#pragma once
// Parameter automation for offline renders: keyframes read from a plain
// text or JSON file, resolved against the loaded plug-in's parameters, and
// evaluated at any time of the render.
//
// Plain text, one keyframe a line ('#' starts a comment line):
//
//   TIME  PARAMETER = VALUE  [linear|step] [wrap]
//
//   0     Source 1 Azimuth = 0 wrap
//   8     Source 1 Azimuth = 360
//   2b    Source 1 Distance = 0.5
//   4b    Source 1 Tempo Sync = 1/4D step
//
// JSON: a list of keyframes (or an object whose "keyframes" is that list):
//
//   [{"time": 0, "parameter": "Source 1 Azimuth", "value": 0, "wrap": true},
//    {"time": "8s", "parameter": "Source 1 Azimuth", "value": 360}]
//
// TIME is seconds ("1.5" or "1.5s") or beats at the render's tempo ("6b").
// PARAMETER is the name the host sees ("#index", and "Name [unit]" for a
// duplicated name, as with --param). VALUE is in the parameter's own units
// or one of its display texts. The interpolation of a keyframe is that of
// the segment leading from it to the next keyframe of the same parameter
// (default linear). A parameter marked wrap on any of its keyframes takes
// its values modulo its range, so an azimuth from 0 to 360 turns one full
// circle. Before its first keyframe a parameter holds the first value, after
// its last keyframe the last.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ovra::render {

// A fault in an automation file; the message names the file and line.
class AutomationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Interpolation { Linear, Step };

// One keyframe as written in the file.
struct Keyframe {
  int line = 0;
  double time = 0.0;  // in seconds, or in beats when `beats`
  bool beats = false;
  std::string parameter;
  std::string value;  // the text as written (a JSON number as its text)
  Interpolation interpolation = Interpolation::Linear;
  bool wrap = false;
};

struct AutomationFile {
  std::string path;
  std::vector<Keyframe> keyframes;  // in file order
};

// Parses automation text; `path` names the file in messages. Throws
// AutomationError ("path:line: what is wrong").
AutomationFile ParseAutomation(const std::string& text, const std::string& path);
AutomationFile ReadAutomationFile(const std::string& path);

// One parameter's automation, in its own units, on the render's timeline.
class AutomationTrack {
 public:
  struct Point {
    double seconds = 0.0;
    double value = 0.0;  // own units; unwrapped
    Interpolation interpolation = Interpolation::Linear;
  };

  int parameter = 0;
  double min = 0.0;  // the parameter's range: normalised 0 and 1
  double max = 1.0;
  bool wrap = false;
  std::vector<Point> points;  // by time; equal times keep file order (a jump)

  // The value in own units at `seconds` (wrapped into the range when wrap).
  double ValueAt(double seconds) const;
  // The same as the normalised value the host sets, 0 ... 1.
  double NormalizedAt(double seconds) const;
};

// What resolving needs of the plug-in: the index of a parameter named as
// with --param (throws std::runtime_error with the reason when there is
// none), its range in own units, and the own-units value of a display text
// (false when the text means nothing for the parameter).
struct ParameterLookup {
  std::function<int(const std::string& name)> find;
  std::function<void(int index, double& min, double& max)> range;
  std::function<bool(int index, const std::string& text, double& value)> fromText;
};

// The tracks of a file, one per automated parameter. Beats are converted at
// `tempo` (an error when 0). Throws AutomationError naming the line of the
// first keyframe that names no parameter, holds a value that means nothing
// or lies outside the range (without wrap).
std::vector<AutomationTrack> ResolveAutomation(const AutomationFile& file, double tempo, const ParameterLookup& lookup);

}  // namespace ovra::render
