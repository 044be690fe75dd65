// ovra-render: renders audio files (or a built-in demo phrase) offline
// through a plug-in, loading it the way a DAW does. The audio streams
// through the plug-in block by block, so memory stays flat whatever the
// length of the input.

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Automation.h"
#include "HeadTrack.h"
#include "DemoPhrase.h"
#include "Editor.h"
#include "Json.h"
#include "Loudness.h"
#include "Plot.h"
#include "RenderPlugin.h"
#include "TailGate.h"
#include "plugin/Presets.h"

namespace {

namespace fs = std::filesystem;
using ovra::render::JsonNumber;
using ovra::render::JsonQuote;
using ovra::render::RenderPlugin;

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
  int scale = 0;  // editor scale in percent, 0: the default
  int hoverX = -1, hoverY = -1;  // --hover: where the pointer rests in the snapshot
};

// A usage or input error: message for the user, non-zero exit.
struct Failure {
  std::string message;
  int exitCode = 1;
};

// The level below which --tail auto counts the output as silent, and for how long.
constexpr double kSilenceDbfs = -90.0;
constexpr double kSilenceSeconds = 0.5;
// Automation is applied at block boundaries at most this many frames apart.
constexpr int kAutomationFrames = 64;

constexpr const char* kUsage = R"(usage: ovra-render [options]

Renders audio through a VST 2.4 or CLAP plug-in (Ovra.so by default), the way a DAW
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

Options ParseArgs(int argc, char** argv) {
  Options o;
  auto value = [&](int& i) -> std::string {
    if (i + 1 >= argc) throw Failure{std::string("missing value after ") + argv[i], 2};
    return argv[++i];
  };
  auto number = [](const std::string& text, const char* what) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end || errno || !std::isfinite(v)) {
      throw Failure{std::string("invalid ") + what + ": " + text, 2};
    }
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--in") o.inputs.push_back(value(i));
    else if (a == "--out") o.output = value(i);
    else if (a == "--plugin") o.plugin = value(i);
    else if (a == "--format") {
      o.format = value(i);
      const std::vector<std::string> known = ovra::render::RenderPluginFormats();
      if (std::find(known.begin(), known.end(), o.format) == known.end()) {
        throw Failure{"unknown plug-in format " + o.format + " (see --help)", 2};
      }
    }
    else if (a == "--block") {
      const double b = number(value(i), "block size");
      if (b < 1 || b > 65536 || b != std::floor(b)) throw Failure{"block size must be a whole number 1 ... 65536", 2};
      o.block = static_cast<int>(b);
    } else if (a == "--double") o.useDouble = true;
    else if (a == "--tempo") {
      o.tempo = number(value(i), "tempo");
      if (o.tempo < 0 || o.tempo > 999) throw Failure{"tempo must be 0 ... 999 BPM", 2};
    } else if (a == "--tail") {
      const std::string t = value(i);
      o.tailAuto = t == "auto";
      if (!o.tailAuto) {
        o.tail = number(t, "tail (auto or seconds)");
        if (o.tail < 0 || o.tail > 600) throw Failure{"tail must be auto or 0 ... 600 seconds", 2};
      }
    } else if (a == "--tail-max") {
      o.tailMax = number(value(i), "tail maximum");
      if (o.tailMax < 0 || o.tailMax > 3600) throw Failure{"tail maximum must be 0 ... 3600 seconds", 2};
    } else if (a == "--preset") o.preset = value(i);
    else if (a == "--param") o.params.push_back(value(i));
    else if (a == "--automate") o.automate = value(i);
    else if (a == "--head-track") o.headTrack = value(i);
    else if (a == "--plot") o.plot = value(i);
    else if (a == "--load-state") o.loadState = value(i);
    else if (a == "--save-state") o.saveState = value(i);
    else if (a == "--list") o.list = true;
    else if (a == "--json") o.json = true;
    else if (a == "--strict") o.strict = true;
    else if (a == "--editor") o.editor = true;
    else if (a == "--snapshot") o.snapshot = value(i);
    else if (a == "--hover") {
      const std::string v = value(i);
      if (std::sscanf(v.c_str(), "%d,%d", &o.hoverX, &o.hoverY) != 2 || o.hoverX < 0 || o.hoverY < 0) {
        throw Failure{"--hover takes X,Y (editor pixels)", 2};
      }
    }
    else if (a == "--scale") {
      o.scale = std::atoi(value(i).c_str());
      if (!ovra::render::IsEditorScale(o.scale)) throw Failure{"scale must be 100, 125, 150, 175 or 200", 2};
    }
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw Failure{"unknown option " + a + " (see --help)", 2};
    }
  }
  if (o.json && !o.list) throw Failure{"--json goes with --list", 2};
  return o;
}

// The module of this build: build/tools/render/ovra-render -> build/src/plugin/Ovra.so
// (Ovra.clap for the CLAP format, the bundles Ovra.vst3 and Ovra.lv2 for VST3
// and LV2); installed, <prefix>/bin/ovra-render -> <prefix>/lib/vst/Ovra.so
// (lib/clap, lib/vst3, lib/lv2).
std::string DefaultPluginPath(const std::string& format) {
  const std::string file = format == "clap"   ? "Ovra.clap"
                           : format == "vst3" ? "Ovra.vst3"
                           : format == "lv2"  ? "Ovra.lv2"
                                              : "Ovra.so";
  const std::string folder = format == "clap" || format == "vst3" || format == "lv2" ? format : "vst";
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path candidate = exe.parent_path() / ".." / ".." / "src" / "plugin" / file;
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    const fs::path installed = exe.parent_path() / ".." / "lib" / folder / file;
    if (fs::exists(installed, ec)) return fs::weakly_canonical(installed, ec).string();
    const fs::path beside = exe.parent_path() / file;
    if (fs::exists(beside, ec)) return beside.string();
  }
  return file;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

