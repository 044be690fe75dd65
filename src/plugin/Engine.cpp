// Parameter-change handling: the mirrors, the per-parameter actions and the
// conversions from parameter values to the settings of the echo network,
// the binaural filters and the HRTF set.

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "binaural/Geometry.h"
#include "binaural/HRTFIIR.h"
#include "binaural/HRTFSet.h"
#include "dsp/DCBlockIIR.h"
#include "dsp/IIRFilterDelay.h"
#include "dsp/OverdriveStage.h"
#include "dsp/QuickAMInterpIIR.h"
#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"
#include "plugin/Engine.h"
#include "plugin/Parameters.h"
#include "plugin/PositionConversions.h"

namespace ovra {

namespace {

constexpr int kLastSourceParam = kFirstSourceParam + kNumSources * kSourceParamCount - 1;  // 242

int SourceIndex(int s, int k) { return SourceParamIndex(s, k); }

}  // namespace

int OversamplingFactor(int selection, int sampleRate) {
  int f0 = 4;
  switch (selection) {
    case 1:
      f0 = 3;
      break;
    case 2:
      f0 = 2;
      break;
    case 3:
      f0 = 1;
      break;
    default:
      f0 = 4;
      break;
  }
  int f = std::min(f0, 176399 / sampleRate + 1);
  return std::min(f, 4);
}

int32_t LongestFreeDelay(int sampleRate) { return DelayFromMilliseconds(kMaxSourceDelayMs, sampleRate); }

float DistanceTerm(float d) { return d >= 1.0f ? d : static_cast<float>(std::pow(static_cast<double>(d), 0.25)); }

void Engine::ParameterChanged(int index, double v) {
  if (index < 0 || index >= kParameters) return;
  if (index >= kFirstSourceParam && index <= kLastSourceParam) {
    const int s = (index - kFirstSourceParam) / kSourceParamCount;
    const int k = (index - kFirstSourceParam) % kSourceParamCount;
    SourceParameterChanged(s, k, v);
  } else {
    GlobalParameterChanged(index, v);
  }
  if (rotationPending_) UpdateRotation();
  if (positionPending_) UpdatePositions();
}

void Engine::ParametersRestored(std::span<const double, kParameters> values) {
  const bool outer = !batching_;
  if (outer) BeginChanges();
  for (int i = 0; i < kParameters; ++i) ParameterChanged(i, values[static_cast<size_t>(i)]);
  if (outer) EndChanges();
}

void Engine::BeginChanges(bool realTime) {
  batching_ = true;
  realTimeBatch_ = realTime;
  networkClearPending_ = false;
  preDelayResetPending_ = false;
  // Pending delays stay: they may be waiting for prepared rings.
}

void Engine::EndChanges() {
  if (!batching_) return;
  batching_ = false;
  SendUnsent();
  // Every clear the hooks asked for lands on the same unprocessed network
  // and lines, so one clear after the last hook leaves the same state; the
  // echo lines' contents only matter where no clear follows.
  ApplyNetworkDelays();
  if (networkClearPending_) ClearNetwork();
  if (preDelayResetPending_) {
    for (IIRFilterDelay* line : {preDelayL.get(), preDelayR.get()}) {
      if (line) line->SilenceOutput();
    }
  }
  networkClearPending_ = false;
  preDelayResetPending_ = false;
}

void Engine::GlobalParameterChanged(int index, double v) {
  switch (index) {
    case kMixPercent:
    case kGain:
      break;  // the owner's output stage mirrors these
    case kTremolo:
      if (static_cast<float>(v) != tremoloHz) {
        tremoloHz = static_cast<float>(v);
        ApplyTremoloRate();
      }
      break;
    case kSwirlPercent:
      swirlPercent = static_cast<float>(v);
      ConvertSwirl();
      break;
    case kYaw:
      yawDegrees = static_cast<float>(v);
      rotationAngles[2] = YawToRadians(yawDegrees);
      rotationPending_ = true;
      break;
    case kPitch:
      pitchDegrees = static_cast<float>(v);
      rotationAngles[1] = PitchToRadians(pitchDegrees);
      rotationPending_ = true;
      break;
    case kSplitProcessing:
      splitMode = static_cast<int>(v);
      break;
    case kBinauralMode:
      if (static_cast<int>(v) != binauralMode) {
        binauralMode = static_cast<int>(v);
        ApplyBinauralMode();
      }
      break;
    case kActiveSource:
      break;  // which source the editor shows; nothing to render
    case kOversampleFactor:
      // The stages in place may be ones prepared for an earlier value (see
      // RebuildOverdriveStages): the factor is compared too.
      if (static_cast<int>(v) != oversampleSelection ||
          OversamplingFactor(static_cast<int>(v), sampleRate) != oversampleFactor) {
        const int previous = oversampleSelection;
        oversampleSelection = static_cast<int>(v);
        // On allocation failure the old stages stay and the selection is
        // left as it was, so the next change of the parameter tries again.
        if (!RebuildOverdriveStages()) oversampleSelection = previous;
      }
      break;
    default:  // reserved parameters
      break;
  }
}

void Engine::SourceParameterChanged(int s, int k, double v) {
  const int e = s - 1;
  // A master-source character change is repeated for every linked echo
  // source with the master's values. An echo source's own character values
  // act on its slot only while it is unlinked: while linked they are kept
  // for the unlink, and the source sounds with the master's, however the
  // values arrived (a preset, a state, a host writing back each parameter).
  auto forSlots = [&](auto&& convert) {
    if (s == 0) {
      for (int t = 1; t < kSources; ++t) {
        if (linked[t]) convert(t - 1, 0);
      }
    } else if (!linked[s]) {
      convert(e, s);
    }
  };

  switch (k) {
    case kSourceAzimuth:
      sourceAngles[s].phi = AzimuthToPhi(v);
      UpdateDirection(s);
      positionPending_ = true;
      break;
    case kSourceElevation:
      sourceAngles[s].theta = ElevationToTheta(v);
      UpdateDirection(s);
      positionPending_ = true;
      break;
    case kSourceDistance:
      distance[s] = SourceDistance(v);
      positionPending_ = true;
      break;
    case kSourceDelay:
      delayMs[s] = static_cast<int32_t>(v);
      ReapplySource(s);
      break;
    case kSourceSpread:
      spread[s] = static_cast<float>(v);
      break;
    case kSourceForceOverdrive: {
      const float f = static_cast<float>(v);
      overdriveAmount[s] = f * f * 100.0f;
      break;
    }
    case kSourceMute: {
      const bool nowMuted = v != 0.0;
      if (nowMuted != muted[s]) MuteChanged(s, nowMuted);
      break;
    }
    case kSourceLink:
      linked[s] = v != 0.0;
      LinkChanged(s);
      break;
    case kSourceModulationRate:
    case kSourceModulationDepth:
    case kSourceModulationPitchShift:
      if (k == kSourceModulationRate) modRate[s] = static_cast<float>(v);
      if (k == kSourceModulationDepth) modDepth[s] = static_cast<float>(v);
      if (k == kSourceModulationPitchShift) pitchShift[s] = static_cast<float>(v);
      forSlots([this](int slot, int j) { ConvertModulation(slot, j); });
      break;
    case kSourceFeedbackStrength:
    case kSourceFeedbackDamp:
      if (k == kSourceFeedbackStrength)
        feedbackStrength[s] = static_cast<float>(v);
      else
        feedbackDamp[s] = static_cast<float>(v);
      forSlots([this](int slot, int j) { ConvertShelf(slot, j); });
      break;
    case kSourceSwellStrength:
    case kSourceBlurStrength:
      if (k == kSourceSwellStrength)
        swell[s] = static_cast<float>(v);
      else
        blur[s] = static_cast<float>(v);
      if (s == 0) {
        // Repeated for the linked sources, the gains are formed in single
        // precision with the constants 1/e * 0.01 and 0.8 * 0.01.
        const AllpassGains gains = AllpassGainsFromParametersSingle(swell[0], blur[0]);
        for (int t = 1; t < kSources; ++t) {
          if (!linked[t]) continue;
          allpassGains[t - 1] = gains;
          SendToNetwork(t - 1, kSendGains);
        }
      } else if (!linked[s]) {
        ConvertAllpassGains(e, s);
      }
      break;
    case kSourceAttackBite:
    case kSourceAttackTime:
    case kSourceSoftclipLevel:
      if (k == kSourceAttackBite) attackBite[s] = static_cast<float>(v);
      if (k == kSourceAttackTime) attackMs[s] = static_cast<int32_t>(v);
      if (k == kSourceSoftclipLevel) softclip[s] = static_cast<float>(v);
      forSlots([this](int slot, int j) { ConvertDynamics(slot, j); });
      break;
    case kSourceLowCut:
    case kSourceHighCut:
      if (k == kSourceLowCut)
        lowCutKhz[s] = static_cast<float>(v);
      else
        highCutKhz[s] = static_cast<float>(v);
      forSlots([this](int slot, int j) { ConvertFilters(slot, j); });
      break;
    case kSourceResonantFrequency:
    case kSourceResonantQ:
      if (k == kSourceResonantFrequency)
        resonantKhz[s] = static_cast<float>(v);
      else
        resonantQ[s] = static_cast<float>(v);
      forSlots([this](int slot, int j) { ConvertResonance(slot, j); });
      break;
    case kSourceTempoSync:
      tempoSync[s] = static_cast<int32_t>(v);
      ReapplySource(s);
      break;
    case kSourceForceMode:
      forceMode[s] = static_cast<int32_t>(v);
      break;
    case kSourceDistanceMode:
      distanceMode[s] = static_cast<int32_t>(v);
      break;
    default:  // " Future Param. 2"
      break;
  }
}

// Reads the 25 used parameters of source s into its mirrors (assembly).
void Engine::ReadSourceParameters(int s) {
  const double azimuth = Parameter(SourceIndex(s, kSourceAzimuth));
  const double elevation = Parameter(SourceIndex(s, kSourceElevation));
  sourceAngles[s].phi = AzimuthToPhi(azimuth);
  sourceAngles[s].theta = ElevationToTheta(elevation);
  UpdateDirection(s);
  distance[s] = SourceDistance(Parameter(SourceIndex(s, kSourceDistance)));
  delayMs[s] = static_cast<int32_t>(Parameter(SourceIndex(s, kSourceDelay)));
  spread[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceSpread)));
  const float force = static_cast<float>(Parameter(SourceIndex(s, kSourceForceOverdrive)));
  overdriveAmount[s] = force * force * 100.0f;
  muted[s] = Parameter(SourceIndex(s, kSourceMute)) != 0.0;
  linked[s] = Parameter(SourceIndex(s, kSourceLink)) != 0.0;
  modRate[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceModulationRate)));
  modDepth[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceModulationDepth)));
  pitchShift[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceModulationPitchShift)));
  feedbackStrength[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceFeedbackStrength)));
  feedbackDamp[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceFeedbackDamp)));
  swell[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceSwellStrength)));
  blur[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceBlurStrength)));
  attackBite[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceAttackBite)));
  attackMs[s] = static_cast<int32_t>(Parameter(SourceIndex(s, kSourceAttackTime)));
  softclip[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceSoftclipLevel)));
  lowCutKhz[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceLowCut)));
  highCutKhz[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceHighCut)));
  resonantKhz[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceResonantFrequency)));
  resonantQ[s] = static_cast<float>(Parameter(SourceIndex(s, kSourceResonantQ)));
  tempoSync[s] = static_cast<int32_t>(Parameter(SourceIndex(s, kSourceTempoSync)));
  forceMode[s] = static_cast<int32_t>(Parameter(SourceIndex(s, kSourceForceMode)));
  distanceMode[s] = static_cast<int32_t>(Parameter(SourceIndex(s, kSourceDistanceMode)));
}

