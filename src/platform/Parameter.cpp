/*
 * Implements a parameter's range set-up, its clamping and rounding, the conversions between plain
 * and normalised values, and the formatting and parsing of display text. Every path ends in Clamp
 * against min and max, and int and bool values round to whole steps. The Init functions have to
 * run first, since they fix the min, max, step and decimals that every other method reads.
 */
#include "platform/Parameter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace ovra {

// For a step of 0.25, d = 0 gives 0.25 and d = 1 gives 2.5, neither of them whole; d = 2 gives 25,
// so the step has two decimals. A step that never becomes whole, such as 0, gives 6.
int DecimalsForStep(double step) {
  double scaled = std::fabs(step);
  for (int d = 0; d < 6; ++d) {
    const double whole = std::round(scaled);
    if (whole >= 1.0 && std::fabs(scaled - whole) <= 1e-9 * scaled) return d;
    scaled *= 10.0;
  }
  return 6;
}

void Parameter::InitDouble(const std::string& name, double defaultValue, double min, double max, double step,
                           const std::string& label) {
  info.type = ParamType::Double;
  info.name = name;
  info.label = label;
  info.min = min;
  info.step = step;
  // Keeps max - min at least one step, so ToNormalized never divides by zero: min 5, max 5 and
  // step 1 give max 6.
  info.max = std::max(max, min + step);
  info.defaultValue = defaultValue;
  info.displayDecimals = DecimalsForStep(step);
  SetToDefault();
}

void Parameter::InitInt(const std::string& name, int defaultValue, int min, int max, const std::string& label) {
  // InitDouble sets the type to Double, so the Int and Bool types must be set after it returns.
  InitDouble(name, defaultValue, min, max, 1.0, label);
  info.type = ParamType::Int;
}

void Parameter::InitBool(const std::string& name, bool defaultValue, const std::string& label) {
  InitDouble(name, defaultValue ? 1.0 : 0.0, 0.0, 1.0, 1.0, label);
  info.type = ParamType::Bool;
  info.displayTexts = {"off", "on"};
}

double Parameter::Clamp(double plain) const {
  // std::clamp would let a NaN through, so it is mapped to the minimum first.
  if (std::isnan(plain)) return info.min;
  return std::clamp(plain, info.min, info.max);
}

double Parameter::Snap(double plain) const {
  // floor(x + 0.5) rounds halves up, so with step 1 the value 2.5 snaps to 3 and -2.5 snaps to -2.
  // Infinities skip the rounding and clamp to the ends of the range.
  if (info.type != ParamType::Double && std::isfinite(plain)) plain = std::floor(plain / info.step + 0.5) * info.step;
  return Clamp(plain);
}

double Parameter::ToNormalized(double plain) const { return (Clamp(plain) - info.min) / (info.max - info.min); }

double Parameter::FromNormalized(double x) const {
  if (std::isnan(x)) x = 0.0;
  x = std::clamp(x, 0.0, 1.0);
  double v = info.min + x * (info.max - info.min);
  if (info.type != ParamType::Double) v = std::floor(v / info.step + 0.5) * info.step;
  return Clamp(v);
}

double Parameter::FromFloatNormalized(float x) const {
  const double v = FromNormalized(x);
  if (info.type != ParamType::Double || !std::isfinite(x)) return v;
  // What getParameter reports, written back: no change.
  const double current = Value();
  if (static_cast<float>(ToNormalized(current)) == x) return current;
  static constexpr double kScale[8] = {1.0, 10.0, 100.0, 1e3, 1e4, 1e5, 1e6, 1e7};
  for (const double scale : kScale) {
    // Whole numbers over a power of ten: the double nearest the decimal.
    const double c = std::round(v * scale) / scale;
    if (c >= info.min && c <= info.max && static_cast<float>(ToNormalized(c)) == x) return c;
  }
  return v;
}

std::string Parameter::DisplayText(double plain) const {
  plain = Clamp(plain);
  if (info.type != ParamType::Double) {
    const long whole = std::lround(plain);
    // Text i belongs to the value min + i: with min -1, the value 0 shows text 1.
    const long i = whole - std::lround(info.min);
    if (i >= 0 && i < static_cast<long>(info.displayTexts.size())) return info.displayTexts[static_cast<size_t>(i)];
    return std::to_string(whole);
  }
  char text[64];
  // + 0.0 turns a negative zero into "0" rather than "-0".
  std::snprintf(text, sizeof text, "%.*f", info.displayDecimals, plain + 0.0);
  // A value that rounds to zero can still print a minus sign, for example "-0.00" for -0.004 at
  // two decimals. Such text is returned without the sign.
  if (text[0] == '-' && std::strtod(text, nullptr) == 0.0) return std::string(text + 1);
  return text;
}

bool Parameter::FromText(const std::string& text, double& plain) const {
  // Trim surrounding blanks and a trailing unit label, as hosts pass what the user typed.
  std::string t = text;
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  size_t start = 0;
  while (start < t.size() && std::isspace(static_cast<unsigned char>(t[start]))) ++start;
  t.erase(0, start);
  if (t.empty()) return false;
  for (size_t i = 0; i < info.displayTexts.size(); ++i) {
    if (strcasecmp(t.c_str(), info.displayTexts[i].c_str()) == 0) {
      // Menu texts and "off"/"on" match without regard to case and map back to min + i, the
      // inverse of DisplayText.
      plain = info.min + static_cast<double>(i);
      return true;
    }
  }
  // Strips the unit only when something comes before it: "12 dB" becomes "12 ", while "dB" alone
  // is left in place and fails to parse.
  if (!info.label.empty() && t.size() > info.label.size() &&
      strcasecmp(t.c_str() + t.size() - info.label.size(), info.label.c_str()) == 0) {
    t.resize(t.size() - info.label.size());
  }
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  while (end && *end && std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Rejects text with no number, with anything but blanks after the number, with an out-of-range
  // magnitude, or with NaN. "inf" parses and is clamped by Snap.
  if (end == t.c_str() || (end && *end) || errno == ERANGE || std::isnan(v)) return false;
  plain = Snap(v);
  return true;
}

}  // namespace ovra
