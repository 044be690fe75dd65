#pragma once
// One automatable parameter: its metadata (fixed once registered) and its
// current plain value. The host sees every parameter normalised to 0 ... 1
// over a linear range; int and bool parameters round to whole steps.

#include <atomic>
#include <string>
#include <vector>

namespace ovra {

enum class ParamType { Double, Int, Bool };

// Registration-time description of a parameter, kept apart from its value.
struct ParamInfo {
  ParamType type = ParamType::Double;
  std::string name;   // at most 31 characters
  std::string label;  // unit text shown after the value, at most 31 characters
  double min = 0.0;
  double max = 1.0;  // stored as the larger of max and min + step
  double step = 1.0;
  double defaultValue = 0.0;
  int displayDecimals = 0;
  std::vector<std::string> displayTexts;  // value i (int parameters) shows as text i
};

class Parameter {
 public:
  Parameter() = default;
  Parameter(const Parameter&) = delete;
  Parameter& operator=(const Parameter&) = delete;

  void InitDouble(const std::string& name, double defaultValue, double min, double max, double step,
                  const std::string& label);
  void InitInt(const std::string& name, int defaultValue, int min, int max, const std::string& label);
  void InitBool(const std::string& name, bool defaultValue, const std::string& label);
  // Texts the host shows for the values min, min + 1, ... of an int parameter
  // (the editor's menu texts); values beyond the list show their number.
  void SetDisplayTexts(std::vector<std::string> texts) { info.displayTexts = std::move(texts); }

  const ParamInfo& Info() const { return info; }
  const std::string& Name() const { return info.name; }
  const std::string& Label() const { return info.label; }
  ParamType Type() const { return info.type; }
  double Min() const { return info.min; }
  double Max() const { return info.max; }
  double Step() const { return info.step; }
  double Default() const { return info.defaultValue; }
  int DisplayDecimals() const { return info.displayDecimals; }

  // Plain value. Set clamps to the range (a NaN becomes the minimum); it does
  // not round, so a restored state keeps its exact doubles.
  double Value() const { return value.load(std::memory_order_relaxed); }
  int IntValue() const { return static_cast<int>(Value()); }
  bool BoolValue() const { return Value() >= 0.5; }
  void Set(double plain) { value.store(Clamp(plain), std::memory_order_relaxed); }
  // Set, telling whether the stored value changed. Of several threads storing
  // the same new value at once exactly one sees a change.
  bool Exchange(double plain) {
    const double next = Clamp(plain);
    return value.exchange(next, std::memory_order_relaxed) != next;
  }
  void SetToDefault() { Set(info.defaultValue); }

  // Normalised view: x = (v - min) / (max - min) and back; int and bool values
  // round to the nearest multiple of the step (halves up).
  double GetNormalized() const { return ToNormalized(Value()); }
  void SetNormalized(double x) { Set(FromNormalized(x)); }
  double ToNormalized(double plain) const;
  double FromNormalized(double x) const;
  // A normalised value that arrived as a 32-bit float (a VST 2.4 host's
  // setParameter, often replaying what getParameter reported): the current
  // value when it gives that float, else the plain value with the fewest
  // decimals (0 ... 7) whose normalised value rounds to the same float, else
  // FromNormalized's. Preset values such as 0.3 or 37.5 come back exactly;
  // values closer together than the float's resolution cannot be told
  // apart. Allocates nothing, takes no lock.
  double FromFloatNormalized(float x) const;

  double Clamp(double plain) const;
  // A plain value as the parameter stores it: clamped, int and bool values
  // rounded to the nearest step (halves up), NaN the minimum.
  double Snap(double plain) const;
  // Text the host shows for the current value, or for any plain value.
  std::string DisplayText() const { return DisplayText(Value()); }
  std::string DisplayText(double plain) const;
  // Parses a display text back to a plain value (numbers, "off"/"on", menu
  // texts). Returns false when the text means nothing for this parameter.
  bool FromText(const std::string& text, double& plain) const;

 private:
  ParamInfo info;
  std::atomic<double> value{0.0};
};

// The smallest d <= 6 for which step * 10^d is a whole number.
int DecimalsForStep(double step);

}  // namespace ovra