void Engine::UpdateDirection(int s) { direction[s] = SphericalToCartesian(sourceAngles[s].theta, sourceAngles[s].phi); }

void Engine::MuteChanged(int s, bool nowMuted) {
  muted[s] = nowMuted;
  if (!nowMuted) {
    // Unmuting restarts the source's rendering from silence.
    if (hrtfLeft[s]) hrtfLeft[s]->Reset();
    if (hrtfRight[s]) hrtfRight[s]->Reset();
    if (s == 0) {
      if (overdriveStarL) overdriveStarL->Reset();
      if (overdriveStarR) overdriveStarR->Reset();
    } else if (overdrive[s - 1]) {
      overdrive[s - 1]->Reset();
    }
  }
  spreaders[s].ClearState();
}

void Engine::LinkChanged(int s) {
  const bool nowLinked = linked[s];
  if (s == 0) return;
  // The delay stays the source's own; the character settings switch to the
  // master's values (linked) or back to the source's own (unlinked). The
  // network keeps running.
  ConvertDelay(s - 1);
  ReapplyEchoSettings(s - 1, nowLinked ? 0 : s);
}

void Engine::ReapplyEchoSettings(int e, int j) {
  ConvertShelf(e, j);
  ConvertModulation(e, j);
  ConvertAllpassGains(e, j);
  ConvertDynamics(e, j);
  ConvertFilters(e, j);
  ConvertResonance(e, j);
}

