#pragma once
// Head pose tracks for offline renders: the head's yaw, pitch and roll in
// degrees over time, read from a plain text or CSV file, evaluated at any
// time of the render.
//
// Plain text, one pose a line ('#' starts a comment line):
//
//   TIME  YAW  PITCH  ROLL
//   0     0    0      0
//   2     90   0      0
//
// CSV as tracker apps export it: values separated by commas or semicolons,
// and a header line naming the columns; the columns named time (or t,
// timestamp, seconds), yaw, pitch and roll are taken, in any order and
// beside any others. Without a header the first four columns are time, yaw,
// pitch, roll. TIME is in seconds and never decreases. Angles follow the
// trackers' conventions (yaw > 0 turned left, pitch > 0 up, roll > 0
// towards the right shoulder). Between two poses each angle moves linearly
// the shorter way round (a step of more than 180 degrees is read as the
// step the other way); before the first pose the first holds, after the
// last the last.
#include <stdexcept>
#include <string>
#include <vector>

namespace ovra::render {

class HeadTrackError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct HeadPoseAt {
  double time = 0.0;
  double yaw = 0.0, pitch = 0.0, roll = 0.0;  // unwrapped: continuous along the track
};

struct HeadTrack {
  std::vector<HeadPoseAt> poses;
  // The pose at `seconds`.
  HeadPoseAt At(double seconds) const;
};

// Reads a pose track from text; `name` is used in messages. Throws HeadTrackError.
HeadTrack ParseHeadTrack(const std::string& text, const std::string& name);
HeadTrack ReadHeadTrackFile(const std::string& path);

}  // namespace ovra::render
