#pragma once
// The seam between the Ovra instance and its processing chain: the wet path of
// one processing block (input conversion, tremolo, sources, echo network,
// binaural rendering, spreaders, sum and DC blocking), its graph assembly and
// its parameter handling. Ovra owns one WetChain and calls it from its hooks,
// always with the instance mutex held. Without a chain the wet signal is silence.

#include <memory>

namespace ovra {

class Ovra;
class EngineListener;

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
  // Audio thread: the wet signal of one block of exactly blockSize frames.
  // in[0], in[1] are the block's double input channels; sumL and sumR receive
  // the summed, DC-blocked wet signal. Never throws.
  virtual void ProcessBlock(const double* const* in, float* sumL, float* sumR, int n) = 0;
  // Parameter idx changed its value (host, editor, preset or state restore).
  // Ovra has already updated its own mirrors of "Mix percent" and "Gain".
  virtual void OnParamChange(int idx) = 0;
  // Attaches the editor's listener (null detaches it): a chain that shows
  // control groups or pad copies reports them there, and at once hands over
  // its whole current state. A chain with nothing to show ignores it.
  virtual void SetListener(EngineListener* listener) { (void)listener; }
};

// Creates the processing chain of an instance (WetChainFactory.cpp); null
// while there is none, and the wet signal is then silence.
std::unique_ptr<WetChain> CreateWetChain(Ovra& plugin);

}  // namespace ovra
