// ovra-lv2-ttl: writes the Turtle description of the LV2 bundle (manifest.ttl,
// Ovra.ttl, presets.ttl) from the parameter and preset tables, so the
// description is made by the build and cannot drift from the code.
//
//   ovra-lv2-ttl OUTDIR PLUGIN_BINARY [UI_BINARY]

#include <lv2/instance-access/instance-access.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/Ovra.h"
#include "plugin/Presets.h"
#include "modules/lv2/OvraLv2.h"

namespace {

using ovra::Parameter;
using ovra::ParamType;

// Prefix block written at the head of each of the three files, so every file parses on its own. It
// declares the atom, units, ui and other prefixes that the triples below use.
constexpr const char* kPrefixes = R"(@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .
@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .
@prefix doap:  <http://usefulinc.com/ns/doap#> .
@prefix foaf:  <http://xmlns.com/foaf/0.1/> .
@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .
@prefix opts:  <http://lv2plug.in/ns/ext/options#> .
@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .
@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix time:  <http://lv2plug.in/ns/ext/time#> .
@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .
@prefix work:  <http://lv2plug.in/ns/ext/worker#> .

)";

// Wraps text in double quotes for a Turtle string literal and puts a backslash before each quote
// and each backslash, so Say "hi" is written as "Say \"hi\"".
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A port value: the single-precision number hosts hold, written so that it
// reads back as the same float.
std::string Number(double value) {
  // Rounds through float first, then prints nine significant digits, which is enough for any float
  // to read back unchanged: 0.3 is written as 0.300000012.
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(value)));
  std::string s = text;
  // A bare integer such as 5 would read as an xsd:integer literal in Turtle, so ".0" is appended
  // to make it a decimal. Exponent forms such as 1e+20 already read as doubles.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Lower-cases ASCII letters, keeps digits, and turns each run of other characters into a single
// underscore, dropping any at the start and end: " Delay Time (ms)" becomes "delay_time_ms".
std::string Snake(const std::string& text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += c;
    } else if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Port symbol of parameter idx: the name in snake case, "Source *" as
// "master", "Source N" as "srcN"; the second " Resonant Frequency" of a
// source (its resonance amount) is "resonant_q".
std::string Symbol(const ovra::PluginBase& plugin, int idx) {
  const std::string name = plugin.GetParam(idx)->Name();
  // Parameters outside the block of per-source parameters use their plain snake-case name.
  if (idx < ovra::kFirstSourceParam || idx >= ovra::SourceParamIndex(ovra::kNumSources, 0)) return Snake(name);
  // s is the source, with 0 being the "Source *" master block, and k is the parameter's place
  // within its block. Each source owns kSourceParamCount consecutive indices, counted from
  // kFirstSourceParam.
  const int s = (idx - ovra::kFirstSourceParam) / ovra::kSourceParamCount;
  const int k = (idx - ovra::kFirstSourceParam) % ovra::kSourceParamCount;
  const std::string prefix = s == 0 ? "master" : "src" + std::to_string(s);
  const std::string sourceName = s == 0 ? "Source *" : "Source " + std::to_string(s);
  // rfind at position 0 tests for a prefix. A name that does not begin with its source's name
  // stops the generator with an error instead of giving a symbol.
  if (name.rfind(sourceName, 0) != 0) throw std::runtime_error("unexpected source parameter name: " + name);
  // The suffix drops the source name and snake-cases the rest: a name like "Source 3 Level" gives
  // "level" and so "src3_level". The leading space left after the prefix vanishes in Snake.
  const std::string suffix = k == ovra::kSourceResonantQ ? "resonant_q" : Snake(name.substr(sourceName.size()));
  return prefix + "_" + suffix;
}