int OutputFormat(const std::string& path) {
  const std::string ext = Lower(fs::path(path).extension().string());
  if (ext == ".wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (ext == ".flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
#ifndef _WIN32
  // Small, lossy: for listening examples.
  if (ext == ".ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
#endif
  throw Failure{"unsupported output format " + (ext.empty() ? std::string("(no extension)") : ext) + " for " + path +
                    " (use .wav or .flac)",
                2};
}

bool IsAudioFileName(const fs::path& p) {
  const std::string ext = Lower(p.extension().string());
  return ext == ".wav" || ext == ".flac" || ext == ".aif" || ext == ".aiff" || ext == ".rf64";
}

fs::path FolderOf(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Whether a file can be created in `dir`, tried with a probe file there, so a
// render does not run for minutes before it finds it cannot write.
void CheckWritableFolder(const fs::path& dir, const std::string& forWhat) {
  std::error_code ec;
  if (!fs::exists(dir, ec))
    throw Failure{"cannot write " + forWhat + ": the folder " + dir.string() + " does not exist"};
  if (!fs::is_directory(dir, ec)) throw Failure{"cannot write " + forWhat + ": " + dir.string() + " is not a folder"};
  const fs::path probe = dir / (".ovra-render-probe-" + std::to_string(getpid()));
  errno = 0;
  FILE* f = std::fopen(probe.string().c_str(), "wb");
  if (!f) {
    throw Failure{"cannot write " + forWhat + " in the folder " + dir.string() + ": " + std::strerror(errno)};
  }
  std::fclose(f);
  fs::remove(probe, ec);
}

// Whether two paths name the same file (also when `b` does not exist yet).
bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
  return fs::weakly_canonical(fs::absolute(a, ec), ec) == fs::weakly_canonical(fs::absolute(b, ec), ec);
}

// What a WAV file's header says about its audio, read from the RIFF chunks:
// the frames the data chunk promises and the frames the file holds.
struct WavLength {
  bool known = false;
  uint64_t promised = 0;
  uint64_t held = 0;
};

WavLength CheckWavLength(const std::string& path) {
  WavLength r;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return r;  // a pipe: checked after reading
  const uint64_t fileSize = fs::file_size(path, ec);
  if (ec) return r;
  std::ifstream in(path, std::ios::binary);
  unsigned char head[12];
  if (!in.read(reinterpret_cast<char*>(head), 12) || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0) {
    return r;
  }
  auto le32 = [](const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  uint32_t blockAlign = 0;
  uint64_t pos = 12;
  unsigned char chunk[8];
  while (in.read(reinterpret_cast<char*>(chunk), 8)) {
    const uint32_t size = le32(chunk + 4);
    pos += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char fmt[16];
      if (!in.read(reinterpret_cast<char*>(fmt), 16)) return r;
      blockAlign = uint32_t(fmt[12]) | uint32_t(fmt[13]) << 8;
      in.seekg(static_cast<std::streamoff>(pos + size + (size & 1)));
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!blockAlign || size == 0xFFFFFFFFu) return r;  // no format yet, or a streamed header of unknown length
      r.known = true;
      r.promised = size / blockAlign;
      r.held = (fileSize > pos ? std::min<uint64_t>(fileSize - pos, size) : 0) / blockAlign;
      return r;
    } else {
      in.seekg(static_cast<std::streamoff>(pos + size + (size & 1)));
    }
    pos += size + (size & 1);
  }
  return r;
}

// The audio going into the plug-in, read block by block: a file, or the demo phrase.
class InputStream {
 public:
  // The demo phrase.
  InputStream() {
    ovra::StereoAudio phrase = ovra::DemoPhrase();
    rate = phrase.rate;
    demo = std::move(phrase);
  }

  InputStream(const std::string& path, bool strict) : path(path) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw Failure{path + " is a folder, not an audio file"};
    SF_INFO info{};
    file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
      if (!fs::exists(path, ec)) throw Failure{"input file not found: " + path};
      throw Failure{"cannot read " + path + ": " + sf_strerror(nullptr)};
    }
    const int major = info.format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_FLAC && major != SF_FORMAT_AIFF &&
        major != SF_FORMAT_RF64) {
      throw Failure{path + ": unsupported format (use WAV, FLAC or AIFF)"};
    }
    if (info.channels < 1 || info.channels > 2) {
      throw Failure{path + ": " + std::to_string(info.channels) + " channels; only mono and stereo are supported"};
    }
    rate = info.samplerate;
    channels = info.channels;
    promised = info.frames;
    const WavLength length = CheckWavLength(path);
    if (length.known && length.held < length.promised) {
      const std::string what = path + ": the header promises " + std::to_string(length.promised) +
                               " frames but the file holds " + std::to_string(length.held) + " (a cut-off file?)";
      if (strict) throw Failure{what + "; refused with --strict"};
      std::fprintf(stderr, "warning: %s; rendering what is there\n", what.c_str());
      shortWarned = true;
    }
  }

  ~InputStream() {
    if (file) sf_close(file);
  }
  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // Reads up to `count` frames into the two channels (mono read into both);
  // fewer only at the end. Non-finite samples become silence and are counted.
  size_t Read(double* left, double* right, size_t count) {
    size_t got = 0;
    if (!file) {
      got = std::min(count, demo.Frames() - std::min(demo.Frames(), demoPos));
      std::copy_n(demo.left.begin() + static_cast<std::ptrdiff_t>(demoPos), got, left);
      std::copy_n(demo.right.begin() + static_cast<std::ptrdiff_t>(demoPos), got, right);
      demoPos += got;
    } else if (!ended) {
      interleaved.resize(count * static_cast<size_t>(channels));
      const sf_count_t n = sf_readf_double(file, interleaved.data(), static_cast<sf_count_t>(count));
      got = n > 0 ? static_cast<size_t>(n) : 0;
      for (size_t i = 0; i < got; ++i) {
        left[i] = interleaved[i * static_cast<size_t>(channels)];
        right[i] = interleaved[i * static_cast<size_t>(channels) + static_cast<size_t>(channels) - 1];
      }
      if (n < 0) throw Failure{"reading " + path + " failed: " + sf_strerror(file)};
    }
    for (size_t i = 0; i < got; ++i) {
      for (double* x : {&left[i], &right[i]}) {
        if (std::isfinite(*x)) continue;
        if (nonFinite++ == 0) firstNonFinite = framesRead + i;
        *x = 0.0;
      }
    }
    framesRead += got;
    if (got < count) ended = true;
    return got;
  }

  // After the last Read: a stream (a pipe) that ended before what its header promised.
  bool EndedShort() const {
    return file && !shortWarned && promised > 0 && promised < (std::numeric_limits<sf_count_t>::max() / 2) &&
           static_cast<sf_count_t>(framesRead) < promised;
  }

  std::string path;  // empty for the demo
  int rate = 44100;
  int channels = 2;
  sf_count_t promised = 0;
  size_t framesRead = 0;
  size_t nonFinite = 0;
  size_t firstNonFinite = 0;

 private:
  SNDFILE* file = nullptr;
  ovra::StereoAudio demo;
  size_t demoPos = 0;
  std::vector<double> interleaved;
  bool ended = false;
  bool shortWarned = false;
};

