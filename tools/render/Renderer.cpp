// ovra-render's render loop, one block per step.

#include "Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "Failure.h"

namespace ovra::render {

namespace {

// Automation is applied at block boundaries at most this many frames apart.
constexpr int kAutomationFrames = 64;

// The index of the first parameter with exactly this name, or -1.
int ParamByName(RenderPlugin& host, const std::string& name) {
  // When two parameters share a name, only the first is found here, unlike FindParam.
  for (int i = 0; i < host.NumParameters(); ++i) {
    if (host.ParameterName(i) == name) return i;
  }
  return -1;
}

double DisplayNumber(RenderPlugin& host, int index) {
  if (index < 0) return 0.0;
  // strtod reads the leading number of the display text, so "-30.0 deg" gives -30; a text with no
  // leading number gives 0, and so does a missing parameter (index -1).
  return std::strtod(host.ParameterDisplay(index).c_str(), nullptr);
}

}  // namespace

// Where each sounding source stands, for the plot.
class Renderer::SourceTracker {
 public:
  explicit SourceTracker(RenderPlugin& host) {
    // Sources "*" and 1..8 are probed by names such as "Source 3 Azimuth". A source with no
    // azimuth parameter is skipped; its other parameters may each be missing (-1) and then read as
    // 0.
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
      PlotSource::Position p;
      p.seconds = seconds;
      p.azimuth = DisplayNumber(host, s.azimuth);
      p.elevation = DisplayNumber(host, s.elevation);
      p.distance = DisplayNumber(host, s.distance);
      // A source counts as muted only when its Mute parameter displays exactly "on".
      p.muted = s.mute >= 0 && host.ParameterDisplay(s.mute) == "on";
      s.plot.path.push_back(p);
    }
  }

  std::vector<PlotSource> Result() const {
    std::vector<PlotSource> out;
    for (const Source& s : sources) out.push_back(s.plot);
    return out;
  }

 private:
  struct Source {
    int azimuth = -1, elevation = -1, distance = -1, mute = -1;
    PlotSource plot;
  };
  std::vector<Source> sources;
};

Renderer::Renderer(const Options& o, RenderPlugin& host, InputStream& in, OutputStream& out,
                   const std::vector<AutomationTrack>& tracks, const HeadTrack* headTrack, bool plotting)
    : o(o), host(host), in(in), out(out), tracks(tracks), headTrack(headTrack), plotting(plotting), loudness(in.rate) {
  // The tracker exists only while plotting; Step and Finish use it only in that case.
  if (plotting) tracker = std::make_unique<SourceTracker>(host);

  host.SetPlaying(true);
  host.Start();
  r.rate = in.rate;
  r.channels = in.channels;
  r.latency = static_cast<size_t>(host.LatencySamples());
  r.reportedTail = host.TailSamples();
  r.fixedTail = !o.tailAuto;
  rate = in.rate;
  // At 48000 Hz, --tail 3 gives 144000 frames.
  fixedTail = static_cast<size_t>(std::llround(o.tail * rate));
  const size_t maxTail = static_cast<size_t>(std::llround(o.tailMax * rate));
  // The plug-in's own tail is the first guess: the render goes on at least that
  // long before silence may end it (the file still ends where the output fell
  // silent, when nothing rose again). Held frames stay below --tail-max.
  const size_t guess = r.reportedTail > 0 && r.reportedTail != RenderPlugin::kTailInfinite
                           ? std::min(static_cast<size_t>(r.reportedTail), maxTail)
                           : 0;
  // At 48000 Hz, 0.5 s of silence is 24000 frames; the -90 dBFS threshold passed to the gate is
  // the linear amplitude 10^(-4.5), about 3.16e-5.
  const size_t silenceNeeded = static_cast<size_t>(std::llround(kSilenceSeconds * rate));
  gate.emplace(silenceNeeded, guess, maxTail, std::pow(10.0, kSilenceDbfs / 20.0));
  // At 44100 Hz, a 0.01 s plot window is 441 frames; it is never less than one frame.
  window = std::max<size_t>(1, static_cast<size_t>(std::llround(plot.windowSeconds * rate)));
  // Positions are sampled every 0.05 s, which is 2400 frames at 48000 Hz.
  positionEvery = static_cast<size_t>(std::llround(0.05 * rate));

  // With automation, blocks shrink to at most 64 frames so that parameter changes land at most
  // that far apart: --block 512 becomes 64, while --block 32 stays 32.
  B = static_cast<size_t>(tracks.empty() ? o.block : std::min(o.block, kAutomationFrames));
  for (int k = 0; k < 2; ++k) {
    inD[k].resize(B);
    outD[k].resize(B);
    inF[k].resize(B);
    outF[k].resize(B);
  }
  interleaved.resize(2 * B);
  // lastSet starts at -1, so the first block sends each track's value unless that value is exactly
  // -1.
  lastSet.assign(tracks.size(), -1.0);
  // held is reserved for two doubles per frame of the needed silence.
  held.reserve(2 * silenceNeeded);
}

Renderer::~Renderer() = default;

void Renderer::Flush() {
  // Flush is called when the buffer fills and again at the end of every Step, so n is 0 between
  // steps.
  out.Write(interleaved.data(), n);
  loudness.Add(interleaved.data(), n);
  n = 0;
}