// LV2's own unit for a parameter label, or empty.
std::string StandardUnit(const std::string& label) {
  // Labels are compared exactly, so a label such as "db" or "HZ" gets an empty result.
  if (label == "Degrees") return "units:degree";
  if (label == "Meters") return "units:m";
  if (label == "ms") return "units:ms";
  if (label == "Hz") return "units:hz";
  if (label == "kHz") return "units:khz";
  if (label == "dB") return "units:db";
  if (label == "%") return "units:pc";
  return {};
}

// index is the LV2 port index that the layout assigns. idx is the parameter's own index, which
// supplies its metadata and its symbol.
void ControlPort(std::ostream& out, uint32_t index, const ovra::PluginBase& plugin, int idx) {
  const Parameter& p = *plugin.GetParam(idx);
  out << "  lv2:port [\n"
      << "    a lv2:InputPort , lv2:ControlPort ;\n"
      << "    lv2:index " << index << " ;\n"
      << "    lv2:symbol " << Quote(Symbol(plugin, idx)) << " ;\n"
      << "    lv2:name " << Quote(p.Name()) << " ;\n"
      << "    lv2:default " << Number(p.Default()) << " ;\n"
      << "    lv2:minimum " << Number(p.Min()) << " ;\n"
      << "    lv2:maximum " << Number(p.Max()) << " ;\n";
  // Bool parameters run from 0 to 1, so they are marked as both integer and toggled.
  if (p.Type() == ParamType::Bool) {
    out << "    lv2:portProperty lv2:integer , lv2:toggled ;\n";
  } else if (p.Type() == ParamType::Int && !p.Info().displayTexts.empty()) {
    // Every value in the range gets the text the VST 2.4 build shows for it.
    out << "    lv2:portProperty lv2:integer , lv2:enumeration ;\n";
    // Writes one scale point for each whole value from min to max, labelled by DisplayText, which
    // falls back to the number for values beyond the text list. A range of 0 ... 3 gives four
    // points.
    for (int v = static_cast<int>(p.Min()); v <= static_cast<int>(p.Max()); ++v) {
      out << "    lv2:scalePoint [ rdfs:label " << Quote(p.DisplayText(v)) << " ; rdf:value " << Number(v) << " ] ;\n";
    }
  } else if (p.Type() == ParamType::Int) {
    // An Int parameter without texts gets no scale points, only the integer property.
    out << "    lv2:portProperty lv2:integer ;\n";
  }
  const std::string unit = StandardUnit(p.Label());
  if (!unit.empty()) {
    out << "    units:unit " << unit << " ;\n";
  } else if (p.Type() == ParamType::Double && !p.Label().empty() && p.Label() != "none") {
    out << "    units:unit [ a units:Unit ; rdfs:label " << Quote(p.Label()) << " ; units:symbol " << Quote(p.Label())
        << " ; units:render " << Quote("%f " + p.Label()) << " ] ;\n";
  }
  out << "  ] ;\n";
}

