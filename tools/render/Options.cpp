// ovra-render's command line: the usage text, the options and where the
// module of this build is found.

#include "Options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Editor.h"
#include "Failure.h"
#include "RenderPlugin.h"

namespace ovra::render {

namespace {

namespace fs = std::filesystem;

// Printed as it stands by --help; the raw string needs no escaping of its quotes and brackets.
constexpr const char* kUsage = R"(usage: ovra-render [options]

Renders audio through a VST 2.4, CLAP, VST3 or LV2 plug-in (Ovra.so by default), the way a DAW
would: the plug-in's reported latency is compensated, so the output lines up
with the input, and the echoes ring out after it. The audio streams through
the plug-in in blocks, so files of any length render in the same memory.

  --in FILE|FOLDER   input audio (WAV, FLAC or AIFF; mono or stereo). May be
                     repeated, and a folder stands for its audio files: each
                     input is rendered with the same settings to its own
                     output, an unreadable one is reported and skipped (the
                     exit status is then 1). Without --in a built-in demo
                     phrase (drum hits and plucked notes, 44100 Hz stereo)
                     is rendered.
  --out PATH         output file, .wav (32-bit float), .flac (24-bit) or
                     .ogg (Ogg Vorbis, Linux; small, for listening examples).
                     Default: ovra-demo.wav, or <input>-ovra.wav. With several
                     inputs: an existing folder (each output is
                     <input>-ovra.wav in it) or a name containing {name}
                     (e.g. "out/{name}-wet.flac"). Never the input itself.
  --plugin FILE      the module to load (default: Ovra.so of this build,
                     Ovra.clap with --format clap, the bundle Ovra.vst3 with
                     --format vst3, or with --format lv2 the LV2 bundle
                     directory Ovra.lv2)
  --format F         the plug-in format of the module: vst2 (the default),
                     clap, vst3 or lv2
  --block N          host block size in frames (default 512)
  --double           process in double precision (processDoubleReplacing)
  --tempo BPM        host tempo reported to the plug-in (default 120; 0 = none)
  --tail auto|SEC    what is rendered after the input. auto (the default):
                     until the output stays below -90 dBFS for 0.5 s, at
                     least the tail the plug-in reports, at most --tail-max.
                     SECONDS: exactly that long.
  --tail-max SEC     the longest tail of --tail auto (default 60)
  --automate FILE    parameter keyframes over time, plain text or JSON:
                     one "TIME PARAMETER = VALUE [linear|step] [wrap]" a
                     line, TIME in seconds ("8", "8s") or beats at --tempo
                     ("16b"), VALUE in the parameter's units or display
                     text; e.g. "0 Source 1 Azimuth = 0 wrap" and
                     "8 Source 1 Azimuth = 360" circle source 1 in 8 s.
                     Applied every 64 frames at most. See the README.
  --head-track FILE  head poses over time for a head-tracked render: one
                     "TIME YAW PITCH ROLL" a line (seconds, degrees; yaw > 0
                     turned left, pitch > 0 up, roll > 0 towards the right
                     shoulder), or a tracker app's CSV with a header naming
                     time, yaw, pitch and roll. Given to the plug-in at the
                     start of every block, the same on every run.
  --preset P         program by name (e.g. "(2) Wide") or number (0 ... 109)
  --param "N=V"      set parameter N (its host name, or #index; a duplicated
                     name takes its unit in brackets, e.g.
                     "Source 1 Resonant Frequency [Q.]=0.5") to V in its own
                     units or display text (e.g. "Gain=-6", "Source 1 Tempo
                     Sync=1/4D"). May be repeated.
  --load-state FILE  restore a state saved with --save-state (after --preset,
                     before any --param)
  --save-state FILE  save the state the render uses (program chunk: the bytes
                     "tffp", the format version, every parameter as a
                     little-endian double), so it can be rendered again
  --plot FILE.png    draw the render: the envelopes of the input and of each
                     ear with the echo arrivals, and the sources around the
                     listener seen from above, with their paths (Linux; needs
                     python3-matplotlib). With several inputs, a folder or a
                     name containing {name}.
  --strict           refuse a WAV file whose header promises more audio than
                     the file holds (otherwise: a warning, and what is there
                     is rendered)
  --list             print the parameters (with display texts) and the
                     programs by category
  --json             with --list: the same as JSON (parameters with index,
                     name, unit, range, default, step and menu texts;
                     programs by category)
  --editor           open the plug-in's editor in a window (needs an X
                     display) while the input plays through the plug-in in
                     real time, looping; closing the window ends the run and
                     nothing is written
  --snapshot FILE    draw this build's editor off-screen, with the program and
                     parameters above applied, into a PNG file; nothing else
                     is done
  --hover X,Y        with --snapshot: the pointer rests at (X, Y) in editor
                     pixels (at 100 %), so the snapshot shows that control's
                     readout label
  --scale PERCENT    the editor's scale for --snapshot (default 100) and
                     --editor (default: the user's): 100, 125, 150, 175, 200
  --quiet            no progress output and no report (warnings stay)
  --help             this text

Each render ends with a report: the tail and what ended it, the peak level,
the integrated loudness (EBU R 128) and whether the output clipped.
)";

}  // namespace

// Reads argv from left to right. Each option that takes a value consumes the next argument.
// Single-value options keep their last value, while --in and --param add to their lists. Every
// usage error is a Failure with exit status 2.
Options ParseArgs(int argc, char** argv) {
  Options o;
  // Moves i past the value it returns, so the loop does not read it again. "--out" as the last
  // argument fails with "missing value after --out". A value beginning with "--" is still taken,
  // so "--out --quiet" names a file "--quiet".
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw Failure{std::string("missing value after ") + argv[i], 2};
    return argv[++i];
  };
  auto number = [](const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    // The whole text must be one finite number. An empty string (end == start), "12x", an ERANGE
    // overflow such as "1e400", inf and nan are all refused.
    if (end == text.c_str() || *end || errno || !std::isfinite(v)) {
      throw Failure{std::string("invalid ") + what + ": " + text, 2};
    }
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--in")
      o.inputs.push_back(value(i));
    else if (a == "--out")
      o.output = value(i);
    else if (a == "--plugin")
      o.plugin = value(i);
    else if (a == "--format") {
      o.format = value(i);
      // Only exact names from RenderPluginFormats are accepted; anything else fails at once.
      const std::vector<std::string> known = RenderPluginFormats();
      if (std::find(known.begin(), known.end(), o.format) == known.end()) {
        throw Failure{"unknown plug-in format " + o.format + " (see --help)", 2};
      }
    } else if (a == "--block") {
      const double b = number(value(i), "block size");
      // Whole numbers only, so "512.5" fails, but "5e2" passes as 500.
      if (b < 1 || b > 65536 || b != std::floor(b)) throw Failure{"block size must be a whole number 1 ... 65536", 2};
      o.block = static_cast<int>(b);
    } else if (a == "--double")
      o.useDouble = true;
    else if (a == "--tempo") {
      o.tempo = number(value(i), "tempo");
      // 0 is allowed and, as the usage text says, reports no tempo.
      if (o.tempo < 0 || o.tempo > 999) throw Failure{"tempo must be 0 ... 999 BPM", 2};
    } else if (a == "--tail") {
      const std::string t = value(i);
      // Any text other than "auto" must parse as seconds. A later "--tail auto" turns auto back on
      // and leaves o.tail as it was.
      o.tailAuto = t == "auto";
      if (!o.tailAuto) {
        o.tail = number(t, "tail (auto or seconds)");
        if (o.tail < 0 || o.tail > 600) throw Failure{"tail must be auto or 0 ... 600 seconds", 2};
      }
    } else if (a == "--tail-max") {
      // Checked on its own. Nothing here compares it with a fixed --tail.
      o.tailMax = number(value(i), "tail maximum");
      if (o.tailMax < 0 || o.tailMax > 3600) throw Failure{"tail maximum must be 0 ... 3600 seconds", 2};
    } else if (a == "--preset")
      o.preset = value(i);
    else if (a == "--param")
      o.params.push_back(value(i));
    else if (a == "--automate")
      o.automate = value(i);
    else if (a == "--head-track")
      o.headTrack = value(i);
    else if (a == "--plot")
      o.plot = value(i);
    else if (a == "--load-state")
      o.loadState = value(i);
    else if (a == "--save-state")
      o.saveState = value(i);
    else if (a == "--list")
      o.list = true;
    else if (a == "--json")
      o.json = true;
    else if (a == "--strict")
      o.strict = true;
    else if (a == "--editor")
      o.editor = true;
    else if (a == "--snapshot")
      o.snapshot = value(i);
    else if (a == "--hover") {
      const std::string v = value(i);
      // sscanf needs both numbers but ignores text after the second, so "10,20px" is read as (10,
      // 20). Negative coordinates fail.
      if (std::sscanf(v.c_str(), "%d,%d", &o.hoverX, &o.hoverY) != 2 || o.hoverX < 0 || o.hoverY < 0) {
        throw Failure{"--hover takes X,Y (editor pixels)", 2};
      }
    } else if (a == "--scale") {
      const std::string v = value(i);
      char* end = nullptr;
      const long scale = std::strtol(v.c_str(), &end, 10);
      // A malformed or out-of-range value becomes 0 and goes through the same IsEditorScale check,
      // so both kinds of mistake end in one message.
      o.scale = (end != v.c_str() && *end == '\0' && scale > 0 && scale <= 1000) ? int(scale) : 0;
      if (!IsEditorScale(o.scale)) throw Failure{"scale must be 100, 125, 150, 175 or 200", 2};
    } else if (a == "--quiet")
      o.quiet = true;
    else if (a == "--help" || a == "-h") {
      // Prints and exits with status 0 at once. Arguments after --help are never parsed, and
      // checks after the loop never run.
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      // Bare arguments without an option before them land here too, so an input must always follow
      // --in.
      throw Failure{"unknown option " + a + " (see --help)", 2};
    }
  }
  // Checked after the loop, so --json and --list may come in either order.
  if (o.json && !o.list) throw Failure{"--json goes with --list", 2};
  return o;
}