void Renderer::Emit(double left, double right) {
  interleaved[2 * n] = left;
  interleaved[2 * n + 1] = right;
  // Flushing here is safe for the meters and the plot, because they read left and right, not the
  // buffer.
  if (++n == B) Flush();
  const double level = std::max(std::fabs(left), std::fabs(right));
  r.peak = std::max(r.peak, level);
  // Clipping is counted in samples, not frames: a frame with both channels above 1.0 adds 2.
  if (level > 1.0) r.clipped += (std::fabs(left) > 1.0) + (std::fabs(right) > 1.0);
  if (plotting) {
    // The plot window comes from outFrames, the output timeline after latency: output frame 1000
    // with 441-frame windows lands in window 2.
    const size_t w = outFrames / window;
    if (plot.left.size() <= w) {
      plot.left.resize(w + 1, 0.0f);
      plot.right.resize(w + 1, 0.0f);
    }
    plot.left[w] = std::max(plot.left[w], static_cast<float>(std::fabs(left)));
    plot.right[w] = std::max(plot.right[w], static_cast<float>(std::fabs(right)));
  }
  ++outFrames;
}

bool Renderer::Step() {
  size_t got = 0;
  if (!inputEnded) {
    // A short read ends the input, and r.inputFrames records the frames actually read, which may
    // differ from the header's promise.
    got = in.Read(inD[0].data(), inD[1].data(), B);
    if (got < B) {
      inputEnded = true;
      r.inputFrames = in.framesRead;
    }
  }
  // The rest of a short block, and every block after the input ends, is filled with silence that
  // feeds the tail.
  std::fill(inD[0].begin() + static_cast<std::ptrdiff_t>(got), inD[0].end(), 0.0);
  std::fill(inD[1].begin() + static_cast<std::ptrdiff_t>(got), inD[1].end(), 0.0);
  if (plotting) {
    for (size_t i = 0; i < got; ++i) {
      const size_t w = (pos + i) / window;
      if (plot.input.size() <= w) plot.input.resize(w + 1, 0.0f);
      // The input envelope is indexed by pos, the input's own timeline, with no latency shift.
      plot.input[w] = std::max(plot.input[w], static_cast<float>(std::max(std::fabs(inD[0][i]), std::fabs(inD[1][i]))));
    }
  }
  // Automation at this block's first frame: a change reaches the plug-in
  // only when the value moved.
  const double seconds = static_cast<double>(pos) / rate;
  for (size_t t = 0; t < tracks.size(); ++t) {
    const double x = tracks[t].NormalizedAt(seconds);
    // The value is sent only when it changed exactly, so a steady track sends nothing after its
    // first block.
    if (x != lastSet[t]) {
      host.SetNormalized(tracks[t].parameter, x);
      lastSet[t] = x;
    }
  }
  if (headTrack) {
    const HeadPoseAt pose = headTrack->At(seconds);
    if (!host.SetHeadPose(static_cast<float>(pose.yaw), static_cast<float>(pose.pitch),
                          static_cast<float>(pose.roll))) {
      // Exit status 1 marks a plug-in that refuses head poses.
      throw Failure{"the plug-in takes no head poses (--head-track)", 1};
    }
  }
  // A position is recorded at the first block, and with automation whenever a block crosses a
  // positionEvery boundary. With 2400 and B = 64, pos 2432 gives 1 against 2368/2400 = 0, so it
  // records. Without automation, each path has one entry. pos == 0 is tested first, so pos - B
  // never wraps.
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
    // The first r.latency output frames are dropped, so output frame at lines up with input frame
    // at.
    if (f < r.latency) continue;
    const double left = outD[0][i], right = outD[1][i];
    const size_t at = f - r.latency;
    // Only frames past the input's length are tail; before that, every frame is emitted.
    if (inputEnded && at >= r.inputFrames) {
      if (r.fixedTail) {
        // A fixed tail ends after exactly fixedTail frames past the input.
        if (at - r.inputFrames >= fixedTail) {
          done = true;
          break;
        }
      } else {
        const TailGate::Verdict v = gate->Next(left, right);
        if (v == TailGate::Verdict::EndBySilence) {
          done = true;
          r.endedBySilence = true;
          // On silence, the held frames are dropped, so the file ends where the output went quiet.
          held.clear();
          break;
        }
        if (v == TailGate::Verdict::EndByCap) {
          done = true;
          break;
        }
        // Held frames are kept back; if a later frame sounds again, all held frames are written
        // first, in order.
        if (v == TailGate::Verdict::Hold) {
          held.push_back(left);
          held.push_back(right);
          continue;
        }
      }
    }
    for (size_t k = 0; k < held.size(); k += 2) Emit(held[k], held[k + 1]);
    held.clear();
    Emit(left, right);
  }
  // When the render ends by the fixed tail or by the cap, the frames still held are written; after
  // silence they were already cleared.
  if (done) {
    for (size_t k = 0; k < held.size(); k += 2) Emit(held[k], held[k + 1]);
    held.clear();
  }
  Flush();
  pos += B;
  return !done;
}

Report Renderer::Finish() {
  host.Stop();
  // tailFrames counts the frames written past the input's length.
  r.tailFrames = outFrames - r.inputFrames;
  r.lufs = loudness.IntegratedLufs();
  // plot.sources is filled only while plotting, the only case in which tracker exists.
  if (plotting) plot.sources = tracker->Result();
  return r;
}

}  // namespace ovra::render
