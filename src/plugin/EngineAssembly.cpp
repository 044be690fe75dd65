// Processing graph assembly and teardown.

#include <cmath>
#include <exception>

#include "binaural/HRTFIIR.h"
#include "binaural/HRTFSet.h"
#include "dsp/DCBlockIIR.h"
#include "dsp/IIRFilterDelay.h"
#include "dsp/OverdriveStage.h"
#include "dsp/QuickAMInterpIIR.h"
#include "echo/FDNOvra.h"
#include "plugin/Engine.h"
#include "echo/SettingConversions.h"
#include "plugin/Parameters.h"

namespace ovra {

Engine::Engine(EngineHost& host) : host_(host) {}

Engine::~Engine() { Teardown(); }

bool Engine::Assemble(int newSampleRate, int newBlockSize) {
  Teardown();
  sampleRate = newSampleRate > 0 ? newSampleRate : 44100;
  blockSize = newBlockSize > 0 ? newBlockSize : 512;
  try {
    Build();
  } catch (const std::exception&) {
    // Allocation failed part-way: nothing half-built may reach the chain.
    Teardown();
    return false;
  }
  graphComplete_ = true;
  graphSampleRate_.store(sampleRate, std::memory_order_release);
  graphBlockSize_.store(blockSize, std::memory_order_release);
  return true;
}

void Engine::Build() {
  hostTempo = host_.HostTempo();
  dcOffsetSign = true;
  preparedTempo_.store(hostTempo, std::memory_order_relaxed);

  // Network settings (zero until the conversions fill them) and work buffers.
  sourceDelays.fill(0);
  shelfA.fill(0.0f);
  shelfB.fill(0.0f);
  modulationSettings.fill(ModulationSettings{});
  dynamicsSettings.fill(DynamicsSettings{});
  filterSettings.fill(FilterSettings{});
  allpassGains.fill(AllpassGains{});
  for (FloatArray* buffer : {&starL, &starR, &inL, &inR, &tapBuffer}) {
    buffer->Assign(blockSize, 0.0f);
  }
  for (int j = 0; j < 4; ++j) {
    laneL[static_cast<size_t>(j)].Assign(blockSize, 0.0f);
    laneR[static_cast<size_t>(j)].Assign(blockSize, 0.0f);
  }

  // Global mirrors ("Mix percent" and "Gain" are the owner's).
  swirlPercent = static_cast<float>(Parameter(kSwirlPercent));
  tremoloHz = static_cast<float>(Parameter(kTremolo));
  yawDegrees = static_cast<float>(Parameter(kYaw));
  pitchDegrees = static_cast<float>(Parameter(kPitch));
  splitMode = static_cast<int>(Parameter(kSplitProcessing));
  binauralMode = static_cast<int>(Parameter(kBinauralMode));
  ApplyBinauralMode();

  // Per-source mirrors and neutral spreaders. The rotation angles keep the
  // values the last "Yaw" and "Pitch" changes gave them.
  spreaders.fill(StereoSpreader{});
  for (int s = 0; s < kSources; ++s) ReadSourceParameters(s);
  for (int s = 1; s < kSources; ++s) {
    const int e = s - 1;
    ConvertDelay(e);
    ReapplyEchoSettings(e, linked[s] ? 0 : s);
  }

  ConvertSwirl();

  tremoloL = std::make_unique<QuickAMInterpIIR>(tremoloHz, sampleRate);
  tremoloR = std::make_unique<QuickAMInterpIIR>(tremoloHz, sampleRate);

  // The echo lines hold the longest "Delay" from the start, so that a change
  // of it never needs a ring; only tempo-synced lines longer than that grow.
  network =
      std::make_unique<FDNOvra>(sourceDelays, shelfA, shelfB, blockSize, sampleRate, swirlAngle, modulationSettings,
                                dynamicsSettings, filterSettings, allpassGains, LongestFreeDelay(sampleRate));
  PublishNetworkDelays();

  oversampleSelection = static_cast<int>(Parameter(kOversampleFactor));
  oversampleFactor = OversamplingFactor(oversampleSelection, sampleRate);
  overdriveStarL = std::make_unique<OverdriveStage>(sampleRate, oversampleFactor, blockSize);
  overdriveStarR = std::make_unique<OverdriveStage>(sampleRate, oversampleFactor, blockSize);
  for (auto& stage : overdrive) {
    stage = std::make_unique<OverdriveStage>(sampleRate, oversampleFactor, blockSize);
  }
  for (int f = 1; f <= OversamplingFactor(0, sampleRate); ++f) {
    if (f != oversampleFactor)
      spareStages_[static_cast<size_t>(f)] = OverdriveStageSet::Build(sampleRate, f, blockSize);
  }

  dcBlockL = std::make_unique<DCBlockIIR>();
  dcBlockR = std::make_unique<DCBlockIIR>();

  const RenderMode mode = hrtfEnabled ? RenderMode::Hrtf : RenderMode::Pan;
  hrtfSet = std::make_unique<HRTFSet>(blockSize, sampleRate, static_cast<int>(mode), itdFactor);
  ApplyListenerRotation();

  const int preDelay = static_cast<int>(std::floor(delayMs[0] * 0.001 * sampleRate));
  preDelayL = std::make_unique<IIRFilterDelay>(preDelay, sampleRate, blockSize);
  preDelayR = std::make_unique<IIRFilterDelay>(preDelay, sampleRate, blockSize);

  for (int s = 0; s < kSources; ++s) {
    const float term = DistanceTerm(distance[s]);
    hrtfLeft[s] = std::make_unique<HRTFIIR>(*hrtfSet, direction[s], blockSize, 0, term);
    hrtfRight[s] = std::make_unique<HRTFIIR>(*hrtfSet, direction[s], blockSize, 1, term);
  }
}

void Engine::Teardown() {
  graphComplete_ = false;
  graphSampleRate_.store(0, std::memory_order_release);
  graphBlockSize_.store(0, std::memory_order_release);
  // Stages prepared for the old graph no longer fit.
  delete preparedStages_.exchange(nullptr, std::memory_order_acq_rel);
  delete preparedDelays_.exchange(nullptr, std::memory_order_acq_rel);
  CollectRetired();
  tremoloL.reset();
  tremoloR.reset();
  network.reset();
  dcBlockL.reset();
  dcBlockR.reset();
  // The binaural filters refer to the HRTF set, so they go before it.
  for (auto& filter : hrtfLeft) filter.reset();
  for (auto& filter : hrtfRight) filter.reset();
  hrtfSet.reset();
  preDelayL.reset();
  preDelayR.reset();
  overdriveStarL.reset();
  overdriveStarR.reset();
  for (auto& stage : overdrive) stage.reset();
  for (auto& set : spareStages_) set.reset();
}

}  // namespace ovra
