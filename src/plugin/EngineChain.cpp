#include "plugin/EngineChain.h"

#include <new>

#include "plugin/Ovra.h"
#include "plugin/Parameters.h"

namespace ovra {

EngineChain::EngineChain(Ovra& plugin) : plugin(plugin), engine(*this) {}

void EngineChain::Assemble(int sampleRate, int blockSize) {
  // The engine has already torn down whatever it built; the instance hears
  // of the failure and keeps its wet signal silent.
  if (!engine.Assemble(sampleRate, blockSize)) throw std::bad_alloc();
}

void EngineChain::OnAllParamsChanged(std::span<const double> values) {
  if (values.size() != static_cast<size_t>(Engine::kParameters)) {
    WetChain::OnAllParamsChanged(values);
    return;
  }
  engine.ParametersRestored(values.first<Engine::kParameters>());
}

void EngineChain::PrepareParamChange(int idx, double value) {
  (void)value;
  if (NeedsPreparing(idx)) engine.PrepareDelays();
}

// An echo source's tempo sync, whose lines may be longer than the longest
// "Delay" the lines are built for. "Delay" itself and "Oversample Factor"
// need nothing: the lines hold every "Delay", and the stages of every
// factor are built with the graph.
bool EngineChain::NeedsPreparing(int idx) const {
  if (idx >= SourceParamIndex(1, 0) && idx < kFirstSourceParam + kNumSources * kSourceParamCount) {
    const int k = (idx - kFirstSourceParam) % kSourceParamCount;
    return k == kSourceTempoSync;
  }
  return false;
}

double EngineChain::ParameterValue(int index) const {
  const Parameter* p = plugin.GetParam(index);
  return p ? p->Value() : 0.0;
}

double EngineChain::HostTempo() { return plugin.GetHostTempo(); }

void EngineChain::RequestPreparation() { plugin.RequestPreparation(); }

}  // namespace ovra