void Engine::ReapplySource(int s) {
  if (s < 0 || s >= kSources) return;
  if (s == 0) {
    const int d = static_cast<int>(std::floor(delayMs[0] * 0.001 * sampleRate));
    for (IIRFilterDelay* line : {preDelayL.get(), preDelayR.get()}) {
      if (!line) continue;
      // The lines hold the longest delay the parameter allows; only a
      // line built for less grows here.
      if (d > line->capacity) {
        line->Configure(d, d, blockSize);
      } else {
        line->delay = d;
      }
      if (!batching_) line->SilenceOutput();
    }
    if (batching_) preDelayResetPending_ = true;
    return;
  }
  const int e = s - 1;
  ConvertDelay(e);
  ReapplyEchoSettings(e, linked[s] ? 0 : s);
  if (batching_) {
    networkClearPending_ = true;
  } else {
    ClearNetwork();
  }
}

// ---- conversions into the echo network's settings ----

void Engine::ConvertDelay(int e) {
  if (e < 0 || e >= kEchoSources) return;
  const int s = e + 1;
  hostTempo = host_.HostTempo();
  preparedTempo_.store(hostTempo, std::memory_order_relaxed);
  appliedTempo_[static_cast<size_t>(e)] = hostTempo;
  const int32_t d = SourceDelaySamples(tempoSync[s], hostTempo, delayMs[s], sampleRate);
  SetNetworkDelay(e, d);
}

