// ovra-render: renders an audio file (or a built-in demo phrase) offline
// through a VST 2.4 plug-in module, loading it the way a DAW does.

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DemoPhrase.h"
#include "Editor.h"
#include "RenderPlugin.h"
#include "plugin/Presets.h"

namespace {

namespace fs = std::filesystem;
using ovra::render::RenderPlugin;

struct Options {
  std::string input;
  std::string output;
  std::string plugin;
  int block = 512;
  bool useDouble = false;
  double tempo = 120.0;
  double tail = 3.0;
  std::optional<std::string> preset;
  std::vector<std::string> params;
  std::string loadState;
  std::string saveState;
  bool list = false;
  bool quiet = false;
  bool editor = false;
  std::string snapshot;
};

// A usage or input error: message for the user, non-zero exit.
struct Failure {
  std::string message;
  int exitCode = 1;
};

constexpr const char* kUsage = R"(usage: ovra-render [options]

Renders audio through a VST 2.4 plug-in (Ovra.so by default), the way a DAW
would: the plug-in's reported latency is compensated, so the output lines up
with the input, and a tail lets the echoes ring out.

  --in FILE          input audio (WAV, FLAC or AIFF; mono or stereo). Without
                     it a built-in demo phrase (drum hits and plucked notes,
                     44100 Hz stereo) is rendered.
  --out FILE         output file, .wav (32-bit float) or .flac (24-bit).
                     Default: ovra-demo.wav, or <input>-ovra.wav.
  --plugin FILE      the VST 2.4 module to load (default: Ovra.so of this build)
  --block N          host block size in frames (default 512)
  --double           process in double precision (processDoubleReplacing)
  --tempo BPM        host tempo reported to the plug-in (default 120; 0 = none)
  --tail SECONDS     silence rendered after the input (default 3)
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
  --list             print the parameters (with display texts) and the
                     programs by category
  --editor           open the plug-in's editor in a window (needs an X
                     display) while the input plays through the plug-in in
                     real time, looping; closing the window ends the run and
                     nothing is written
  --snapshot FILE    draw this build's editor off-screen, with the program and
                     parameters above applied, into a PNG file; nothing else
                     is done
  --quiet            no progress output
  --help             this text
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
    if (a == "--in") o.input = value(i);
    else if (a == "--out") o.output = value(i);
    else if (a == "--plugin") o.plugin = value(i);
    else if (a == "--block") {
      const double b = number(value(i), "block size");
      if (b < 1 || b > 65536 || b != std::floor(b)) throw Failure{"block size must be a whole number 1 ... 65536", 2};
      o.block = static_cast<int>(b);
    } else if (a == "--double") o.useDouble = true;
    else if (a == "--tempo") {
      o.tempo = number(value(i), "tempo");
      if (o.tempo < 0 || o.tempo > 999) throw Failure{"tempo must be 0 ... 999 BPM", 2};
    } else if (a == "--tail") {
      o.tail = number(value(i), "tail");
      if (o.tail < 0 || o.tail > 600) throw Failure{"tail must be 0 ... 600 seconds", 2};
    } else if (a == "--preset") o.preset = value(i);
    else if (a == "--param") o.params.push_back(value(i));
    else if (a == "--load-state") o.loadState = value(i);
    else if (a == "--save-state") o.saveState = value(i);
    else if (a == "--list") o.list = true;
    else if (a == "--editor") o.editor = true;
    else if (a == "--snapshot") o.snapshot = value(i);
    else if (a == "--quiet") o.quiet = true;
    else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else {
      throw Failure{"unknown option " + a + " (see --help)", 2};
    }
  }
  if (o.output.empty()) {
    o.output = o.input.empty() ? "ovra-demo.wav" : fs::path(o.input).stem().string() + "-ovra.wav";
  }
  return o;
}

// The module of this build: build/tools/render/ovra-render -> build/src/plugin/Ovra.so.
std::string DefaultPluginPath() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path candidate = exe.parent_path() / ".." / ".." / "src" / "plugin" / "Ovra.so";
    if (fs::exists(candidate, ec)) return fs::weakly_canonical(candidate, ec).string();
    const fs::path beside = exe.parent_path() / "Ovra.so";
    if (fs::exists(beside, ec)) return beside.string();
  }
  return "Ovra.so";
}

