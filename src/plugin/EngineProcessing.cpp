// The wet processing chain: input conversion, tremolo, the master source,
// the echo network and its eight sources, summing and DC blocking; and the
// chain's part of the reset.

#include <algorithm>
#include <cmath>

#include "binaural/HRTFIIR.h"
#include "binaural/HRTFSet.h"
#include "dsp/DCBlockIIR.h"
#include "dsp/Simd.h"
#include "dsp/IIRFilterDelay.h"
#include "dsp/OverdriveStage.h"
#include "dsp/QuickAMInterpIIR.h"
#include "echo/FDNOvra.h"
#include "plugin/Engine.h"

namespace ovra {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Aligns an LFO to the host timeline: the phase it would have after running
// from sample 0 to samplePosition at `rate` Hz.
float TimelinePhase(double samplePosition, int sampleRate, float rate) {
  const double turns = samplePosition / sampleRate * rate;
  return static_cast<float>((turns - std::trunc(turns)) * kTwoPi);
}

}  // namespace

// A host tempo change re-applies every tempo-synced echo source (which
// clears the network); without a synced source only the tempo is noted.
// Each source's period is compared with the tempo it was computed with, so a
// hook that converted one source at the new tempo (a re-link, a delay
// change) between the change and this block does not hide it from the
// others.
void Engine::ApplyTempo() {
  const double t = host_.HostTempo();
  hostTempo = t;
  preparedTempo_.store(t, std::memory_order_relaxed);
  for (int s = 1; s < kSources; ++s) {
    if (tempoSync[s] != 0 && appliedTempo_[static_cast<size_t>(s - 1)] != t) ReapplySource(s);
  }
}

// A wet signal that is not finite means some state of the chain is; it would
// stay so for good. The block is replaced by silence and every state cleared,
// the pre-delay lines included; settings and LFO phases stay.
void Engine::RecoverFromNonFinite(float* sl, float* sr, int n) {
  ++nonFiniteRecoveries_;
  std::fill_n(sl, n, 0.0f);
  std::fill_n(sr, n, 0.0f);
  if (network) network->Reset();
  for (DCBlockIIR* blocker : {dcBlockL.get(), dcBlockR.get()}) {
    blocker->y1 = 0.0f;
    blocker->x1 = 0.0f;
  }
  for (IIRFilterDelay* line : {preDelayL.get(), preDelayR.get()}) line->Reset();
  overdriveStarL->Reset();
  overdriveStarR->Reset();
  for (auto& stage : overdrive) stage->Reset();
  for (auto& filter : hrtfLeft) filter->Reset();
  for (auto& filter : hrtfRight) filter->Reset();
  for (auto& spreader : spreaders) spreader.ClearState();
}

