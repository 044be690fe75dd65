// Real-time hand-over: what the change hooks swap into the running graph
// without allocating on the processing thread. Rings for the echo lines and
// overdrive stages are built on another thread (PrepareDelays,
// PrepareOversampling), taken by the hooks, and the replaced ones are
// queued for CollectRetired to free away from processing.

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "dsp/OverdriveStage.h"
#include "echo/FDNOvra.h"
#include "echo/SettingConversions.h"
#include "plugin/Engine.h"
#include "plugin/Parameters.h"

namespace ovra {

namespace {

int SourceIndex(int s, int k) { return SourceParamIndex(s, k); }

}  // namespace

// ---- echo lines: clears, delays and their rings ----

void Engine::ClearNetwork() {
  if (!network) return;
  network->Clear(0);
}

// Hands a new delay to the network. Growing an echo line allocates; at very
// low host tempi a synced line can ask for more memory than there is. Then
// the source keeps its previous delay and line and processing continues.
void Engine::SetNetworkDelay(int e, int32_t d) {
  const int32_t previous = sourceDelays[e];
  sourceDelays[e] = d;
  if (!network) return;
  if (batching_) {
    // Set at the end of the batch, from the prepared rings.
    delayPending_[static_cast<size_t>(e)] = true;
    return;
  }
  try {
    network->SetDelay(d, e);
  } catch (const std::bad_alloc&) {
    sourceDelays[e] = previous;
    try {
      network->SetDelay(previous, e);
    } catch (const std::bad_alloc&) {
      // Not even the previous size could be restored: the network is in an
      // unknown state, so it is dropped and the echo sources fall silent
      // until the graph is rebuilt.
      network.reset();
      graphComplete_ = false;
    }
  }
  PublishNetworkDelays();
}

// The delays collected in a batch. Delays the lines hold already (every
// "Delay" without tempo sync: the lines are built for the longest) are set
// at once, allocating nothing, in every mode. Otherwise the rings
// PrepareDelays built are taken when they fit. Rings that do not fit were prepared for values the store
// has moved on from while the setting thread prepares the newer ones: they
// are taken as they are if the network can, else fresh ones are requested
// and the lines keep their delays until they come rather than growing
// here. Otherwise (a change nobody prepared, such as a host tempo change, or
// a wait that ran out) each line is set as a single change would set it.
void Engine::ApplyNetworkDelays() {
  bool any = false;
  for (bool pending : delayPending_) any = any || pending;
  // Pending lines that already have their delays need nothing.
  bool differs = false;
  for (int e = 0; any && network && e < kEchoSources; ++e) differs = differs || network->Delay(e) != sourceDelays[e];
  if (!differs) {
    delayPending_.fill(false);
    delayWaits_ = 0;
    return;
  }
  if (network->SetDelaysInPlace(sourceDelays)) {
    // Rings prepared for exactly these delays are not needed any more;
    // rings prepared for other values stay for the change they belong to.
    std::unique_ptr<FDNOvra::DelayStorage> prepared(preparedDelays_.exchange(nullptr, std::memory_order_acq_rel));
    if (prepared) {
      bool usedUp = true;
      for (int e = 0; e < kEchoSources; ++e) usedUp = usedUp && prepared->delays[e] == sourceDelays[e];
      FDNOvra::DelayStorage* none = nullptr;
      if (!usedUp && preparedDelays_.compare_exchange_strong(none, prepared.get(), std::memory_order_acq_rel)) {
        prepared.release();  // back in place; newer rings, if any, took its place otherwise
      } else {
        RetireDelayStorage(std::move(prepared));
      }
    }
    delayPending_.fill(false);
    delayWaits_ = 0;
    PublishNetworkDelays();
    return;
  }
  std::unique_ptr<FDNOvra::DelayStorage> storage(preparedDelays_.exchange(nullptr, std::memory_order_acq_rel));
  if (!realTimeBatch_) delayWaits_ = 0;  // away from processing lines may grow at once
  if (storage) {
    bool fits = true;
    for (int e = 0; e < kEchoSources; ++e) {
      if (storage->delays[e] != sourceDelays[e] || (!storage->covered[e] && network->Delay(e) != sourceDelays[e])) {
        fits = false;
      }
    }
    if (!fits && realTimeBatch_ && network->AdoptDelays(*storage)) {
      // Rings prepared for values the store has moved on from since: the
      // newer values are being prepared and come as a change of their own,
      // so these serve until then rather than lines growing here. A synced
      // line prepared at another tempo than the host's now is looked at
      // again at the next block's tempo check: no change of a value comes
      // for a tempo change.
      for (int e = 0; e < kEchoSources; ++e) {
        if (network->Delay(e) == sourceDelays[e]) continue;
        sourceDelays[e] = network->Delay(e);
        ConvertShelf(e, linked[e + 1] ? 0 : e + 1);
        if (tempoSync[e + 1] != 0 && storage->tag != hostTempo) appliedTempo_[static_cast<size_t>(e)] = -1.0;
      }
      RetireDelayStorage(std::move(storage));
      delayPending_.fill(false);
      delayWaits_ = 0;
      PublishNetworkDelays();
      return;
    }
    const bool adopted = fits && network->AdoptDelays(*storage);
    // Taken or not, the rings are freed away from this thread.
    RetireDelayStorage(std::move(storage));
    if (adopted) {
      delayPending_.fill(false);
      delayWaits_ = 0;
      PublishNetworkDelays();
      return;
    }
    // Prepared against lines that have changed since: fresh rings are asked
    // of the setting side.
    if (!fits && realTimeBatch_) {
      host_.RequestPreparation();
      if (delayWaits_ == 0) delayWaits_ = 1;
    }
  } else if (realTimeBatch_ && delayWaits_ == 0 && preparing_.load(std::memory_order_relaxed)) {
    // None at all, where changes are prepared: the value moved on after its
    // preparation found nothing to build.
    host_.RequestPreparation();
    delayWaits_ = 1;
  }
  // While fresh rings are on their way the lines keep their delays, for at
  // most about half a second (a host may never let the request run).
  if (delayWaits_ > 0 && delayWaits_ < std::max(kMinDelayWaits, sampleRate / (2 * std::max(1, blockSize)))) {
    ++delayWaits_;
    return;  // still pending
  }
  delayPending_.fill(false);
  delayWaits_ = 0;
  for (int e = 0; e < kEchoSources && network; ++e) {
    if (network->Delay(e) == sourceDelays[e]) continue;
    const int32_t wanted = sourceDelays[e];
    sourceDelays[e] = network->Delay(e);
    SetNetworkDelay(e, wanted);
    // A line that could not grow keeps its delay; its shelf follows it.
    if (sourceDelays[e] != wanted) ConvertShelf(e, linked[e + 1] ? 0 : e + 1);
  }
  PublishNetworkDelays();
}

void Engine::PublishNetworkDelays() {
  for (int e = 0; e < kEchoSources; ++e) {
    networkDelays_[static_cast<size_t>(e)].store(network ? network->Delay(e) : 0, std::memory_order_relaxed);
  }
}

void Engine::PrepareDelays() {
  const int rate = GraphSampleRate();
  const int block = GraphBlockSize();
  if (rate <= 0 || block <= 0) return;
  preparing_.store(true, std::memory_order_relaxed);
  const double tempo = preparedTempo_.load(std::memory_order_relaxed);
  std::array<int32_t, kEchoSources> wanted{}, current{};
  std::array<bool, kEchoSources> covered{};
  bool any = false;
  for (int e = 0; e < kEchoSources; ++e) {
    const int s = e + 1;
    wanted[e] = SourceDelaySamples(static_cast<int32_t>(Parameter(SourceIndex(s, kSourceTempoSync))), tempo,
                                   static_cast<int32_t>(Parameter(SourceIndex(s, kSourceDelay))), rate);
    current[e] = networkDelays_[static_cast<size_t>(e)].load(std::memory_order_relaxed);
    covered[e] = wanted[e] != current[e];
    any = any || covered[e];
  }
  if (!any) return;
  std::unique_ptr<FDNOvra::DelayStorage> storage;
  try {
    storage = FDNOvra::PrepareDelays(wanted, covered, current, block, rate, LongestFreeDelay(rate));
  } catch (const std::bad_alloc&) {
    return;  // the change hooks then try on their own
  }
  storage->tag = tempo;  // the tempo the synced lines were prepared at
  // Rings prepared earlier and not taken are superseded.
  delete preparedDelays_.exchange(storage.release(), std::memory_order_acq_rel);
  CollectRetired();
}

void Engine::RetireDelayStorage(std::unique_ptr<FDNOvra::DelayStorage> storage) {
  FDNOvra::DelayStorage* node = storage.release();
  node->next = retiredDelays_.load(std::memory_order_relaxed);
  while (
      !retiredDelays_.compare_exchange_weak(node->next, node, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

// ---- "Oversample Factor": new overdrive stages ----

OverdriveStageSet::OverdriveStageSet() = default;
OverdriveStageSet::~OverdriveStageSet() = default;

std::unique_ptr<OverdriveStageSet> OverdriveStageSet::Build(int sampleRate, int factor, int blockSize) {
  auto set = std::make_unique<OverdriveStageSet>();
  set->factor = factor;
  set->sampleRate = sampleRate;
  set->blockSize = blockSize;
  set->starL = std::make_unique<OverdriveStage>(sampleRate, factor, blockSize);
  set->starR = std::make_unique<OverdriveStage>(sampleRate, factor, blockSize);
  for (auto& stage : set->echo) stage = std::make_unique<OverdriveStage>(sampleRate, factor, blockSize);
  return set;
}

void Engine::PrepareOversampling(int selection) {
  const int rate = GraphSampleRate();
  const int block = GraphBlockSize();
  if (rate <= 0 || block <= 0) return;
  std::unique_ptr<OverdriveStageSet> set;
  try {
    set = OverdriveStageSet::Build(rate, OversamplingFactor(selection, rate), block);
  } catch (const std::bad_alloc&) {
    return;  // the change hook then tries on its own
  }
  // A set prepared earlier and not taken is superseded.
  delete preparedStages_.exchange(set.release(), std::memory_order_acq_rel);
  CollectRetired();
}

void Engine::CollectRetired() {
  OverdriveStageSet* set = retiredStages_.exchange(nullptr, std::memory_order_acquire);
  while (set) {
    OverdriveStageSet* next = set->nextRetired;
    delete set;
    set = next;
  }
  FDNOvra::DelayStorage* storage = retiredDelays_.exchange(nullptr, std::memory_order_acquire);
  while (storage) {
    FDNOvra::DelayStorage* next = storage->next;
    delete storage;
    storage = next;
  }
}

void Engine::RetireOverdriveStages(std::unique_ptr<OverdriveStageSet> set) {
  // A lock-free push: the processing thread never frees memory itself.
  OverdriveStageSet* node = set.release();
  node->nextRetired = retiredStages_.load(std::memory_order_relaxed);
  while (!retiredStages_.compare_exchange_weak(node->nextRetired, node, std::memory_order_release,
                                               std::memory_order_relaxed)) {
  }
}

void Engine::InstallOverdriveStages(std::unique_ptr<OverdriveStageSet> set) {
  // The set carries the replaced stages away.
  std::swap(overdriveStarL, set->starL);
  std::swap(overdriveStarR, set->starR);
  for (int e = 0; e < kEchoSources; ++e) std::swap(overdrive[e], set->echo[e]);
  oversampleFactor = set->factor;
  RetireOverdriveStages(std::move(set));
}

bool Engine::RebuildOverdriveStages() {
  const int f = OversamplingFactor(oversampleSelection, sampleRate);
  if (!overdriveStarL && !network) {
    oversampleFactor = f;  // no graph yet: assembly builds them
    return true;
  }
  // Stages prepared on another thread are taken as they are; otherwise the
  // ten new stages are built here, before the old ones go, so a failed
  // allocation leaves the working stages in place. Stages prepared for
  // another factor were prepared for an earlier value: the newer one is
  // being prepared on the setting thread and comes as a change of its own,
  // so they serve until then rather than building on this thread.
  if (f == oversampleFactor) {
    // Another selection of the same factor: the stages start afresh, as new ones would.
    overdriveStarL->Restart();
    overdriveStarR->Restart();
    for (auto& stage : overdrive) stage->Restart();
    return true;
  }
  // The stages of every factor the rate allows were built with the graph:
  // they are swapped in afresh, the ones in use kept for a later change.
  if (std::unique_ptr<OverdriveStageSet>& spare = spareStages_[static_cast<size_t>(f)]) {
    const int previous = oversampleFactor;
    std::swap(overdriveStarL, spare->starL);
    std::swap(overdriveStarR, spare->starR);
    for (int e = 0; e < kEchoSources; ++e) std::swap(overdrive[e], spare->echo[e]);
    spare->factor = previous;
    oversampleFactor = f;
    overdriveStarL->Restart();
    overdriveStarR->Restart();
    for (auto& stage : overdrive) stage->Restart();
    spareStages_[static_cast<size_t>(previous)] = std::move(spare);
    return true;
  }
  std::unique_ptr<OverdriveStageSet> set(preparedStages_.exchange(nullptr, std::memory_order_acq_rel));
  if (set && (set->sampleRate != sampleRate || set->blockSize != blockSize)) RetireOverdriveStages(std::move(set));
  if (!set) {
    try {
      set = OverdriveStageSet::Build(sampleRate, f, blockSize);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  InstallOverdriveStages(std::move(set));
  return true;
}

}  // namespace ovra
