/*
 * Turns automation text into keyframes, and keyframes into per-parameter tracks that can be
 * sampled at any time. ParseAutomation looks at the first non-blank character to choose the JSON
 * reader or the line reader. Both readers fill Keyframe records in file order and report every
 * fault through Fail as "path:line: what". ResolveAutomation then asks the ParameterLookup
 * callbacks for each keyframe's index, range and numeric value, and gathers the points into one
 * AutomationTrack per index. It sorts each track by time and, in a second pass, rejects numeric
 * values outside the range unless the track wraps. ValueAt and NormalizedAt read a resolved track
 * and expect it to have at least one point.
 */
#include "Automation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Json.h"

namespace ovra::render {

namespace {

// Carriage returns are stripped as well, so files with CRLF line ends parse the same as others; an
// all-blank string gives "".
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  const size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Always throws, so callers can use it on any path that has no value to return; for example
// "auto.txt:7: no '=' between the parameter and its value".
[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
  throw AutomationError(path + ":" + std::to_string(line) + ": " + what);
}

// "1.5", "1.5s", "6b", "6beats": seconds or beats, not negative.
void ParseTime(const std::string& text, const std::string& path, int line, Keyframe& k) {
  // strtod reads the leading number and leaves `end` at the unit. errno is cleared first so that a
  // range error from this call alone is caught. isfinite rejects "inf" and "nan", which strtod
  // accepts.
  const char* start = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double t = std::strtod(start, &end);
  if (end == start || errno || !std::isfinite(t))
    Fail(path, line, "\"" + text + "\" is no time (seconds, or beats as \"4b\")");
  // For example, "6b" gives t = 6 with unit "b" (beats), and "1.5" gives an empty unit (seconds).
  const std::string unit = Trim(end);
  if (unit.empty() || unit == "s" || unit == "sec") {
    k.beats = false;
  } else if (unit == "b" || unit == "beat" || unit == "beats") {
    k.beats = true;
  } else {
    Fail(path, line, "unknown time unit \"" + unit + "\" (use s for seconds or b for beats)");
  }
  // The sign is checked after the unit, so a bad unit is reported first.
  if (t < 0) Fail(path, line, "time " + text + " is before the start");
  k.time = t;
}

// Returns false and leaves `k` untouched for any other word, so the caller decides whether to stop
// peeling words or to fail.
bool Keyword(const std::string& word, Keyframe& k) {
  if (word == "linear")
    k.interpolation = Interpolation::Linear;
  else if (word == "step")
    k.interpolation = Interpolation::Step;
  else if (word == "wrap")
    k.wrap = true;
  else
    return false;
  return true;
}

// Line numbers count blank and comment lines too, so messages point at the real line in the file.
AutomationFile ParseText(const std::string& text, const std::string& path) {
  AutomationFile file;
  file.path = path;
  std::istringstream in(text);
  std::string raw;
  for (int line = 1; std::getline(in, raw); ++line) {
    const std::string s = Trim(raw);
    // Only a '#' as the first non-blank character makes a comment; a '#' later in the line is kept
    // as text.
    if (s.empty() || s[0] == '#') continue;
    Keyframe k;
    k.line = line;
    // The time is the first token. The parameter runs from there to the first '=' and may hold
    // spaces: "2b Source 1 Distance = 0.5" gives time "2b", parameter "Source 1 Distance" and rest
    // "0.5".
    const size_t space = s.find_first_of(" \t");
    if (space == std::string::npos) Fail(path, line, "expected \"TIME PARAMETER = VALUE\"");
    ParseTime(s.substr(0, space), path, line, k);
    const size_t eq = s.find('=', space);
    if (eq == std::string::npos) Fail(path, line, "no '=' between the parameter and its value");
    k.parameter = Trim(s.substr(space, eq - space));
    if (k.parameter.empty()) Fail(path, line, "no parameter name before '='");
    std::string rest = Trim(s.substr(eq + 1));
    // A quoted value is taken verbatim up to the next quote, with no escapes. Every word after it
    // must be a keyword.
    if (!rest.empty() && rest[0] == '"') {
      const size_t close = rest.find('"', 1);
      if (close == std::string::npos) Fail(path, line, "unterminated quoted value");
      k.value = rest.substr(1, close - 1);
      std::istringstream words(rest.substr(close + 1));
      for (std::string w; words >> w;) {
        if (!Keyword(w, k))
          Fail(path, line, "unknown word \"" + w + "\" after the value (expected linear, step or wrap)");
      }
    } else {
      // Trailing keywords are peeled off from the end, but the first word always stays as the
      // value. So "1/4D step" gives value "1/4D" with Step, while "= step" alone gives the value
      // "step". Words are joined again with single spaces.
      std::vector<std::string> words;
      std::istringstream split(rest);
      for (std::string w; split >> w;) words.push_back(w);
      while (words.size() > 1 && Keyword(words.back(), k)) words.pop_back();
      for (size_t i = 0; i < words.size(); ++i) k.value += (i ? " " : "") + words[i];
    }
    // Also catches an empty quoted value ("").
    if (k.value.empty()) Fail(path, line, "no value after '='");
    file.keyframes.push_back(std::move(k));
  }
  return file;
}

// A JSON parse error keeps its own line number but gains the file path. The top level must be an
// array, or an object whose "keyframes" field is one.
AutomationFile ParseJsonKeyframes(const std::string& text, const std::string& path) {
  JsonValue doc;
  try {
    doc = ParseJson(text);
  } catch (const JsonError& e) {
    Fail(path, e.line, e.what());
  }
  const JsonValue* list = &doc;
  if (doc.kind == JsonValue::Kind::Object) {
    list = doc.Find("keyframes");
    if (!list) Fail(path, doc.line, "the object has no \"keyframes\" list");
  }
  if (list->kind != JsonValue::Kind::Array) Fail(path, list->line, "expected a list of keyframes");
  AutomationFile file;
  file.path = path;
  for (const JsonValue& item : list->items) {
    if (item.kind != JsonValue::Kind::Object) Fail(path, item.line, "a keyframe must be an object");
    Keyframe k;
    k.line = item.line;
    for (const auto& [key, v] : item.fields) {
      if (key == "time") {
        // A numeric time goes through its text form, so the same sign and finiteness checks apply.
        // A bare number is always seconds.
        if (v.kind == JsonValue::Kind::Number)
          ParseTime(JsonNumber(v.number), path, v.line, k);
        else if (v.kind == JsonValue::Kind::String)
          ParseTime(v.text, path, v.line, k);
        else
          Fail(path, v.line, "\"time\" must be a number of seconds or a text such as \"4b\"");
      } else if (key == "parameter") {
        if (v.kind != JsonValue::Kind::String) Fail(path, v.line, "\"parameter\" must be a text");
        k.parameter = v.text;
      } else if (key == "value") {
        if (v.kind == JsonValue::Kind::Number)
          k.value = JsonNumber(v.number);
        else if (v.kind == JsonValue::Kind::String)
          k.value = v.text;
        else
          Fail(path, v.line, "\"value\" must be a number or a text");
      } else if (key == "interpolation") {
        if (v.kind != JsonValue::Kind::String || (v.text != "linear" && v.text != "step")) {
          Fail(path, v.line, "\"interpolation\" must be \"linear\" or \"step\"");
        }
        k.interpolation = v.text == "step" ? Interpolation::Step : Interpolation::Linear;
      } else if (key == "wrap") {
        if (v.kind != JsonValue::Kind::Bool) Fail(path, v.line, "\"wrap\" must be true or false");
        k.wrap = v.boolean;
      } else {
        Fail(path, v.line, "unknown field \"" + key + "\" (known: time, parameter, value, interpolation, wrap)");
      }
    }
    // "time" is checked by presence, because the default time 0 cannot show whether it was given.
    // "parameter" and "value" are checked by emptiness, so an empty text counts as missing.
    if (!item.Find("time")) Fail(path, item.line, "keyframe without \"time\"");
    if (k.parameter.empty()) Fail(path, item.line, "keyframe without \"parameter\"");
    if (k.value.empty()) Fail(path, item.line, "keyframe without \"value\"");
    file.keyframes.push_back(std::move(k));
  }
  return file;
}

}  // namespace

// Input that is empty or has only comments goes to the text reader. It yields no keyframes and
// fails below with a message that has no line number.
AutomationFile ParseAutomation(const std::string& text, const std::string& path) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  AutomationFile file = first != std::string::npos && (text[first] == '[' || text[first] == '{')
                            ? ParseJsonKeyframes(text, path)
                            : ParseText(text, path);
  if (file.keyframes.empty()) throw AutomationError(path + ": no keyframes");
  return file;
}

