/*
 * Adapts Engine to the WetChain interface and, privately, serves as the engine's EngineHost,
 * answering parameter reads, host tempo and preparation requests from the Ovra instance. Each
 * WetChain operation forwards to one engine call; Assemble turns a failed build into
 * std::bad_alloc.
 */
#pragma once

#include "plugin/Engine.h"
#include "plugin/WetChain.h"

namespace ovra {

class Ovra;

// The engine behind the instance's WetChain seam: parameter values and the
// host tempo come from the instance's stores; the instance calls every
// operation with its mutex held.
class EngineChain final : public WetChain, private EngineHost {
 public:
  explicit EngineChain(Ovra& plugin);

  void Assemble(int sampleRate, int blockSize) override;
  void Teardown() override { engine.Teardown(); }
  void Reset(double samplePosition) override { engine.ResetChain(samplePosition); }
  void Restart() override { engine.RestartChain(); }
  void Settle(double samplePosition) override { engine.SettleChain(samplePosition); }
  // in[0] is taken as the left channel and in[1] as the right, so in must hold at least two
  // channels.
  void ProcessBlock(const double* const* in, float* sumL, float* sumR, int n) override {
    engine.ProcessBlock(in[0], in[1], sumL, sumR, n);
  }
  void SetHeadRotation(bool active, const Quaternion& head) override { engine.SetHeadRotation(active, head); }
  void OnParamChange(int idx, double value) override { engine.ParameterChanged(idx, value); }
  void OnAllParamsChanged(std::span<const double> values) override;
  // `processing` becomes the engine's realTime flag: no echo line grows during that batch.
  void BeginParamChanges(bool processing) override { engine.BeginChanges(processing); }
  void EndParamChanges() override { engine.EndChanges(); }
  void PrepareParamChange(int idx, double value) override;
  bool NeedsPreparing(int idx) const override;
  void PrepareAllParamsChanged() override { engine.PrepareDelays(); }
  void CollectGarbage() override { engine.CollectRetired(); }

 private:
  double ParameterValue(int index) const override;
  double HostTempo() override;
  void RequestPreparation() override;

  Ovra& plugin;
  // Built with this object as its host; declared after plugin, so plugin is bound first.
  Engine engine;
};

}  // namespace ovra