void Engine::ConvertShelf(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  const ShelfCoefficients shelf = FeedbackShelf(feedbackStrength[j], feedbackDamp[j], sourceDelays[e], sampleRate);
  shelfA[e] = shelf.a;
  shelfB[e] = shelf.b;
  SendToNetwork(e, kSendShelf);
}

void Engine::ConvertModulation(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  modulationSettings[e] = ModulationFromParameters(modRate[j], modDepth[j], pitchShift[j]);
  SendToNetwork(e, kSendModulation);
}

void Engine::ConvertAllpassGains(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  allpassGains[e] = AllpassGainsFromParameters(swell[j], blur[j]);
  SendToNetwork(e, kSendGains);
}

void Engine::ConvertDynamics(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  dynamicsSettings[e] = DynamicsFromParameters(attackMs[j], attackBite[j], softclip[j]);
  SendToNetwork(e, kSendDynamics);
}

void Engine::ConvertFilters(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  filterSettings[e].lowCutHz = CutoffFromKilohertz(lowCutKhz[j], sampleRate);
  filterSettings[e].highCutHz = CutoffFromKilohertz(highCutKhz[j], sampleRate);
  SendToNetwork(e, kSendFilters);
}

void Engine::ConvertResonance(int e, int j) {
  if (e < 0 || e >= kEchoSources || j < 0 || j >= kSources) return;
  filterSettings[e].resonantHz = CutoffFromKilohertz(resonantKhz[j], sampleRate);
  filterSettings[e].resonantQ = ResonanceQFromAmount(resonantQ[j]);
  SendToNetwork(e, kSendFilters);
}