AutomationFile ReadAutomationFile(const std::string& path) {
  // Binary mode keeps the bytes unchanged; Trim removes the carriage returns later.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw AutomationError("cannot read automation file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return ParseAutomation(text.str(), path);
}

// upper_bound with `t < p.seconds` finds the first point strictly after `seconds`, so `after - 1`
// is the last point at or before it. With equal times this is the later one in file order, so a
// jump shows its new value at that exact instant. Example: linear points (0 s, 0) and (8 s, 360)
// give f = 0.25 at 2 s, so the value is 90.
double AutomationTrack::ValueAt(double seconds) const {
  // The last point at or before `seconds`.
  auto after =
      std::upper_bound(points.begin(), points.end(), seconds, [](double t, const Point& p) { return t < p.seconds; });
  double v;
  if (after == points.begin()) {
    v = points.front().value;
  } else if (after == points.end()) {
    v = points.back().value;
  } else {
    const Point& a = *(after - 1);
    const Point& b = *after;
    if (a.interpolation == Interpolation::Step || b.seconds <= a.seconds) {
      v = a.value;
    } else {
      const double f = (seconds - a.seconds) / (b.seconds - a.seconds);
      v = a.value + f * (b.value - a.value);
    }
  }
  // fmod keeps the sign of its first argument, so a negative remainder is shifted up by one
  // period. With range 0...360, 450 becomes 90, -30 becomes 330, and 360 becomes 0.
  if (wrap && max > min) {
    const double period = max - min;
    v = min + std::fmod(v - min, period);
    if (v < min) v += period;
  }
  return v;
}

