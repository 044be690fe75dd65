// ovra-render's editor modes: --snapshot and --editor.

#include "EditorRun.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "AudioFiles.h"
#include "Automation.h"
#include "Editor.h"
#include "Failure.h"
#include "HeadTrack.h"
#include "PluginSetup.h"
#include "RenderPlugin.h"

namespace ovra::render {

namespace {

// --editor: the input loops through the plug-in at its real-time pace (the
// output is dropped) while the editor window is open.
void RunEditor(RenderPlugin& host, const Audio& audio, const Options& o) {
  // This callback runs on the editor window's audio thread until `stop` is set.
  RunEditorWindow(host, [&](const std::atomic<bool>& stop) {
    const size_t B = static_cast<size_t>(o.block);
    std::vector<float> in[2] = {std::vector<float>(B), std::vector<float>(B)};
    std::vector<float> out[2] = {std::vector<float>(B), std::vector<float>(B)};
    std::vector<double> inD[2] = {std::vector<double>(B), std::vector<double>(B)};
    std::vector<double> outD[2] = {std::vector<double>(B), std::vector<double>(B)};
    // With at least one frame, the modulo never divides by zero; empty input feeds silence.
    const size_t frames = std::max<size_t>(audio.Frames(), 1);
    // One block's duration: 512 frames at 44100 Hz is about 11.6 ms.
    const auto period = std::chrono::duration<double>(static_cast<double>(B) / audio.rate);
    auto next = std::chrono::steady_clock::now();
    for (size_t pos = 0; !stop; pos = (pos + B) % frames) {
      for (size_t i = 0; i < B; ++i) {
        const size_t f = (pos + i) % frames;
        inD[0][i] = f < audio.Frames() ? audio.left[f] : 0.0;
        inD[1][i] = f < audio.Frames() ? audio.right[f] : 0.0;
        // Both float and double copies are filled, so either precision gets the same samples.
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
      // `next` advances by a fixed step from the start rather than from now, so the average pace
      // holds despite processing time. A late block finds `next` already past and does not sleep.
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  });
}

}  // namespace

int RunEditorOrSnapshot(const Options& o, const std::string& pluginPath) {
  std::unique_ptr<InputStream> in;
  // Only --editor reads input; with no input files, a default InputStream is used.
  if (o.editor)
    in = o.inputs.empty() ? std::make_unique<InputStream>() : std::make_unique<InputStream>(o.inputs.front(), o.strict);
  const Audio audio = in ? ReadWhole(*in) : Audio{};
  std::vector<AutomationTrack> none;
  // The scale is set in the environment before SetUpPlugin loads the plug-in, which reads it when
  // it opens its editor.
  if (o.editor && o.scale) SetPluginEditorScale(o.scale);
  // These modes run without automation tracks.
  std::unique_ptr<RenderPlugin> plugin = SetUpPlugin(o, pluginPath, audio.rate, nullptr, none, true);
  RenderPlugin& host = *plugin;
  if (!o.saveState.empty()) SaveState(host, o.saveState);
  if (!o.snapshot.empty()) {
    // The host's current normalised values are handed to the in-process editor, so the snapshot
    // shows the same settings.
    std::vector<float> values(static_cast<size_t>(host.NumParameters()));
    for (int i = 0; i < host.NumParameters(); ++i) values[size_t(i)] = static_cast<float>(host.GetNormalized(i));
    // With --head-track, the editor shows the track's first pose.
    std::optional<HeadTrack> track;
    float pose[3] = {0.0f, 0.0f, 0.0f};
    if (!o.headTrack.empty()) {
      try {
        track = ReadHeadTrackFile(o.headTrack);
      } catch (const HeadTrackError& e) {
        throw Failure{e.what(), 2};
      }
      // The editor shows the pose at time 0.
      const HeadPoseAt first = track->At(0.0);
      pose[0] = static_cast<float>(first.yaw);
      pose[1] = static_cast<float>(first.pitch);
      pose[2] = static_cast<float>(first.roll);
    }
    WriteEditorSnapshot(values, o.snapshot, o.scale ? o.scale : 100, track ? pose : nullptr, o.hoverX, o.hoverY);
    if (!o.quiet) std::fprintf(stderr, "wrote %s\n", o.snapshot.c_str());
    return 0;
  }
  // Playback starts before the window opens and stops only after it has closed.
  host.SetPlaying(true);
  host.Start();
  RunEditor(host, audio, o);
  host.Stop();
  return 0;
}

}  // namespace ovra::render