void Engine::ProcessBlock(const double* left, const double* right, float* sl, float* sr, int n) {
  if (graphComplete_) ApplyTempo();
  if (!graphComplete_) {
    std::fill_n(sl, n, 0.0f);
    std::fill_n(sr, n, 0.0f);
    return;
  }
  const ScopedFlushDenormals flush;
  float* il = inL.data();
  float* ir = inR.data();
  float* stl = starL.data();
  float* str = starR.data();
  float* tap = tapBuffer.data();
  std::fill_n(sl, n, 0.0f);
  std::fill_n(sr, n, 0.0f);

  // Input conversion by "Split Processing".
  switch (splitMode) {
    case 1:
      for (int i = 0; i < n; ++i) il[i] = static_cast<float>(left[i] + right[i]);
      std::copy_n(il, n, ir);
      break;
    case 2:
      for (int i = 0; i < n; ++i) il[i] = static_cast<float>(left[i] - right[i]);
      std::copy_n(il, n, ir);
      break;
    default:
      for (int i = 0; i < n; ++i) il[i] = static_cast<float>(left[i]);
      for (int i = 0; i < n; ++i) ir[i] = static_cast<float>(right[i]);
      break;
  }

  // Denormal guard: a tiny offset whose sign alternates from block to block.
  const double guard = dcOffsetSign ? 1e-18 : -1e-18;
  for (int i = 0; i < n; ++i) il[i] = static_cast<float>(il[i] + guard);
  for (int i = 0; i < n; ++i) ir[i] = static_cast<float>(ir[i] + guard);
  dcOffsetSign = !dcOffsetSign;

  tremoloL->Process(il, il, n);
  tremoloR->Process(ir, ir, n);

  preDelayL->Process(il, stl, n);
  preDelayR->Process(ir, str, n);

  // The master source: a stereo pair, left input to the left ear only and
  // right input to the right ear only. A muted master still runs its stages.
  const float masterDistance = distance[0] * 0.33333334f;
  overdriveStarL->Process(stl, overdriveAmount[0], masterDistance, forceMode[0], distanceMode[0], n);
  overdriveStarR->Process(str, overdriveAmount[0], masterDistance, forceMode[0], distanceMode[0], n);
  hrtfLeft[0]->Process(stl, sl, n);
  hrtfRight[0]->Process(str, sr, n);
  // Its spreader runs in the first lane of the echo sources' first group
  // (below), on sl and sr themselves, before any echo source is added.

  network->ProcessStereo(il, ir, tap, n);

  // The echo sources: each one's newest block, back at the outside level.
  // A muted source keeps running inside the network but is not rendered.
  // Up to four sources at a time are rendered into lanes, spread together
  // and then added in source order.
  StereoSpreader* laneSpreaders[4] = {};
  float* laneLeft[4];
  float* laneRight[4];
  float laneSpread[4] = {};
  for (int j = 0; j < 4; ++j) {
    laneLeft[j] = laneL[static_cast<size_t>(j)].data();
    laneRight[j] = laneR[static_cast<size_t>(j)].data();
  }
  laneSpreaders[0] = &spreaders[0];
  laneLeft[0] = sl;
  laneRight[0] = sr;
  laneSpread[0] = spread[0];
  int filled = 1;
  bool master = true;  // the master in lane 0
  auto spreadAndSum = [&] {
    StereoSpreader spares[4];  // for lanes no source fills; their blocks are scratch
    for (int j = filled; j < 4; ++j) {
      laneSpreaders[j] = &spares[j];
      laneSpread[j] = 0.0f;
    }
    ProcessSpreaderLanes(laneSpreaders, laneLeft, laneRight, laneSpread, n);
    int first = 0;
    if (master) {
      if (muted[0]) {
        std::fill_n(sl, n, 0.0f);
        std::fill_n(sr, n, 0.0f);
      }
      laneLeft[0] = laneL[0].data();
      laneRight[0] = laneR[0].data();
      master = false;
      first = 1;
    }
    for (int j = first; j < filled; ++j) {
      const float* l = laneLeft[j];
      const float* r = laneRight[j];
      for (int i = 0; i < n; ++i) sl[i] += l[i];
      for (int i = 0; i < n; ++i) sr[i] += r[i];
    }
    filled = 0;
  };
  for (int s = 1; s < kSources; ++s) {
    if (muted[s]) continue;
    network->Line(s - 1).ReadNewest(tap, n);
    for (int i = 0; i < n; ++i) tap[i] *= 8.0f;
    overdrive[s - 1]->Process(tap, overdriveAmount[s], distance[s] * 0.33333334f, forceMode[s], distanceMode[s], n);
    float* sourceLeft = laneLeft[filled];
    float* sourceRight = laneRight[filled];
    hrtfLeft[s]->Process(tap, sourceLeft, n);
    hrtfRight[s]->Process(tap, sourceRight, n);
    laneSpreaders[filled] = &spreaders[s];
    laneSpread[filled] = spread[s];
    if (++filled == 4) spreadAndSum();
  }
  if (filled > 0) spreadAndSum();

  std::copy_n(sl, n, il);
  std::copy_n(sr, n, ir);
  ProcessDCBlockPair(*dcBlockL, *dcBlockR, il, ir, sl, sr, n);

  // x - x is 0 for every finite x and NaN otherwise.
  float poison = 0.0f;
  for (int i = 0; i < n; ++i) poison += (sl[i] - sl[i]) + (sr[i] - sr[i]);
  if (poison != 0.0f) RecoverFromNonFinite(sl, sr, n);
}

void Engine::RestartChain() { dcOffsetSign = true; }

void Engine::SettleChain(double samplePosition) {
  if (!graphComplete_) return;
  const double p = std::fabs(samplePosition);
  for (QuickAMInterpIIR* tremolo : {tremoloL.get(), tremoloR.get()}) {
    tremolo->phase = TimelinePhase(p, tremolo->sampleRate, tremolo->rate);
  }
  network->SyncPhases(p);
  network->SettleModulation();
  for (int s = 0; s < kSources; ++s) {
    spreaders[s].Settle(spread[s]);
    hrtfLeft[s]->Settle();
    hrtfRight[s]->Settle();
  }
  overdriveStarL->Settle();
  overdriveStarR->Settle();
  for (auto& stage : overdrive) stage->Settle();
}

void Engine::ResetChain(double samplePosition) {
  const double p = std::fabs(samplePosition);
  for (QuickAMInterpIIR* tremolo : {tremoloL.get(), tremoloR.get()}) {
    if (tremolo) tremolo->phase = TimelinePhase(p, tremolo->sampleRate, tremolo->rate);
  }
  for (DCBlockIIR* blocker : {dcBlockL.get(), dcBlockR.get()}) {
    if (!blocker) continue;
    blocker->y1 = 0.0f;
    blocker->x1 = 0.0f;
  }
  if (network) network->Clear(p);
  if (overdriveStarL) overdriveStarL->Reset();
  if (overdriveStarR) overdriveStarR->Reset();
  for (auto& stage : overdrive) {
    if (stage) stage->Reset();
  }
  for (auto& filter : hrtfLeft) {
    if (filter) filter->Reset();
  }
  for (auto& filter : hrtfRight) {
    if (filter) filter->Reset();
  }
  for (auto& spreader : spreaders) spreader.ClearState();
}

}  // namespace ovra