// Audio held as two de-interleaved channels.
struct Audio {
  int rate = 44100;
  int channels = 2;  // of the source file: 1 or 2
  std::vector<double> left;
  std::vector<double> right;
  size_t Frames() const { return left.size(); }
};

Audio ReadAudio(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) {
    if (!fs::exists(path)) throw Failure{"input file not found: " + path};
    throw Failure{"cannot read " + path + ": " + sf_strerror(nullptr)};
  }
  const int major = info.format & SF_FORMAT_TYPEMASK;
  if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_FLAC && major != SF_FORMAT_AIFF &&
      major != SF_FORMAT_RF64) {
    sf_close(file);
    throw Failure{path + ": unsupported format (use WAV, FLAC or AIFF)"};
  }
  if (info.channels < 1 || info.channels > 2) {
    sf_close(file);
    throw Failure{path + ": " + std::to_string(info.channels) + " channels; only mono and stereo are supported"};
  }
  Audio audio;
  audio.rate = info.samplerate;
  audio.channels = info.channels;
  std::vector<double> interleaved(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_double(file, interleaved.data(), info.frames);
  sf_close(file);
  if (got < 0) throw Failure{"cannot read samples of " + path};
  audio.left.resize(static_cast<size_t>(got));
  audio.right.resize(static_cast<size_t>(got));
  for (sf_count_t i = 0; i < got; ++i) {
    audio.left[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * info.channels)];
    audio.right[static_cast<size_t>(i)] = interleaved[static_cast<size_t>(i * info.channels + info.channels - 1)];
  }
  return audio;
}

// The built-in demo phrase (DemoPhrase.h), 44100 Hz stereo.
Audio Demo() {
  ovra::StereoAudio phrase = ovra::DemoPhrase();
  Audio a;
  a.rate = phrase.rate;
  a.left = std::move(phrase.left);
  a.right = std::move(phrase.right);
  return a;
}

int OutputFormat(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".wav") return SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  if (ext == ".flac") return SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
  throw Failure{"unsupported output format " + (ext.empty() ? std::string("(no extension)") : ext) +
                    " (use .wav or .flac)",
                2};
}

// Writes to a temporary file beside the target and renames it into place, so
// a failed render leaves nothing half-written.
void WriteAudio(const std::string& path, int format, int rate, const std::vector<double>& interleaved) {
  const fs::path target(path);
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) throw Failure{"output directory does not exist: " + dir.string()};
  const fs::path temp = dir / ("." + target.filename().string() + ".partial-" + std::to_string(getpid()));
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  if (!sf_format_check(&info)) throw Failure{"the output format cannot hold " + std::to_string(rate) + " Hz audio"};
  SNDFILE* file = sf_open(temp.c_str(), SFM_WRITE, &info);
  if (!file) throw Failure{"cannot write " + path + ": " + sf_strerror(nullptr)};
  if ((format & SF_FORMAT_SUBMASK) != SF_FORMAT_FLOAT) sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The PEAK chunk carries a time stamp: without it the same render gives
  // the same bytes.
  sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / 2);
  const sf_count_t written = sf_writef_double(file, interleaved.data(), frames);
  const int closed = sf_close(file);
  if (written != frames || closed != 0) {
    fs::remove(temp, ec);
    throw Failure{"writing " + path + " failed"};
  }
  fs::rename(temp, target, ec);
  if (ec) {
    fs::remove(temp, ec);
    throw Failure{"cannot move the rendered file to " + path};
  }
}