// A source's settings go to the network at once, or, in a batch, once at
// its end: a hook after hook converting the same source (a restore converts
// every source several times over) then sets the network's filters and
// constants once, from the final settings. The network's setters only store
// what they are given, so the result is the same.
void Engine::SendToNetwork(int e, uint8_t what) {
  if (!network) return;
  if (batching_) {
    unsent_[static_cast<size_t>(e)] |= what;
    return;
  }
  if (what & kSendShelf) network->SetFeedbackShelf(shelfA[e], shelfB[e], e);
  if (what & kSendModulation) network->SetModulation(modulationSettings[e], e);
  if (what & kSendGains) network->SetAllpassGains(allpassGains[e], e);
  if (what & kSendDynamics) network->SetDynamics(dynamicsSettings[e], e);
  if (what & kSendFilters) network->SetFilters(filterSettings[e], e);
}

void Engine::SendUnsent() {
  for (int e = 0; e < kEchoSources; ++e) {
    const uint8_t what = unsent_[static_cast<size_t>(e)];
    unsent_[static_cast<size_t>(e)] = 0;
    if (what != 0) SendToNetwork(e, what);
  }
}

void Engine::ConvertSwirl() {
  swirlAngle = SwirlAngleFromPercent(swirlPercent);
  if (network) network->SetSwirlAngle(swirlAngle);
}

void Engine::ApplyBinauralMode() {
  static constexpr float kItd[3] = {1.0f, 0.0f, 10.0f};
  const int mode = (binauralMode >= 0 && binauralMode <= 5) ? binauralMode : 0;
  hrtfEnabled = mode < 3;
  itdFactor = kItd[mode % 3];
  if (hrtfSet) {
    hrtfSet->SetDelayScale(itdFactor);
    hrtfSet->SetMode(hrtfEnabled ? RenderMode::Hrtf : RenderMode::Pan);
  }
}

void Engine::ApplyTremoloRate() {
  if (tremoloL) tremoloL->SetRate(tremoloHz);
  if (tremoloR) tremoloR->SetRate(tremoloHz);
}

// ---- listener rotation and source positions ----

void Engine::UpdateRotation() {
  rotationPending_ = false;
  ApplyListenerRotation();
}

void Engine::SetHeadRotation(bool active, const Quaternion& head) {
  if (active == headActive_ && (!active || head == head_)) return;
  headActive_ = active;
  head_ = head;
  ApplyListenerRotation();
}

void Engine::ApplyListenerRotation() {
  if (!hrtfSet) return;
  if (!headActive_) {
    hrtfSet->SetRotation(rotationAngles[0], rotationAngles[1], rotationAngles[2]);
    return;
  }
  // Directions are turned by the parameters' rotation, then by the inverse
  // of the head's.
  const Quaternion q = QuaternionFromEuler(rotationAngles[0], rotationAngles[1], rotationAngles[2]);
  const Quaternion inverseHead{head_.w, -head_.x, -head_.y, -head_.z};
  hrtfSet->SetRotation(Multiply(inverseHead, q));
}

void Engine::UpdatePositions() {
  positionPending_ = false;
  for (int t = 0; t < kSources; ++t) {
    const float d = distance[t];
    const float g = DistanceTerm(d);
    for (HRTFIIR* filter : {hrtfLeft[t].get(), hrtfRight[t].get()}) {
      if (!filter) continue;
      filter->SetDistance(g);
      // SetDirection changes nothing when every component is unchanged.
      filter->SetDirection(direction[t]);
    }
  }
}

}  // namespace ovra