// Writes one plug-in's block. Stereo and mono share the same parameters; only the number of audio
// ports and the port indices differ, as set by the layout.
void PluginDescription(std::ostream& out, const ovra::PluginBase& plugin, const char* uri,
                       const ovra::lv2::PortLayout& ports, const char* name, bool withUi) {
  out << "<" << uri << ">\n"
      << "  a lv2:Plugin , lv2:DelayPlugin , doap:Project ;\n"
      << "  doap:name " << Quote(name) << " ;\n"
      << "  doap:maintainer [ foaf:name " << Quote(plugin.Info().vendorName) << " ] ;\n"
      << "  lv2:minorVersion 0 ;\n  lv2:microVersion 0 ;\n"
      << "  lv2:optionalFeature urid:map , opts:options , bufsz:boundedBlockLength , work:schedule ;\n"
      << "  lv2:extensionData work:interface , state:interface ;\n"
      << "  opts:supportedOption bufsz:maxBlockLength , bufsz:nominalBlockLength ;\n";
  // The ui:ui link appears only when a UI binary was given, matching the UI entry that Run adds to
  // manifest.ttl in that case.
  if (withUi) out << "  ui:ui <" << ovra::lv2::kUiUri << "> ;\n";
  // Row 0 holds the input symbol and name stems, row 1 the output ones.
  const char* channel[2][2] = {{"in", "In"}, {"out", "Out"}};
  for (int dir = 0; dir < 2; ++dir) {
    const int n = dir == 0 ? ports.nInputs : ports.nOutputs;
    for (int k = 0; k < n; ++k) {
      // A single channel keeps the plain stem ("in", "In"). With two channels, k = 0 adds "_left"
      // / " Left" and k = 1 adds "_right" / " Right".
      const std::string side = n == 1 ? "" : (k == 0 ? "_left" : "_right");
      const std::string sideName = n == 1 ? "" : (k == 0 ? " Left" : " Right");
      out << "  lv2:port [\n"
          << "    a lv2:" << (dir == 0 ? "InputPort" : "OutputPort") << " , lv2:AudioPort ;\n"
          << "    lv2:index " << (dir == 0 ? ports.AudioIn(k) : ports.AudioOut(k)) << " ;\n"
          << "    lv2:symbol " << Quote(std::string(channel[dir][0]) + side) << " ;\n"
          << "    lv2:name " << Quote(std::string(channel[dir][1]) + sideName) << " ;\n"
          << "  ] ;\n";
    }
  }
  // Latency output port, reported in whole frames and bounded to 0 ... kLargestHostBlock.
  out << "  lv2:port [\n"
      << "    a lv2:OutputPort , lv2:ControlPort ;\n"
      << "    lv2:index " << ports.Latency() << " ;\n"
      << "    lv2:symbol \"latency\" ;\n    lv2:name \"Latency\" ;\n"
      << "    lv2:designation lv2:latency ;\n"
      << "    lv2:portProperty lv2:reportsLatency , lv2:integer ;\n"
      << "    lv2:minimum 0 ;\n    lv2:maximum " << ovra::lv2::kLargestHostBlock << " ;\n"
      << "    units:unit units:frame ;\n"
      << "  ] ;\n";
  // The atom input takes time:Position events and is marked connectionOptional, so the plug-in has
  // to run with it left unconnected.
  out << "  lv2:port [\n"
      << "    a lv2:InputPort , atom:AtomPort ;\n"
      << "    lv2:index " << ports.Events() << " ;\n"
      << "    lv2:symbol \"control\" ;\n    lv2:name \"Control\" ;\n"
      << "    atom:bufferType atom:Sequence ;\n"
      << "    atom:supports time:Position ;\n"
      << "    lv2:designation lv2:control ;\n"
      << "    lv2:portProperty lv2:connectionOptional ;\n"
      << "  ] ;\n";
  // Meter symbols and names, in the order of the Meter enum that ReadMeters fills. Run seeds the
  // same four symbols into its clash check, and the UI block lists them for port notifications.
  const char* meters[ovra::lv2::kNumMeters][2] = {{"level_left", "Level Left"},
                                                  {"level_right", "Level Right"},
                                                  {"peak_left", "Peak Left"},
                                                  {"peak_right", "Peak Right"}};
  for (int m = 0; m < ports.nMeters; ++m) {
    out << "  lv2:port [\n"
        << "    a lv2:OutputPort , lv2:ControlPort ;\n"
        << "    lv2:index " << ports.Meter(m) << " ;\n"
        << "    lv2:symbol " << Quote(meters[m][0]) << " ;\n    lv2:name " << Quote(meters[m][1]) << " ;\n"
        << "    lv2:minimum 0.0 ;\n    lv2:maximum 1.0 ;\n    lv2:default 0.0 ;\n"
        << "  ] ;\n";
  }
  // The parameter ports come last in this block: one per parameter index 0 ... nParams - 1, each
  // at the port index the layout gives.
  for (int i = 0; i < ports.nParams; ++i) ControlPort(out, ports.Param(i), plugin, i);
  out << "  rdfs:comment \"Stereo spatial multi-tap echo\" .\n\n";
}