double AutomationTrack::NormalizedAt(double seconds) const {
  // An empty or inverted range gives 0 rather than dividing by zero or by a negative span.
  if (!(max > min)) return 0.0;
  return std::clamp((ValueAt(seconds) - min) / (max - min), 0.0, 1.0);
}

std::vector<AutomationTrack> ResolveAutomation(const AutomationFile& file, double tempo,
                                               const ParameterLookup& lookup) {
  std::vector<AutomationTrack> tracks;
  for (const Keyframe& k : file.keyframes) {
    int index = 0;
    // The lookup's reason is thrown again with this keyframe's file and line.
    try {
      index = lookup.find(k.parameter);
    } catch (const std::exception& e) {
      Fail(file.path, k.line, e.what());
    }
    // Tracks appear in the order their parameters first appear in the file. The range is asked
    // only once, when a track is created.
    auto track =
        std::find_if(tracks.begin(), tracks.end(), [&](const AutomationTrack& t) { return t.parameter == index; });
    if (track == tracks.end()) {
      AutomationTrack t;
      t.parameter = index;
      lookup.range(index, t.min, t.max);
      tracks.push_back(t);
      track = tracks.end() - 1;
    }
    // Wrap is sticky: a single keyframe marked wrap makes the whole track wrap.
    track->wrap = track->wrap || k.wrap;
    // A missing tempo is an error only when a keyframe in beats is reached.
    if (k.beats && tempo <= 0) Fail(file.path, k.line, "time in beats needs a tempo (--tempo)");
    AutomationTrack::Point p;
    // For example, 6b at tempo 120 gives 6 * 60 / 120 = 3 s.
    p.seconds = k.beats ? k.time * 60.0 / tempo : k.time;
    p.interpolation = k.interpolation;
    char* end = nullptr;
    errno = 0;
    const double number = std::strtod(k.value.c_str(), &end);
    // The whole text must be a finite number. "1/4D" stops strtod at '/', so it goes to fromText
    // as a display text instead.
    if (end != k.value.c_str() && !*end && !errno && std::isfinite(number)) {
      p.value = number;
    } else if (!lookup.fromText(index, k.value, p.value)) {
      Fail(file.path, k.line, "\"" + k.value + "\" is no value of " + k.parameter);
    }
    track->points.push_back(p);
  }
  // A stable sort keeps file order among points at equal times, which is what makes a jump.
  for (AutomationTrack& t : tracks) {
    std::stable_sort(
        t.points.begin(), t.points.end(),
        [](const AutomationTrack::Point& a, const AutomationTrack::Point& b) { return a.seconds < b.seconds; });
  }
  // Values outside the range would be clamped without a word: refuse them,
  // unless the track wraps.
  for (const Keyframe& k : file.keyframes) {
    // This runs as a second pass because a wrap flag on any keyframe, even a later one, must be
    // known before ranges are checked. find and find_if both succeed here, since the first pass
    // resolved every keyframe.
    const int index = lookup.find(k.parameter);
    const AutomationTrack& t =
        *std::find_if(tracks.begin(), tracks.end(), [&](const AutomationTrack& x) { return x.parameter == index; });
    if (t.wrap) continue;
    char* end = nullptr;
    const double number = std::strtod(k.value.c_str(), &end);
    if (end == k.value.c_str() || *end) continue;  // a display text is in range by construction
    // The tolerance scales with the range: for 0...360 it is 3.6e-7, so rounding in written values
    // does not fail.
    const double slack = 1e-9 * std::max(1.0, std::fabs(t.max - t.min));
    if (number < t.min - slack || number > t.max + slack) {
      char range[96];
      std::snprintf(range, sizeof range, "%g ... %g", t.min, t.max);
      Fail(file.path, k.line,
           k.value + " is outside the range of " + k.parameter + " (" + range + "; add wrap to turn around)");
    }
  }
  return tracks;
}

}  // namespace ovra::render
