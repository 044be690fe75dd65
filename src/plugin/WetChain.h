#pragma once
// The seam between the Ovra instance and its processing chain: the wet path of
// one processing block (input conversion, tremolo, sources, echo network,
// binaural rendering, spreaders, sum and DC blocking), its graph assembly and
// its parameter handling. Ovra owns one WetChain and calls it from one thread
// at a time: the audio thread while processing (changes are applied at the
// start of a block), otherwise the thread configuring it. Only
// PrepareParamChange and CollectGarbage come from other threads while the
// chain processes. Without a chain the wet signal is silence.

#include <memory>
#include <span>

#include "binaural/Geometry.h"

namespace ovra {

class Ovra;

class WetChain {
 public:
  virtual ~WetChain() = default;

  // Builds every processing object for the rate and block size from the
  // current parameter values (the graph assembly). May allocate and throw;
  // Ovra calls Teardown first and tears down again when this throws.
  virtual void Assemble(int sampleRate, int blockSize) = 0;
  // Destroys every processing object; safe on a partial or empty graph.
  virtual void Teardown() = 0;
  // Clears all signal states and aligns LFO phases to the host timeline;
  // samplePosition is |host sample position| (1 when the host reports none).
  virtual void Reset(double samplePosition) = 0;
  // Processing restarts as in a freshly assembled graph, without
  // allocating: what Reset leaves (the state carried from block to block
  // beside the signal) starts over too. Reset follows.
  virtual void Restart() {}
  // Audio thread, at the start of the first block after assembly or a
  // reset, after the changes made since are applied: they take effect at
  // once, as if the graph had been assembled with them; LFOs stand at
  // samplePosition (as Reset takes it) at the rates set now. No allocation.
  virtual void Settle(double samplePosition) { (void)samplePosition; }
  // Audio thread: the wet signal of one block of exactly blockSize frames.
  // in[0], in[1] are the block's double input channels; sumL and sumR receive
  // the summed, DC-blocked wet signal. Never throws.
  virtual void ProcessBlock(const double* const* in, float* sumL, float* sumR, int n) = 0;
  // Audio thread, before ProcessBlock: the tracked head's rotation for this
  // block (inactive: no tracking, the listener rotation alone applies).
  virtual void SetHeadRotation(bool active, const Quaternion& head) {
    (void)active;
    (void)head;
  }
  // Parameter idx changed to `value` (host, editor, text entry). Ovra has
  // already updated its own mirrors of "Mix percent" and "Gain".
  virtual void OnParamChange(int idx, double value) = 0;
  // A preset or state restore: every parameter, values[idx] in index order.
  virtual void OnAllParamsChanged(std::span<const double> values) {
    for (size_t i = 0; i < values.size(); ++i) OnParamChange(static_cast<int>(i), values[i]);
  }
  // The changes applied between these two calls form one batch, all taking
  // effect before the next processed sample; a chain may collect the work
  // they share (clears) and do it once at the end.
  // `processing`: the batch runs on the audio thread while it processes.
  virtual void BeginParamChanges(bool processing) { (void)processing; }
  virtual void EndParamChanges() {}
  // Any thread, mutex held, possibly while the chain processes: parameter idx
  // is about to change to `value` (the store already holds it); whatever
  // applying it would allocate can be built here.
  virtual void PrepareParamChange(int idx, double value) { (void)idx, (void)value; }
  // Any thread, no lock needed: whether PrepareParamChange builds anything
  // for parameter idx. A change of such a parameter from the audio thread
  // waits until it is prepared on another thread.
  virtual bool NeedsPreparing(int idx) const {
    (void)idx;
    return false;
  }
  // The same for a preset or state restore: the store holds every value.
  virtual void PrepareAllParamsChanged() {}
  // Not the audio thread: frees what processing replaced.
  virtual void CollectGarbage() {}
};

// Creates the processing chain of an instance (WetChainFactory.cpp); null
// while there is none, and the wet signal is then silence.
std::unique_ptr<WetChain> CreateWetChain(Ovra& plugin);

}  // namespace ovra