// Slot numbers are zero-padded to three digits, so slot 7 gives "#preset-007" after the stereo
// URI. manifest.ttl and presets.ttl both use this function, so their preset subjects match.
std::string PresetUri(int slot) {
  char text[32];
  std::snprintf(text, sizeof text, "#preset-%03d", slot);
  return std::string("<") + ovra::lv2::kStereoUri + text + ">";
}

// One bank per category; its fragment is the category name in snake case.
std::string BankUri(int category) {
  return std::string("<") + ovra::lv2::kStereoUri + "#bank-" +
         Snake(ovra::kPresetCategoryNames[static_cast<size_t>(category)]) + ">";
}

void Write(const std::string& path, const std::string& text) {
  // Binary mode writes "\n" line ends unchanged on every platform.
  std::ofstream file(path, std::ios::binary);
  file << text;
  // Checking good() after the write catches a file that could not be opened as well as a failed
  // write. The exception ends the run through main with status 1.
  if (!file.good()) throw std::runtime_error("cannot write " + path);
}

int Run(int argc, char** argv) {
  // Exit status 2 marks a usage error, kept apart from status 1 for a failed generation.
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: ovra-lv2-ttl OUTDIR PLUGIN_BINARY [UI_BINARY]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string binary = argv[2];
  // A fourth argument, the UI binary, switches on every UI entry in both manifest.ttl and
  // Ovra.ttl.
  const bool withUi = argc == 4;
  // Built with no host; here it only supplies parameter names, ranges and preset values.
  ovra::Ovra plugin(nullptr);

  // The set is seeded with the fixed port symbols, so a parameter symbol that equals one of them,
  // or another parameter's symbol, is rejected. The same test rejects empty symbols and those
  // starting with a digit, which LV2 does not allow.
  std::set<std::string> symbols = {"in",      "in_left", "in_right",   "out",         "out_left",  "out_right",
                                   "latency", "control", "level_left", "level_right", "peak_left", "peak_right"};
  for (int i = 0; i < plugin.NParams(); ++i) {
    const std::string s = Symbol(plugin, i);
    if (s.empty() || (s[0] >= '0' && s[0] <= '9') || !symbols.insert(s).second) {
      throw std::runtime_error("port symbol \"" + s + "\" of parameter " + std::to_string(i) + " is not unique");
    }
  }

  std::ostringstream manifest;
  manifest << kPrefixes;
  // Both plug-ins point to one binary and one description file; their full data lives in Ovra.ttl.
  for (const char* uri : {ovra::lv2::kStereoUri, ovra::lv2::kMonoUri}) {
    manifest << "<" << uri << ">\n  a lv2:Plugin ;\n  lv2:binary <" << binary << "> ;\n  rdfs:seeAlso <Ovra.ttl> .\n\n";
  }
  if (withUi) {
    manifest << "<" << ovra::lv2::kUiUri << ">\n  a ui:X11UI ;\n  ui:binary <" << argv[3]
             << "> ;\n  rdfs:seeAlso <Ovra.ttl> .\n\n";
  }
  const auto& table = ovra::PresetTable();
  for (int slot = 0; slot < static_cast<int>(table.size()); ++slot) {
    // Each preset is announced in the manifest with a pointer to presets.ttl, and applies to both
    // plug-ins, whose parameter ports are identical.
    manifest << PresetUri(slot) << "\n  a pset:Preset ;\n  lv2:appliesTo <" << ovra::lv2::kStereoUri << "> , <"
             << ovra::lv2::kMonoUri << "> ;\n  rdfs:seeAlso <presets.ttl> .\n\n";
  }
  // The symbol check above runs before this first write, so a symbol clash leaves no file written.
  Write(dir + "/manifest.ttl", manifest.str());

  std::ostringstream description;
  description << kPrefixes;
  // Both blocks go into one file. The same plugin object supplies the parameters for each, so
  // stereo and mono expose the same control ports and symbols.
  PluginDescription(description, plugin, ovra::lv2::kStereoUri, ovra::lv2::kStereoPorts, "Ovra", withUi);
  PluginDescription(description, plugin, ovra::lv2::kMonoUri, ovra::lv2::kMonoPorts, "Ovra Mono", withUi);
  if (withUi) {
    description << "<" << ovra::lv2::kUiUri << ">\n"
                << "  a ui:X11UI ;\n"
                << "  lv2:requiredFeature ui:parent ;\n"
                << "  lv2:optionalFeature ui:resize , ui:noUserResize , ui:idleInterface , opts:options , urid:map ;\n"
                // With the plug-in's instance, the editor's head-tracking entries act on it.
                << "  lv2:optionalFeature <" LV2_INSTANCE_ACCESS_URI "> ;\n"
                << "  lv2:extensionData ui:idleInterface ;\n"
                // The host's display scale sizes the editor (unless the user chose a scale).
                << "  opts:supportedOption ui:scaleFactor ;\n";
    // The meters reach the editor as port events.
    for (const char* uri : {ovra::lv2::kStereoUri, ovra::lv2::kMonoUri}) {
      // The four meter symbols from PluginDescription are listed once per plug-in URI, eight
      // notifications in all.
      for (const char* symbol : {"level_left", "level_right", "peak_left", "peak_right"}) {
        description << "  ui:portNotification [ ui:plugin <" << uri << "> ; lv2:symbol \"" << symbol
                    << "\" ; ui:protocol ui:floatProtocol ] ;\n";
      }
    }
    description << "  rdfs:comment \"The Ovra editor\" .\n\n";
  }
  Write(dir + "/Ovra.ttl", description.str());

  // Presets carry every parameter but "Mix percent": the dry/wet balance
  // stays where the user set it when presets are browsed (the mix lock's
  // behaviour; every preset's own mix is 100 %).
  std::ostringstream presets;
  presets << kPrefixes;
  // Banks are declared before the presets that name them through pset:bank.
  for (int c = 0; c < ovra::kNumPresetCategories; ++c) {
    presets << BankUri(c) << "\n  a pset:Bank ;\n  rdfs:label "
            << Quote(ovra::kPresetCategoryNames[static_cast<size_t>(c)]) << " .\n\n";
  }
  for (int slot = 0; slot < static_cast<int>(table.size()); ++slot) {
    // values is indexed by parameter index, in the same numbering that Symbol(plugin, i) uses
    // below.
    const std::vector<double> values = ovra::PresetValues(plugin, slot);
    presets << PresetUri(slot) << "\n  a pset:Preset ;\n  lv2:appliesTo <" << ovra::lv2::kStereoUri << "> , <"
            << ovra::lv2::kMonoUri << "> ;\n  rdfs:label " << Quote(std::string(table[static_cast<size_t>(slot)].name))
            << " ;\n  pset:bank " << BankUri(table[static_cast<size_t>(slot)].category) << " ;\n  lv2:port";
    // first puts a single space before the first port entry and a comma plus line break before
    // each later one, forming one object list that " ." closes.
    bool first = true;
    for (int i = 0; i < plugin.NParams(); ++i) {
      if (i == ovra::kMixPercent) continue;
      presets << (first ? " " : " ,\n    ") << "[ lv2:symbol " << Quote(Symbol(plugin, i)) << " ; pset:value "
              << Number(values[static_cast<size_t>(i)]) << " ]";
      first = false;
    }
    presets << " .\n\n";
  }
  Write(dir + "/presets.ttl", presets.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // Any exception from Run, such as a symbol clash or a file that cannot be written, is printed
    // with the tool's name and gives status 1.
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovra-lv2-ttl: %s\n", e.what());
    return 1;
  }
}