// The module of this build: build/tools/render/ovra-render -> build/src/plugin/Ovra.so
// (Ovra.clap for the CLAP format, the bundles Ovra.vst3 and Ovra.lv2 for VST3
// and LV2); installed, <prefix>/bin/ovra-render -> <prefix>/lib/vst/Ovra.so
// (lib/clap, lib/vst3, lib/lv2).
std::string DefaultPluginPath(const std::string& format) {
  // "vst2" and any other string give Ovra.so.
  const std::string file = format == "clap"   ? "Ovra.clap"
                           : format == "vst3" ? "Ovra.vst3"
                           : format == "lv2"  ? "Ovra.lv2"
                                              : "Ovra.so";
  // The install folder under lib: vst for the default module, otherwise the format's own name.
  const std::string folder = format == "clap" || format == "vst3" || format == "lv2" ? format : "vst";
  std::error_code ec;
  // On Linux /proc/self/exe links to the running executable. If it cannot be read, ec is set and
  // only the bare name below is returned.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // The build tree: two levels up from tools/render, then src/plugin. weakly_canonical folds the
    // ".." parts away.
    const fs::path candidate = exe.parent_path() / ".." / ".." / "src" / "plugin" / file;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    // An installed layout: up from bin to the prefix, then lib/<folder>.
    const fs::path installed = exe.parent_path() / ".." / "lib" / folder / file;
    if (fs::exists(installed, ec)) return fs::weakly_canonical(installed, ec).string();
    // A module next to the executable is returned without canonicalizing.
    const fs::path beside = exe.parent_path() / file;
    if (fs::exists(beside, ec)) return beside.string();
  }
  // The bare file name, when none of the three places holds the module or the executable path is
  // unknown.
  return file;
}

}  // namespace ovra::render