// The partial output being written, for an interrupted render: SIGINT or
// SIGTERM removes it, then ends the tool with the signal's own status. A
// signal handler may only make async-signal-safe calls, hence a plain
// buffer and unlink.
char partialOutput[PATH_MAX + 1];
volatile std::sig_atomic_t partialOutputSet = 0;

extern "C" void RemovePartialOutputAndStop(int sig) {
  if (partialOutputSet) unlink(partialOutput);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void WatchPartialOutput(const fs::path& path) {
  const std::string s = path.string();
  partialOutputSet = 0;
  if (s.size() > PATH_MAX) return;  // a path this long is refused by the file system anyway
  std::memcpy(partialOutput, s.c_str(), s.size() + 1);
  partialOutputSet = 1;
  std::signal(SIGINT, RemovePartialOutputAndStop);
  std::signal(SIGTERM, RemovePartialOutputAndStop);
}

void ForgetPartialOutput() { partialOutputSet = 0; }

// The output, written to a hidden file beside the target and renamed into
// place when complete, so a failed or interrupted render leaves nothing
// under the final name and no partial file.
class OutputStream {
 public:
  OutputStream(const std::string& path, int format, int rate) : target(path) {
    const fs::path dir = FolderOf(target);
    temp = dir / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    if (!sf_format_check(&info)) throw Failure{"the output format cannot hold " + std::to_string(rate) + " Hz audio"};
    WatchPartialOutput(temp);
    file = sf_open(temp.string().c_str(), SFM_WRITE, &info);
    if (!file) throw Failure{"cannot write " + path + ": " + sf_strerror(nullptr)};
    if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk carries a time stamp: without it the same render gives
    // the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  }

  ~OutputStream() {
    if (file) sf_close(file);
    std::error_code ec;
    if (!committed) fs::remove(temp, ec);
    ForgetPartialOutput();
  }
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  void Write(const double* interleaved, size_t frames) {
    if (!frames) return;
    if (sf_writef_double(file, interleaved, static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
      throw Failure{"writing " + target.string() + " failed: " + sf_strerror(file)};
    }
  }

  void Commit() {
    const int closed = sf_close(file);
    file = nullptr;
    if (closed != 0) throw Failure{"writing " + target.string() + " failed"};
    std::error_code ec;
    fs::rename(temp, target, ec);
    ForgetPartialOutput();
    if (ec) throw Failure{"cannot move the rendered file to " + target.string() + ": " + ec.message()};
    committed = true;
  }

 private:
  fs::path target;
  fs::path temp;
  SNDFILE* file = nullptr;
  bool committed = false;
};

// The whole input at once, for --editor, which loops it.
struct Audio {
  int rate = 44100;
  std::vector<double> left;
  std::vector<double> right;
  size_t Frames() const { return left.size(); }
};

Audio ReadWhole(InputStream& in) {
  Audio a;
  a.rate = in.rate;
  constexpr size_t kChunk = 65536;
  for (;;) {
    const size_t at = a.left.size();
    a.left.resize(at + kChunk);
    a.right.resize(at + kChunk);
    const size_t got = in.Read(a.left.data() + at, a.right.data() + at, kChunk);
    a.left.resize(at + got);
    a.right.resize(at + got);
    if (got < kChunk) return a;
  }
}

void ListPlugin(RenderPlugin& host) {
  std::printf("%s by %s: %d parameters, %d programs, latency %d samples\n", host.Name().c_str(), host.Vendor().c_str(),
              host.NumParameters(), host.NumPrograms(), host.LatencySamples());
  std::printf("\nParameters (index: name = display label):\n");
  for (int i = 0; i < host.NumParameters(); ++i) {
    std::printf("  %3d: %-32s = %s %s\n", i, host.ParameterName(i).c_str(), host.ParameterDisplay(i).c_str(),
                host.ParameterUnit(i).c_str());
  }
  std::printf("\nPrograms by category (number: name):\n");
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
    const ovra::render::ParameterDescription d = host.DescribeParameter(i);
    out += std::string(i ? "," : "") + "\n    {\"index\": " + std::to_string(i) + ", \"name\": " + JsonQuote(d.name) +
           ", \"unit\": " + JsonQuote(d.unit) + ", \"min\": " + JsonNumber(d.min) + ", \"max\": " + JsonNumber(d.max) +
           ", \"default\": " + JsonNumber(d.defaultValue) + ", \"step\": " + JsonNumber(d.step) +
           ", \"display\": " + JsonQuote(host.ParameterDisplay(i));
    if (!d.menuTexts.empty()) {
      out += ", \"menu\": [";
      for (size_t k = 0; k < d.menuTexts.size(); ++k) {
        out += std::string(k ? ", " : "") + "{\"value\": " + JsonNumber(d.min + static_cast<double>(k)) +
               ", \"text\": " + JsonQuote(d.menuTexts[k]) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  out += "\n  ],\n  \"programs\": [";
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

// A saved state: the program chunk, at most a few megabytes.
std::vector<uint8_t> ReadState(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) throw Failure{"cannot read state file " + path};
  if (size > (16u << 20)) throw Failure{path + " is too large for a saved state"};
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw Failure{"cannot read state file " + path};
  const size_t got = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (got != bytes.size()) throw Failure{"cannot read state file " + path};
  return bytes;
}

void LoadState(RenderPlugin& host, const std::string& path) {
  if (!host.LoadState(ReadState(path))) {
    throw Failure{path + ": the plug-in refused this state (damaged, or not one of its own)"};
  }
}

void SaveState(RenderPlugin& host, const std::string& path) {
  const std::vector<uint8_t> bytes = host.SaveState();
  if (bytes.empty()) throw Failure{"the plug-in gave no state to save"};
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw Failure{"cannot write state file " + path};
  const size_t put = std::fwrite(bytes.data(), 1, bytes.size(), file);
  const bool closed = std::fclose(file) == 0;
  if (put != bytes.size() || !closed) throw Failure{"writing state file " + path + " failed"};
}

void SelectPreset(RenderPlugin& host, const std::string& which) {
  int index = -1;
  for (int i = 0; i < host.NumPrograms() && index < 0; ++i) {
    if (host.ProgramName(i) == which) index = i;
  }
  if (index < 0) {
    char* end = nullptr;
    const long n = std::strtol(which.c_str(), &end, 10);
    if (end != which.c_str() && !*end && n >= 0 && n < host.NumPrograms()) index = static_cast<int>(n);
  }
  if (index < 0) throw Failure{"unknown preset: " + which + " (see --list)"};
  host.SelectProgram(index);
}

int FindParam(RenderPlugin& host, std::string name) {
  if (!name.empty() && name[0] == '#') {
    char* end = nullptr;
    const long n = std::strtol(name.c_str() + 1, &end, 10);
    if (end != name.c_str() + 1 && !*end && n >= 0 && n < host.NumParameters()) return static_cast<int>(n);
    throw Failure{"no parameter " + name};
  }
  std::string label;
  if (const size_t open = name.rfind(" ["); open != std::string::npos && name.back() == ']') {
    label = name.substr(open + 2, name.size() - open - 3);
    name.resize(open);
  }
  std::vector<int> matches;
  for (int i = 0; i < host.NumParameters(); ++i) {
    if (host.ParameterName(i) == name && (label.empty() || host.ParameterUnit(i) == label)) matches.push_back(i);
  }
  if (matches.empty())
    throw Failure{"unknown parameter: " + name + (label.empty() ? "" : " [" + label + "]") + " (see --list)"};
  if (matches.size() > 1) {
    std::string options;
    for (int i : matches) options += " \"" + name + " [" + host.ParameterUnit(i) + "]\"";
    throw Failure{"parameter name \"" + name + "\" is ambiguous; use one of" + options};
  }
  return matches[0];
}

void SetParam(RenderPlugin& host, const std::string& assignment, bool quiet) {
  const size_t eq = assignment.find('=');
  if (eq == std::string::npos || eq == 0) throw Failure{"--param needs \"Name=value\", got: " + assignment, 2};
  const std::string name = assignment.substr(0, eq);
  const std::string text = assignment.substr(eq + 1);
  const int idx = FindParam(host, name);
  // A number outside the range would be clamped without a word: refused,
  // as --automate refuses it. A display text is in range by construction.
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  const ovra::render::ParameterDescription d = host.DescribeParameter(idx);
  if (end != text.c_str() && !*end && std::isfinite(d.min) && std::isfinite(d.max)) {
    const double slack = 1e-9 * std::max(1.0, std::fabs(d.max - d.min));
    if (!(number >= d.min - slack && number <= d.max + slack)) {
      char range[96];
      std::snprintf(range, sizeof range, "%g ... %g", d.min, d.max);
      throw Failure{"--param " + name + "=" + text + ": " + text + " is outside the range of " + name + " (" + range + ")",
                    2};
    }
  }
  if (!host.SetFromText(idx, text)) throw Failure{"invalid value for " + name + ": " + text};
  if (!quiet) {
    std::fprintf(stderr, "%s = %s %s\n", host.ParameterName(idx).c_str(), host.ParameterDisplay(idx).c_str(),
                 host.ParameterUnit(idx).c_str());
  }
}

// --editor: the input loops through the plug-in at its real-time pace (the
// output is dropped) while the editor window is open.
void RunEditor(RenderPlugin& host, const Audio& audio, const Options& o) {
  ovra::render::RunEditorWindow(host, [&](const std::atomic<bool>& stop) {
    const size_t B = static_cast<size_t>(o.block);
    std::vector<float> in[2] = {std::vector<float>(B), std::vector<float>(B)};
    std::vector<float> out[2] = {std::vector<float>(B), std::vector<float>(B)};
    std::vector<double> inD[2] = {std::vector<double>(B), std::vector<double>(B)};
    std::vector<double> outD[2] = {std::vector<double>(B), std::vector<double>(B)};
    const size_t frames = std::max<size_t>(audio.Frames(), 1);
    const auto period = std::chrono::duration<double>(static_cast<double>(B) / audio.rate);
    auto next = std::chrono::steady_clock::now();
    for (size_t pos = 0; !stop; pos = (pos + B) % frames) {
      for (size_t i = 0; i < B; ++i) {
        const size_t f = (pos + i) % frames;
        inD[0][i] = f < audio.Frames() ? audio.left[f] : 0.0;
        inD[1][i] = f < audio.Frames() ? audio.right[f] : 0.0;
        in[0][i] = static_cast<float>(inD[0][i]);
        in[1][i] = static_cast<float>(inD[1][i]);
      }
      if (o.useDouble) {
        double* pin[2] = {inD[0].data(), inD[1].data()};
        double* pout[2] = {outD[0].data(), outD[1].data()};
        host.Process(pin, pout, static_cast<int>(B));
      } else {
        float* pin[2] = {in[0].data(), in[1].data()};
        float* pout[2] = {out[0].data(), out[1].data()};
        host.Process(pin, pout, static_cast<int>(B));
      }
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  });
}

// The index of the first parameter with exactly this name, or -1.
int ParamByName(RenderPlugin& host, const std::string& name) {
  for (int i = 0; i < host.NumParameters(); ++i) {
    if (host.ParameterName(i) == name) return i;
  }
  return -1;
}

double DisplayNumber(RenderPlugin& host, int index) {
  if (index < 0) return 0.0;
  return std::strtod(host.ParameterDisplay(index).c_str(), nullptr);
}

// A plug-in instance set up as the options say, for audio at `rate`, with the
// automation resolved against its parameters.
std::unique_ptr<RenderPlugin> SetUpPlugin(const Options& o, const std::string& pluginPath, int rate,
                                          const ovra::render::AutomationFile* automation,
                                          std::vector<ovra::render::AutomationTrack>& tracks, bool report) {
  std::unique_ptr<RenderPlugin> plugin = ovra::render::LoadRenderPlugin(o.format, pluginPath);
  RenderPlugin& host = *plugin;
  host.SetTempo(o.tempo);
  host.Prepare(rate, o.block);
  if (o.useDouble && !host.CanProcessDouble()) throw Failure{pluginPath + " cannot process in double precision"};
  if (o.preset) SelectPreset(host, *o.preset);
  if (!o.loadState.empty()) LoadState(host, o.loadState);
  for (const std::string& p : o.params) SetParam(host, p, o.quiet || !report);
  tracks.clear();
  if (automation) {
    ovra::render::ParameterLookup lookup;
    lookup.find = [&](const std::string& name) {
      try {
        return FindParam(host, name);
      } catch (const Failure& f) {
        throw std::runtime_error(f.message);
      }
    };
    lookup.range = [&](int index, double& min, double& max) {
      const ovra::render::ParameterDescription d = host.DescribeParameter(index);
      min = std::isfinite(d.min) ? d.min : 0.0;
      max = std::isfinite(d.max) ? d.max : 1.0;
    };
    lookup.fromText = [&](int index, const std::string& text, double& value) {
      const ovra::render::ParameterDescription d = host.DescribeParameter(index);
      const double saved = host.GetNormalized(index);
      const bool ok = host.SetFromText(index, text);
      const double x = host.GetNormalized(index);
      host.SetNormalized(index, saved);
      const double min = std::isfinite(d.min) ? d.min : 0.0, max = std::isfinite(d.max) ? d.max : 1.0;
      value = min + x * (max - min);
      return ok;
    };
    tracks = ovra::render::ResolveAutomation(*automation, o.tempo, lookup);
  }
  return plugin;
}

struct Job {
  std::string input;  // empty: the demo phrase
  std::string output;
  std::string plot;
};

struct Report {
  size_t inputFrames = 0;
  size_t tailFrames = 0;
  bool endedBySilence = false;
  bool fixedTail = false;
  int64_t reportedTail = 0;
  double peak = 0.0;
  size_t clipped = 0;
  double lufs = std::numeric_limits<double>::quiet_NaN();
  int rate = 44100;
  int channels = 2;
  size_t latency = 0;
};

float PeakDb(double peak) { return static_cast<float>(peak > 1e-6 ? 20.0 * std::log10(peak) : -120.0); }

// Where each sounding source stands, for the plot.
class SourceTracker {
 public:
  explicit SourceTracker(RenderPlugin& host) {
    for (int s = 0; s <= 8; ++s) {
      const std::string prefix = "Source " + (s == 0 ? std::string("*") : std::to_string(s)) + " ";
      Source src;
      src.azimuth = ParamByName(host, prefix + "Azimuth");
      if (src.azimuth < 0) continue;
      src.elevation = ParamByName(host, prefix + "Elevation");
      src.distance = ParamByName(host, prefix + "Distance");
      src.mute = ParamByName(host, prefix + "Mute");
      src.plot.label = s == 0 ? "*" : std::to_string(s);
      src.plot.delayMs = DisplayNumber(host, ParamByName(host, prefix + "Delay"));
      sources.push_back(src);
    }
  }

  void Record(RenderPlugin& host, double seconds) {
    for (Source& s : sources) {
      ovra::render::PlotSource::Position p;
      p.seconds = seconds;
      p.azimuth = DisplayNumber(host, s.azimuth);
      p.elevation = DisplayNumber(host, s.elevation);
      p.distance = DisplayNumber(host, s.distance);
      p.muted = s.mute >= 0 && host.ParameterDisplay(s.mute) == "on";
      s.plot.path.push_back(p);
    }
  }

  std::vector<ovra::render::PlotSource> Result() const {
    std::vector<ovra::render::PlotSource> out;
    for (const Source& s : sources) out.push_back(s.plot);
    return out;
  }

 private:
  struct Source {
    int azimuth = -1, elevation = -1, distance = -1, mute = -1;
    ovra::render::PlotSource plot;
  };
  std::vector<Source> sources;
};

Report RenderOne(const Options& o, const Job& job, const std::string& pluginPath,
                 const ovra::render::AutomationFile* automation, const ovra::render::HeadTrack* headTrack,
                 bool first) {
  std::unique_ptr<InputStream> in =
      job.input.empty() ? std::make_unique<InputStream>() : std::make_unique<InputStream>(job.input, o.strict);
  std::vector<ovra::render::AutomationTrack> tracks;
  std::unique_ptr<RenderPlugin> plugin = SetUpPlugin(o, pluginPath, in->rate, automation, tracks, first);
  RenderPlugin& host = *plugin;
  if (first && !o.saveState.empty()) SaveState(host, o.saveState);
  OutputStream out(job.output, OutputFormat(job.output), in->rate);

  const bool plotting = !job.plot.empty();
  ovra::render::PlotData plot;
  std::optional<SourceTracker> tracker;
  if (plotting) tracker.emplace(host);

  host.SetPlaying(true);
  host.Start();
  Report r;
  r.rate = in->rate;
  r.channels = in->channels;
  r.latency = static_cast<size_t>(host.LatencySamples());
  r.reportedTail = host.TailSamples();
  r.fixedTail = !o.tailAuto;
  const double rate = in->rate;
  const size_t fixedTail = static_cast<size_t>(std::llround(o.tail * rate));
  const size_t maxTail = static_cast<size_t>(std::llround(o.tailMax * rate));
  // The plug-in's own tail is the first guess: the render goes on at least that
  // long before silence may end it (the file still ends where the output fell
  // silent, when nothing rose again). Held frames stay below --tail-max.
  const size_t guess = r.reportedTail > 0 && r.reportedTail != RenderPlugin::kTailInfinite
                           ? std::min(static_cast<size_t>(r.reportedTail), maxTail)
                           : 0;
  const size_t silenceNeeded = static_cast<size_t>(std::llround(kSilenceSeconds * rate));
  ovra::render::TailGate gate(silenceNeeded, guess, maxTail, std::pow(10.0, kSilenceDbfs / 20.0));
  const size_t window = std::max<size_t>(1, static_cast<size_t>(std::llround(plot.windowSeconds * rate)));
  const size_t positionEvery = static_cast<size_t>(std::llround(0.05 * rate));
  ovra::render::LoudnessMeter loudness(in->rate);

  const size_t B = static_cast<size_t>(tracks.empty() ? o.block : std::min(o.block, kAutomationFrames));
  std::vector<double> inD[2] = {std::vector<double>(B), std::vector<double>(B)};
  std::vector<double> outD[2] = {std::vector<double>(B), std::vector<double>(B)};
  std::vector<float> inF[2] = {std::vector<float>(B), std::vector<float>(B)};
  std::vector<float> outF[2] = {std::vector<float>(B), std::vector<float>(B)};
  std::vector<double> interleaved(2 * B);
  std::vector<double> lastSet(tracks.size(), -1.0);

  // Output frames go through a block buffer to the file, the meters and the plot.
  size_t n = 0;
  size_t outFrames = 0;
  std::vector<double> held;  // silent frames of the tail not yet written
  held.reserve(2 * silenceNeeded);
  auto flush = [&] {
    out.Write(interleaved.data(), n);
    loudness.Add(interleaved.data(), n);
    n = 0;
  };
  auto emit = [&](double left, double right) {
    interleaved[2 * n] = left;
    interleaved[2 * n + 1] = right;
    if (++n == B) flush();
    const double level = std::max(std::fabs(left), std::fabs(right));
    r.peak = std::max(r.peak, level);
    if (level > 1.0) r.clipped += (std::fabs(left) > 1.0) + (std::fabs(right) > 1.0);
    if (plotting) {
      const size_t w = outFrames / window;
      if (plot.left.size() <= w) {
        plot.left.resize(w + 1, 0.0f);
        plot.right.resize(w + 1, 0.0f);
      }
      plot.left[w] = std::max(plot.left[w], static_cast<float>(std::fabs(left)));
      plot.right[w] = std::max(plot.right[w], static_cast<float>(std::fabs(right)));
    }
    ++outFrames;
  };

  const sf_count_t promised = in->promised;
  const bool showProgress = !o.quiet && promised > static_cast<sf_count_t>(20 * rate) &&
                            promised < std::numeric_limits<sf_count_t>::max() / 2;
  int lastPercent = -10;
  bool inputEnded = false;
  bool done = false;
  for (size_t pos = 0; !done; pos += B) {
    size_t got = 0;
    if (!inputEnded) {
      got = in->Read(inD[0].data(), inD[1].data(), B);
      if (got < B) {
        inputEnded = true;
        r.inputFrames = in->framesRead;
      }
    }
    std::fill(inD[0].begin() + static_cast<std::ptrdiff_t>(got), inD[0].end(), 0.0);
    std::fill(inD[1].begin() + static_cast<std::ptrdiff_t>(got), inD[1].end(), 0.0);
    if (plotting) {
      for (size_t i = 0; i < got; ++i) {
        const size_t w = (pos + i) / window;
        if (plot.input.size() <= w) plot.input.resize(w + 1, 0.0f);
        plot.input[w] =
            std::max(plot.input[w], static_cast<float>(std::max(std::fabs(inD[0][i]), std::fabs(inD[1][i]))));
      }
    }
    // Automation at this block's first frame: a change reaches the plug-in
    // only when the value moved.
    const double seconds = static_cast<double>(pos) / rate;
    for (size_t t = 0; t < tracks.size(); ++t) {
      const double x = tracks[t].NormalizedAt(seconds);
      if (x != lastSet[t]) {
        host.SetNormalized(tracks[t].parameter, x);
        lastSet[t] = x;
      }
    }
    if (headTrack) {
      const ovra::render::HeadPoseAt pose = headTrack->At(seconds);
      if (!host.SetHeadPose(static_cast<float>(pose.yaw), static_cast<float>(pose.pitch),
                            static_cast<float>(pose.roll))) {
        throw Failure{"the plug-in takes no head poses (--head-track)", 1};
      }
    }
    if (tracker && (pos == 0 || (!tracks.empty() && pos / positionEvery != (pos - B) / positionEvery))) {
      tracker->Record(host, seconds);
    }
    if (o.useDouble) {
      double* pin[2] = {inD[0].data(), inD[1].data()};
      double* pout[2] = {outD[0].data(), outD[1].data()};
      host.Process(pin, pout, static_cast<int>(B));
    } else {
      for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i < B; ++i) inF[k][i] = static_cast<float>(inD[k][i]);
      }
      float* pin[2] = {inF[0].data(), inF[1].data()};
      float* pout[2] = {outF[0].data(), outF[1].data()};
      host.Process(pin, pout, static_cast<int>(B));
      for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i < B; ++i) outD[k][i] = outF[k][i];
      }
    }
    // The output without the latency, up to the end of the tail.
    for (size_t i = 0; i < B && !done; ++i) {
      const size_t f = pos + i;
      if (f < r.latency) continue;
      const double left = outD[0][i], right = outD[1][i];
      const size_t at = f - r.latency;
      if (inputEnded && at >= r.inputFrames) {
        if (r.fixedTail) {
          if (at - r.inputFrames >= fixedTail) {
            done = true;
            break;
          }
        } else {
          const ovra::render::TailGate::Verdict v = gate.Next(left, right);
          if (v == ovra::render::TailGate::Verdict::EndBySilence) {
            done = true;
            r.endedBySilence = true;
            held.clear();
            break;
          }
          if (v == ovra::render::TailGate::Verdict::EndByCap) {
            done = true;
            break;
          }
          if (v == ovra::render::TailGate::Verdict::Hold) {
            held.push_back(left);
            held.push_back(right);
            continue;
          }
        }
      }
      for (size_t k = 0; k < held.size(); k += 2) emit(held[k], held[k + 1]);
      held.clear();
      emit(left, right);
    }
    if (done) {
      for (size_t k = 0; k < held.size(); k += 2) emit(held[k], held[k + 1]);
      held.clear();
    }
    flush();
    if (showProgress && !inputEnded) {
      const int percent = static_cast<int>(100.0 * static_cast<double>(in->framesRead) / static_cast<double>(promised));
      if (percent >= lastPercent + 10) {
        std::fprintf(stderr, "\rrendering: %3d%%", percent);
        lastPercent = percent - percent % 10;
      }
    }
  }
  if (showProgress) std::fputc('\n', stderr);
  host.Stop();
  r.tailFrames = outFrames - r.inputFrames;
  r.lufs = loudness.IntegratedLufs();

  if (in->EndedShort()) {
    const std::string what = job.input + ": the stream ended after " + std::to_string(in->framesRead) +
                             " frames; its header promised " + std::to_string(promised);
    if (o.strict) throw Failure{what + "; refused with --strict"};
    std::fprintf(stderr, "warning: %s\n", what.c_str());
  }
  if (in->nonFinite > 0) {
    std::fprintf(stderr,
                 "warning: %s: %zu non-finite samples (NaN or infinity), the first at frame %zu (%.3f s); "
                 "rendered as silence\n",
                 job.input.c_str(), in->nonFinite, in->firstNonFinite, static_cast<double>(in->firstNonFinite) / rate);
  }
  out.Commit();

  if (plotting) {
    for (std::vector<float>* series : {&plot.input, &plot.left, &plot.right}) {
      series->resize(plot.left.size(), 0.0f);
      for (float& v : *series) v = PeakDb(v);
    }
    plot.inputSeconds = static_cast<double>(r.inputFrames) / rate;
    plot.sources = tracker->Result();
    plot.title = fs::path(job.output).filename().string() + " (" +
                 (job.input.empty() ? std::string("demo phrase") : fs::path(job.input).filename().string()) + ")";
    // Echo arrivals: each sounding source's delay after the first sound of the input.
    size_t onset = 0;
    while (onset < plot.input.size() && plot.input[onset] < -60.0f) ++onset;
    if (onset < plot.input.size()) {
      for (const ovra::render::PlotSource& s : plot.sources) {
        if (s.path.empty() || s.path.front().muted) continue;
        plot.arrivals.push_back(static_cast<double>(onset) * plot.windowSeconds + s.delayMs / 1000.0);
        char label[48];
        std::snprintf(label, sizeof label, "%s%s: %.0f ms", s.label == "*" ? "direct" : "source ",
                      s.label == "*" ? "" : s.label.c_str(), s.delayMs);
        plot.arrivalLabels.push_back(label);
      }
    }
    const auto start = std::chrono::steady_clock::now();
    try {
      ovra::render::WritePlot(plot, job.plot);
    } catch (const std::exception& e) {
      throw Failure{std::string("rendered ") + job.output + ", but the plot failed: " + e.what()};
    }
    if (!o.quiet) {
      std::fprintf(stderr, "wrote %s (plot, %.2f s)\n", job.plot.c_str(),
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  return r;
}

void PrintReport(const Options& o, const Job& job, const Report& r) {
  if (o.quiet) return;
  const double rate = r.rate;
  std::fprintf(stderr, "wrote %s: %.2f s + %.2f s tail, %d Hz, stereo (%s input, latency %zu samples compensated)\n",
               job.output.c_str(), static_cast<double>(r.inputFrames) / rate, static_cast<double>(r.tailFrames) / rate,
               r.rate, job.input.empty() ? "demo" : (r.channels == 1 ? "mono" : "stereo"), r.latency);
  std::string reported = "not reported";
  if (r.reportedTail == RenderPlugin::kTailInfinite) reported = "rings indefinitely";
  else if (r.reportedTail > 0)
    reported = std::to_string(static_cast<double>(r.reportedTail) / rate).substr(0, 6) + " s";
  if (r.fixedTail) {
    std::fprintf(stderr, "  tail: fixed by --tail\n");
  } else if (r.endedBySilence) {
    std::fprintf(
        stderr,
        "  tail: ended by silence: the output stayed below %.0f dBFS for %.1f s from there (plug-in's tail %s)\n",
        kSilenceDbfs, kSilenceSeconds, reported.c_str());
  } else {
    std::fprintf(stderr, "  tail: ended by the cap (--tail-max %g s; plug-in's tail %s)\n", o.tailMax,
                 reported.c_str());
  }
  char lufs[48] = "not measured in this build";
  if (std::isfinite(r.lufs)) std::snprintf(lufs, sizeof lufs, "%.1f LUFS", r.lufs);
  else if (!std::isnan(r.lufs)) std::snprintf(lufs, sizeof lufs, "-inf LUFS (silent)");
  char peak[32];
  if (r.peak > 0) std::snprintf(peak, sizeof peak, "%.2f dBFS", 20.0 * std::log10(r.peak));
  else std::snprintf(peak, sizeof peak, "-inf dBFS");
  std::fprintf(stderr, "  peak %s, integrated loudness %s, %s\n", peak, lufs,
               r.clipped ? ("clipped: " + std::to_string(r.clipped) + " samples above 0 dBFS").c_str() : "no clipping");
}

// --out or --plot for one input: `pattern` as given, in a folder, or with {name}.
std::string NameFor(const std::string& pattern, const std::string& input, const std::string& ext, size_t count,
                    const char* option) {
  const std::string stem = input.empty() ? "ovra-demo" : fs::path(input).stem().string();
  const std::string base = input.empty() ? stem : stem + "-ovra";
  if (pattern.empty()) return base + ext;
  if (const size_t at = pattern.find("{name}"); at != std::string::npos) {
    return pattern.substr(0, at) + stem + pattern.substr(at + 6);
  }
  std::error_code ec;
  if (fs::is_directory(pattern, ec)) return (fs::path(pattern) / (base + ext)).string();
  if (count > 1) {
    throw Failure{std::string("with several inputs, ") + option + " must be an existing folder or contain {name}", 2};
  }
  return pattern;
}

// The inputs: files as given, folders by their audio files in name order.
std::vector<std::string> ExpandInputs(const std::vector<std::string>& given) {
  std::vector<std::string> files;
  for (const std::string& g : given) {
    std::error_code ec;
    if (!fs::is_directory(g, ec)) {
      files.push_back(g);
      continue;
    }
    std::vector<std::string> inFolder;
    for (const auto& entry : fs::directory_iterator(g, ec)) {
      if (entry.is_regular_file(ec) && IsAudioFileName(entry.path()) && entry.path().filename().string()[0] != '.') {
        inFolder.push_back(entry.path().string());
      }
    }
    if (ec) throw Failure{"cannot read the folder " + g + ": " + ec.message()};
    if (inFolder.empty()) throw Failure{"the folder " + g + " holds no audio files (.wav, .flac, .aif, .aiff)"};
    std::sort(inFolder.begin(), inFolder.end());
    files.insert(files.end(), inFolder.begin(), inFolder.end());
  }
  return files;
}

int Run(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  const std::string pluginPath = o.plugin.empty() ? DefaultPluginPath(o.format) : o.plugin;

  if (o.list) {
    std::unique_ptr<RenderPlugin> host = ovra::render::LoadRenderPlugin(o.format, pluginPath);
    host->Prepare(44100, o.block);
    if (o.json) ListPluginJson(*host);
    else ListPlugin(*host);
    return 0;
  }
  if (!o.snapshot.empty() || o.editor) {
    std::unique_ptr<InputStream> in;
    if (o.editor)
      in = o.inputs.empty() ? std::make_unique<InputStream>()
                            : std::make_unique<InputStream>(o.inputs.front(), o.strict);
    const Audio audio = in ? ReadWhole(*in) : Audio{};
    std::vector<ovra::render::AutomationTrack> none;
    if (o.editor && o.scale) ovra::render::SetPluginEditorScale(o.scale);
    std::unique_ptr<RenderPlugin> plugin = SetUpPlugin(o, pluginPath, audio.rate, nullptr, none, true);
    RenderPlugin& host = *plugin;
    if (!o.saveState.empty()) SaveState(host, o.saveState);
    if (!o.snapshot.empty()) {
      std::vector<float> values(static_cast<size_t>(host.NumParameters()));
      for (int i = 0; i < host.NumParameters(); ++i) values[size_t(i)] = static_cast<float>(host.GetNormalized(i));
      // With --head-track, the editor shows the track's first pose.
      std::optional<ovra::render::HeadTrack> track;
      float pose[3] = {0.0f, 0.0f, 0.0f};
      if (!o.headTrack.empty()) {
        try {
          track = ovra::render::ReadHeadTrackFile(o.headTrack);
        } catch (const ovra::render::HeadTrackError& e) {
          throw Failure{e.what(), 2};
        }
        const ovra::render::HeadPoseAt first = track->At(0.0);
        pose[0] = static_cast<float>(first.yaw);
        pose[1] = static_cast<float>(first.pitch);
        pose[2] = static_cast<float>(first.roll);
      }
      ovra::render::WriteEditorSnapshot(values, o.snapshot, o.scale ? o.scale : 100, track ? pose : nullptr, o.hoverX,
                                        o.hoverY);
      if (!o.quiet) std::fprintf(stderr, "wrote %s\n", o.snapshot.c_str());
      return 0;
    }
    host.SetPlaying(true);
    host.Start();
    RunEditor(host, audio, o);
    host.Stop();
    return 0;
  }

  // Everything about the files, the settings and the automation is checked
  // before the first block is rendered.
  std::optional<ovra::render::AutomationFile> automation;
  if (!o.automate.empty()) {
    try {
      automation = ovra::render::ReadAutomationFile(o.automate);
    } catch (const ovra::render::AutomationError& e) {
      throw Failure{e.what(), 2};
    }
  }
  std::optional<ovra::render::HeadTrack> headTrack;
  if (!o.headTrack.empty()) {
    try {
      headTrack = ovra::render::ReadHeadTrackFile(o.headTrack);
    } catch (const ovra::render::HeadTrackError& e) {
      throw Failure{e.what(), 2};
    }
  }
  const std::vector<std::string> inputs = o.inputs.empty() ? std::vector<std::string>{""} : ExpandInputs(o.inputs);
  std::vector<Job> jobs;
  for (const std::string& input : inputs) {
    Job job;
    job.input = input;
    job.output = NameFor(o.output, input, ".wav", inputs.size(), "--out");
    if (!o.plot.empty()) job.plot = NameFor(o.plot, input, ".png", inputs.size(), "--plot");
    OutputFormat(job.output);
    for (const std::string& other : inputs) {
      if (!other.empty() && SameFile(other, job.output)) {
        throw Failure{"the output " + job.output + " is the input " + other + "; choose another --out", 2};
      }
    }
    for (const Job& earlier : jobs) {
      if (SameFile(earlier.output, job.output)) {
        throw Failure{"two inputs would be written to the same output " + job.output + " (use {name} in --out)", 2};
      }
    }
    CheckWritableFolder(FolderOf(job.output), job.output);
    if (!job.plot.empty()) CheckWritableFolder(FolderOf(job.plot), job.plot);
    jobs.push_back(job);
  }
  if (!o.saveState.empty()) CheckWritableFolder(FolderOf(o.saveState), o.saveState);
  {
    std::vector<ovra::render::AutomationTrack> tracks;
    try {
      SetUpPlugin(o, pluginPath, 44100, automation ? &*automation : nullptr, tracks, false);
    } catch (const ovra::render::AutomationError& e) {
      throw Failure{e.what(), 2};
    }
  }

  if (jobs.size() == 1) {
    const Report r = RenderOne(o, jobs[0], pluginPath, automation ? &*automation : nullptr, headTrack ? &*headTrack : nullptr, true);
    PrintReport(o, jobs[0], r);
    return 0;
  }
  std::vector<std::string> failed;
  for (size_t j = 0; j < jobs.size(); ++j) {
    if (!o.quiet)
      std::fprintf(stderr, "[%zu/%zu] %s -> %s\n", j + 1, jobs.size(), jobs[j].input.c_str(), jobs[j].output.c_str());
    try {
      const Report r = RenderOne(o, jobs[j], pluginPath, automation ? &*automation : nullptr,
                                 headTrack ? &*headTrack : nullptr, j == 0);
      PrintReport(o, jobs[j], r);
    } catch (const Failure& f) {
      std::fprintf(stderr, "ovra-render: %s: skipped: %s\n", jobs[j].input.c_str(), f.message.c_str());
      failed.push_back(jobs[j].input);
    }
  }
  std::string list;
  for (const std::string& f : failed) list += (list.empty() ? "" : ", ") + f;
  std::fprintf(stderr, "rendered %zu of %zu files%s%s\n", jobs.size() - failed.size(), jobs.size(),
               failed.empty() ? "" : "; failed: ", list.c_str());
  return failed.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const Failure& f) {
    std::fprintf(stderr, "ovra-render: %s\n", f.message.c_str());
    return f.exitCode;
  } catch (const ovra::render::RenderPluginError& e) {
    std::fprintf(stderr, "ovra-render: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovra-render: %s\n", e.what());
    return 1;
  }
}
