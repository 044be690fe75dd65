/*
 * Parses a head-pose track from text into poses in time order, and samples it at any moment by
 * linear interpolation. ParseHeadTrack splits each line with Fields, lets an optional header map
 * column names to time, yaw, pitch and roll, reads values with Number, and unwraps each angle
 * against the previous pose. HeadTrack::At relies on the non-decreasing times that the parser
 * enforces. ReadHeadTrackFile only loads the bytes and passes the path on as the name for
 * messages.
 */
#include "HeadTrack.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ovra::render {
namespace {

// Splits on commas and semicolons if the line has any, and keeps empty fields ("1,,2" gives "1",
// "", "2"). Otherwise it splits on runs of whitespace, which never yield empty fields.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  std::string current;
  bool separated = line.find_first_of(",;") != std::string::npos;
  for (char c : line) {
    const bool split = separated ? (c == ',' || c == ';') : std::isspace(static_cast<unsigned char>(c)) != 0;
    if (split) {
      if (separated || !current.empty()) out.push_back(current);
      current.clear();
    } else if (!std::isspace(static_cast<unsigned char>(c)) || separated) {
      current.push_back(c);
    }
  }
  // In separated mode a trailing separator still yields a last, empty field, so "1,2," gives three
  // fields.
  if (!current.empty() || separated) out.push_back(current);
  for (std::string& f : out) {
    // Trims blanks, carriage returns and double quotes from both ends, so a quoted "yaw" becomes
    // yaw.
    const size_t a = f.find_first_not_of(" \t\r\"");
    const size_t b = f.find_last_not_of(" \t\r\"");
    f = a == std::string::npos ? "" : f.substr(a, b - a + 1);
  }
  return out;
}

// Accepts only text that is one finite number in full. It rejects "12abc", an overflowing "1e999"
// (errno set) and "nan".
bool Number(const std::string& text, double& v) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  v = std::strtod(text.c_str(), &end);
  return end && *end == 0 && errno == 0 && std::isfinite(v);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

HeadPoseAt HeadTrack::At(double seconds) const {
  if (poses.empty()) return {};
  if (seconds <= poses.front().time) return poses.front();
  if (seconds >= poses.back().time) return poses.back();
  // Here seconds lies strictly inside the track, so the first pose later than it is neither the
  // first pose nor past the end. For example, with poses at 0 s (yaw 0) and 2 s (yaw 90), At(0.5)
  // gives f = 0.25 and yaw 22.5.
  const auto next =
      std::upper_bound(poses.begin(), poses.end(), seconds, [](double t, const HeadPoseAt& p) { return t < p.time; });
  const HeadPoseAt& b = *next;
  const HeadPoseAt& a = *(next - 1);
  const double span = b.time - a.time;
  const double f = span > 0.0 ? (seconds - a.time) / span : 1.0;
  return {seconds, a.yaw + (b.yaw - a.yaw) * f, a.pitch + (b.pitch - a.pitch) * f, a.roll + (b.roll - a.roll) * f};
}

HeadTrack ParseHeadTrack(const std::string& text, const std::string& name) {
  HeadTrack track;
  std::istringstream lines(text);
  std::string line;
  int lineNumber = 0;
  int column[4] = {0, 1, 2, 3};  // time, yaw, pitch, roll
  bool sawData = false;
  auto fail = [&](const std::string& why) {
    throw HeadTrackError(name + ":" + std::to_string(lineNumber) + ": " + why);
  };
  while (std::getline(lines, line)) {
    ++lineNumber;
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::vector<std::string> f = Fields(line);
    double probe = 0.0;
    // A line is a header only before the first data line and only if its first field is not a
    // number. A later non-numeric line fails as data instead.
    if (!sawData && !f.empty() && !Number(f[0], probe)) {
      // A header: find the columns by name.
      const char* const names[4][4] = {{"time", "t", "timestamp", "seconds"},
                                       {"yaw", "yaw", "yaw", "yaw"},
                                       {"pitch", "pitch", "pitch", "pitch"},
                                       {"roll", "roll", "roll", "roll"}};
      for (int k = 0; k < 4; ++k) {
        column[k] = -1;
        for (size_t c = 0; c < f.size() && column[k] < 0; ++c) {
          std::string n = Lower(f[c]);
          // Cuts a unit suffix such as "yaw (deg)" or "time[s]" down to the name. The first column
          // that matches wins.
          const size_t paren = n.find_first_of(" ([");
          if (paren != std::string::npos) n = n.substr(0, paren);
          for (const char* candidate : names[k]) {
            if (n == candidate) column[k] = static_cast<int>(c);
          }
        }
        if (column[k] < 0) fail(std::string("the header names no column \"") + names[k][0] + "\"");
      }
      continue;
    }
    sawData = true;
    double v[4];
    for (int k = 0; k < 4; ++k) {
      // A row shorter than a mapped column, or with a non-number there, fails with its line
      // number.
      if (column[k] >= static_cast<int>(f.size()) || !Number(f[static_cast<size_t>(column[k])], v[k])) {
        fail("expected TIME YAW PITCH ROLL (numbers), got: " + line);
      }
    }
    HeadPoseAt p{v[0], v[1], v[2], v[3]};
    if (!track.poses.empty()) {
      const HeadPoseAt& last = track.poses.back();
      if (p.time < last.time) fail("time goes backwards");
      // Continue each angle the shorter way from the previous pose.
      auto unwrap = [](double previous, double next) { return previous + std::remainder(next - previous, 360.0); };
      p.yaw = unwrap(last.yaw, p.yaw);
      p.pitch = unwrap(last.pitch, p.pitch);
      p.roll = unwrap(last.roll, p.roll);
    }
    track.poses.push_back(p);
  }
  if (track.poses.empty()) throw HeadTrackError(name + ": no poses");
  return track;
}

HeadTrack ReadHeadTrackFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw HeadTrackError("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseHeadTrack(text.str(), path);
}

}  // namespace ovra::render