void ListPlugin(RenderPlugin& host) {
  std::printf("%s by %s: %d parameters, %d programs, latency %d samples\n", host.Name().c_str(),
              host.Vendor().c_str(), host.NumParameters(), host.NumPrograms(), host.LatencySamples());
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
  if (matches.empty()) throw Failure{"unknown parameter: " + name + (label.empty() ? "" : " [" + label + "]") + " (see --list)"};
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

int Run(int argc, char** argv) {
  const Options o = ParseArgs(argc, argv);
  const std::string pluginPath = o.plugin.empty() ? DefaultPluginPath() : o.plugin;

  // Check everything about the files before the long part.
  const bool writesAudio = !o.list && !o.editor && o.snapshot.empty();
  const int format = writesAudio ? OutputFormat(o.output) : 0;
  Audio audio = o.list || !o.snapshot.empty() ? Audio{} : (o.input.empty() ? Demo() : ReadAudio(o.input));

  const std::unique_ptr<RenderPlugin> loaded = ovra::render::LoadRenderPlugin("vst2", pluginPath);
  RenderPlugin& host = *loaded;
  host.SetTempo(o.tempo);
  host.Prepare(audio.rate, o.block);
  if (o.list) {
    ListPlugin(host);
    return 0;
  }
  if (o.useDouble && !host.CanProcessDouble()) throw Failure{pluginPath + " cannot process in double precision"};
  if (o.preset) SelectPreset(host, *o.preset);
  if (!o.loadState.empty()) LoadState(host, o.loadState);
  for (const std::string& p : o.params) SetParam(host, p, o.quiet);
  if (!o.saveState.empty()) SaveState(host, o.saveState);
  if (!o.snapshot.empty()) {
    std::vector<float> values(static_cast<size_t>(host.NumParameters()));
    for (int i = 0; i < host.NumParameters(); ++i) values[size_t(i)] = static_cast<float>(host.GetNormalized(i));
    ovra::render::WriteEditorSnapshot(values, o.snapshot);
    if (!o.quiet) std::fprintf(stderr, "wrote %s\n", o.snapshot.c_str());
    return 0;
  }
  host.SetPlaying(true);
  host.Start();
  if (o.editor) {
    RunEditor(host, audio, o);
    host.Stop();
    return 0;
  }

  // Render input + tail + the plug-in's latency, then drop the latency from the
  // front so the output lines up with the input, as a DAW's compensation does.
  const size_t latency = static_cast<size_t>(host.LatencySamples());
  const size_t inputFrames = audio.Frames();
  const size_t keepFrames = inputFrames + static_cast<size_t>(std::llround(o.tail * audio.rate));
  const size_t totalFrames = keepFrames + latency;
  std::vector<double> result(keepFrames * 2, 0.0);

  const size_t B = static_cast<size_t>(o.block);
  std::vector<double> inD[2] = {std::vector<double>(B), std::vector<double>(B)};
  std::vector<double> outD[2] = {std::vector<double>(B), std::vector<double>(B)};
  std::vector<float> inF[2] = {std::vector<float>(B), std::vector<float>(B)};
  std::vector<float> outF[2] = {std::vector<float>(B), std::vector<float>(B)};
  const bool showProgress = !o.quiet && totalFrames > static_cast<size_t>(20 * audio.rate);
  int lastPercent = -10;
  for (size_t pos = 0; pos < totalFrames; pos += B) {
    const size_t n = std::min(B, totalFrames - pos);
    for (size_t i = 0; i < n; ++i) {
      const size_t f = pos + i;
      inD[0][i] = f < inputFrames ? audio.left[f] : 0.0;
      inD[1][i] = f < inputFrames ? audio.right[f] : 0.0;
    }
    if (o.useDouble) {
      double* in[2] = {inD[0].data(), inD[1].data()};
      double* out[2] = {outD[0].data(), outD[1].data()};
      host.Process(in, out, static_cast<int>(n));
    } else {
      for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i < n; ++i) inF[k][i] = static_cast<float>(inD[k][i]);
      }
      float* in[2] = {inF[0].data(), inF[1].data()};
      float* out[2] = {outF[0].data(), outF[1].data()};
      host.Process(in, out, static_cast<int>(n));
      for (int k = 0; k < 2; ++k) {
        for (size_t i = 0; i < n; ++i) outD[k][i] = outF[k][i];
      }
    }
    for (size_t i = 0; i < n; ++i) {
      const size_t f = pos + i;
      if (f < latency) continue;
      result[(f - latency) * 2] = outD[0][i];
      result[(f - latency) * 2 + 1] = outD[1][i];
    }
    if (showProgress) {
      const int percent = static_cast<int>(100.0 * static_cast<double>(pos + n) / static_cast<double>(totalFrames));
      if (percent >= lastPercent + 10) {
        std::fprintf(stderr, "\rrendering: %3d%%", percent);
        lastPercent = percent - percent % 10;
      }
    }
  }
  if (showProgress) std::fputc('\n', stderr);
  host.Stop();

  WriteAudio(o.output, format, audio.rate, result);
  if (!o.quiet) {
    std::fprintf(stderr, "wrote %s: %.2f s, %d Hz, stereo (%s input, latency %zu samples compensated)\n",
                 o.output.c_str(), static_cast<double>(keepFrames) / audio.rate, audio.rate,
                 o.input.empty() ? "demo" : (audio.channels == 1 ? "mono" : "stereo"), latency);
  }
  return 0;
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
