// ovra-render's plug-in set-up: programs, saved states, parameters by name
// and value, the automation resolved against them, and --list.

#include "PluginSetup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "Failure.h"
#include "Json.h"
#include "plugin/Presets.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// A saved state: the program chunk, at most a few megabytes.
std::vector<uint8_t> ReadState(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw Failure{"cannot read state file " + path};
  // 16u << 20 is 16 MiB (16,777,216 bytes); the size is checked before anything is allocated.
  if (size > (16u << 20)) throw Failure{path + " is too large for a saved state"};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw Failure{"cannot read state file " + path};
  // An empty file skips fread and returns an empty vector.
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  // A short read, for example from a file that shrank after file_size, is a failure and never a
  // truncated state.
  if (got != bytes.size()) throw Failure{"cannot read state file " + path};
  return bytes;
}

void LoadState(RenderPlugin& host, const std::string& path) {
  // The plug-in decides whether it accepts the bytes; a false result becomes a Failure that names
  // the file.
  if (!host.LoadState(ReadState(path))) {
    throw Failure{path + ": the plug-in refused this state (damaged, or not one of its own)"};
  }
}

void SelectPreset(RenderPlugin& host, const std::string& which) {
  int index = -1;
  // An exact program name takes priority over a number, so a program named "3" is chosen by name
  // even when program 3 has another name; among duplicate names, the first one wins.
  for (int i = 0; i < host.NumPrograms() && index < 0; ++i) {
    if (host.ProgramName(i) == which) index = i;
  }
  if (index < 0) {
    char* end = nullptr;
    const long n = std::strtol(which.c_str(), &end, 10);
    // Only a whole decimal string in 0 .. NumPrograms-1 counts as a number: "3x", "" and "-1" are
    // all refused.
    if (end != which.c_str() && !*end && n >= 0 && n < host.NumPrograms()) index = static_cast<int>(n);
  }
  if (index < 0) throw Failure{"unknown preset: " + which + " (see --list)"};
  host.SelectProgram(index);
}

int FindParam(RenderPlugin& host, std::string name) {
  // "#n" selects parameter n by index, so "#0" is the first parameter; a bad index fails at once
  // and no name match is tried.
  if (!name.empty() && name[0] == '#') {
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + 1, &end, 10);
    if (end != name.c_str() + 1 && !*end && n >= 0 && n < host.NumParameters()) return static_cast<int>(n);
    throw Failure{"no parameter " + name};
  }
  std::string label;
  // A trailing " [unit]" narrows the match to that unit: "Gain [dB]" gives the name "Gain" and the
  // label "dB". rfind takes the last " [", so brackets earlier in a name stay part of it.
  if (const size_t open = name.rfind(" ["); open != std::string::npos && name.back() == ']') {
    // The length size - open - 3 drops the two characters of " [" and the closing "]".
    label = name.substr(open + 2, name.size() - open - 3);
    name.resize(open);
  }
  std::vector<int> matches;
  for (int i = 0; i < host.NumParameters(); ++i) {
    if (host.ParameterName(i) == name && (label.empty() || host.ParameterUnit(i) == label)) matches.push_back(i);
  }
  if (matches.empty())
    throw Failure{"unknown parameter: " + name + (label.empty() ? "" : " [" + label + "]") + " (see --list)"};
  // Duplicate names must be told apart by unit; the message lists each candidate in the "Name
  // [unit]" form that the code above accepts.
  if (matches.size() > 1) {
    std::string options;
    for (int i : matches) options += " \"" + name + " [" + host.ParameterUnit(i) + "]\"";
    throw Failure{"parameter name \"" + name + "\" is ambiguous; use one of" + options};
  }
  return matches[0];
}

void SetParam(RenderPlugin& host, const std::string& assignment, bool quiet) {
  const size_t eq = assignment.find('=');
  // Exit status 2 marks a usage error; an empty name such as "=5" is refused in the same way as a
  // missing '='.
  if (eq == std::string::npos || eq == 0) throw Failure{"--param needs \"Name=value\", got: " + assignment, 2};
  const std::string name = assignment.substr(0, eq);
  const std::string text = assignment.substr(eq + 1);
  const int idx = FindParam(host, name);
  // A number outside the range would be clamped without a word: refused,
  // as --automate refuses it. A display text is in range by construction.
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  const ParameterDescription d = host.DescribeParameter(idx);
  // The range check runs only when the whole text parses as a number and both bounds are finite; a
  // text such as "on" goes straight to SetFromText.
  if (end != text.c_str() && !*end && std::isfinite(d.min) && std::isfinite(d.max)) {
    // The slack is a billionth of the span, and at least 1e-9, so a value rounded on the way to
    // text still passes: a range of 0..100 accepts 100.0000001.
    const double slack = 1e-9 * std::max(1.0, std::fabs(d.max - d.min));
    // The condition is written as a negation, so a NaN parsed from "nan" is also refused.
    if (!(number >= d.min - slack && number <= d.max + slack)) {
      char range[96];
      std::snprintf(range, sizeof range, "%g ... %g", d.min, d.max);
      throw Failure{
          "--param " + name + "=" + text + ": " + text + " is outside the range of " + name + " (" + range + ")", 2};
    }
  }
  if (!host.SetFromText(idx, text)) throw Failure{"invalid value for " + name + ": " + text};
  if (!quiet) {
    // The echo shows the plug-in's own display after the set, so the user sees the value as the
    // plug-in rounded or snapped it.
    std::fprintf(stderr, "%s = %s %s\n", host.ParameterName(idx).c_str(), host.ParameterDisplay(idx).c_str(),
                 host.ParameterUnit(idx).c_str());
  }
}

}  // namespace

void ListPlugin(RenderPlugin& host) {
  std::printf("%s by %s: %d parameters, %d programs, latency %d samples\n", host.Name().c_str(), host.Vendor().c_str(),
              host.NumParameters(), host.NumPrograms(), host.LatencySamples());
  std::printf("\nParameters (index: name = display label):\n");
  for (int i = 0; i < host.NumParameters(); ++i) {
    std::printf("  %3d: %-32s = %s %s\n", i, host.ParameterName(i).c_str(), host.ParameterDisplay(i).c_str(),
                host.ParameterUnit(i).c_str());
  }
  std::printf("\nPrograms by category (number: name):\n");
  // Programs are listed by category, in category order, and in program order within each category;
  // a heading is printed only for a category that has at least one program. A name whose category
  // falls outside 0 .. kNumPresetCategories-1 is not listed.
  for (int c = 0; c < ovra::kNumPresetCategories; ++c) {
    bool heading = false;
    for (int i = 0; i < host.NumPrograms(); ++i) {
      const std::string name = host.ProgramName(i);
      if (ovra::CategoryOfPresetName(name) != c) continue;
      if (!heading) std::printf("  %s\n", ovra::kPresetCategoryNames[static_cast<size_t>(c)]);
      heading = true;
      std::printf("    %3d: %s\n", i, name.c_str());
    }
  }
}

// --list --json: the same as one JSON document on stdout.
void ListPluginJson(RenderPlugin& host) {
  std::string out = "{\n  \"name\": " + JsonQuote(host.Name()) + ",\n  \"vendor\": " + JsonQuote(host.Vendor()) +
                    ",\n  \"format\": " + JsonQuote(host.Format()) +
                    ",\n  \"latency\": " + std::to_string(host.LatencySamples()) + ",\n  \"parameters\": [";
  for (int i = 0; i < host.NumParameters(); ++i) {
    const ParameterDescription d = host.DescribeParameter(i);
    out += std::string(i ? "," : "") + "\n    {\"index\": " + std::to_string(i) + ", \"name\": " + JsonQuote(d.name) +
           ", \"unit\": " + JsonQuote(d.unit) + ", \"min\": " + JsonNumber(d.min) + ", \"max\": " + JsonNumber(d.max) +
           ", \"default\": " + JsonNumber(d.defaultValue) + ", \"step\": " + JsonNumber(d.step) +
           ", \"display\": " + JsonQuote(host.ParameterDisplay(i));
    if (!d.menuTexts.empty()) {
      out += ", \"menu\": [";
      for (size_t k = 0; k < d.menuTexts.size(); ++k) {
        // Menu entries take consecutive values starting at min: with min 0 and the texts Off and
        // On, Off is 0 and On is 1.
        out += std::string(k ? ", " : "") + "{\"value\": " + JsonNumber(d.min + static_cast<double>(k)) +
               ", \"text\": " + JsonQuote(d.menuTexts[k]) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += "\n  ],\n  \"programs\": [";
  // Empty categories are skipped, so the comma depends on whether a category was already written,
  // not on c.
  bool firstCategory = true;
  for (int c = 0; c < ovra::kNumPresetCategories; ++c) {
    std::string programs;
    for (int i = 0; i < host.NumPrograms(); ++i) {
      const std::string name = host.ProgramName(i);
      if (ovra::CategoryOfPresetName(name) != c) continue;
      programs += std::string(programs.empty() ? "" : ",") + "\n      {\"index\": " + std::to_string(i) +
                  ", \"name\": " + JsonQuote(name) + "}";
    }
    if (programs.empty()) continue;
    out += std::string(firstCategory ? "" : ",") +
           "\n    {\"category\": " + JsonQuote(ovra::kPresetCategoryNames[static_cast<size_t>(c)]) +
           ", \"programs\": [" + programs + "\n    ]}";
    firstCategory = false;
  }
  out += "\n  ]\n}\n";
  std::fputs(out.c_str(), stdout);
}

void SaveState(RenderPlugin& host, const std::string& path) {
  const std::vector<uint8_t> bytes = host.SaveState();
  // An empty state is refused, so no empty file is written.
  if (bytes.empty()) throw Failure{"the plug-in gave no state to save"};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Failure{"cannot write state file " + path};
  const size_t put = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // The fclose result counts, because buffered bytes may fail only on close; a failed write leaves
  // the partial file in place.
  const bool closed = std::fclose(file) == 0;
  if (put != bytes.size() || !closed) throw Failure{"writing state file " + path + " failed"};
}

// A plug-in instance set up as the options say, for audio at `rate`, with the
// automation resolved against its parameters.
std::unique_ptr<RenderPlugin> SetUpPlugin(const Options& o, const std::string& pluginPath, int rate,
                                          const AutomationFile* automation, std::vector<AutomationTrack>& tracks,
                                          bool report) {
  std::unique_ptr<RenderPlugin> plugin = LoadRenderPlugin(o.format, pluginPath);
  RenderPlugin& host = *plugin;
  // Tempo and Prepare come before the program, the state and the parameters. Each later step then
  // overrides the earlier ones: a --param beats the same parameter in a loaded state, and the
  // loaded state beats --preset.
  host.SetTempo(o.tempo);
  host.Prepare(rate, o.block);
  // This is checked only after Prepare, so an instance that cannot process doubles is rejected
  // only once it has been prepared.
  if (o.useDouble && !host.CanProcessDouble()) throw Failure{pluginPath + " cannot process in double precision"};
  if (o.preset) SelectPreset(host, *o.preset);
  if (!o.loadState.empty()) LoadState(host, o.loadState);
  for (const std::string& p : o.params) SetParam(host, p, o.quiet || !report);
  // tracks is cleared, so a call without automation leaves no tracks from an earlier set-up.
  tracks.clear();
  if (automation) {
    ParameterLookup lookup;
    lookup.find = [&](const std::string& name) {
      // FindParam's Failure is rethrown as std::runtime_error with the same message, so the
      // automation resolver sees a standard exception.
      try {
        return FindParam(host, name);
      } catch (const Failure& f) {
        throw std::runtime_error(f.message);
      }
    };
    lookup.range = [&](int index, double& min, double& max) {
      const ParameterDescription d = host.DescribeParameter(index);
      // Infinite bounds fall back to 0..1, the same mapping that fromText uses below.
      min = std::isfinite(d.min) ? d.min : 0.0;
      max = std::isfinite(d.max) ? d.max : 1.0;
    };
    lookup.fromText = [&](int index, const std::string& text, double& value) {
      const ParameterDescription d = host.DescribeParameter(index);
      // The text is parsed by setting it on the plug-in and reading back the normalized position;
      // the saved value is then restored, so resolving leaves the instance as it was. The result
      // is min + x * (max - min): with a range of 0..20 and x = 0.25, the value is 5.
      const double saved = host.GetNormalized(index);
      const bool ok = host.SetFromText(index, text);
      const double x = host.GetNormalized(index);
      host.SetNormalized(index, saved);
      const double min = std::isfinite(d.min) ? d.min : 0.0, max = std::isfinite(d.max) ? d.max : 1.0;
      value = min + x * (max - min);
      return ok;
    };
    tracks = ResolveAutomation(*automation, o.tempo, lookup);
  }
  return plugin;
}

}  // namespace ovra::render
