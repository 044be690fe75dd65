#include "plugin/EngineChain.h"

#include <new>

#include "plugin/Ovra.h"

namespace ovra {

EngineChain::EngineChain(Ovra& plugin) : plugin(plugin), engine(*this) {}

void EngineChain::Assemble(int sampleRate, int blockSize) {
  // The engine has already torn down whatever it built; the instance hears
  // of the failure and keeps its wet signal silent.
  if (!engine.Assemble(sampleRate, blockSize)) throw std::bad_alloc();
}

double EngineChain::ParameterValue(int index) const {
  const Parameter* p = plugin.GetParam(index);
  return p ? p->Value() : 0.0;
}

double EngineChain::HostTempo() { return plugin.GetHostTempo(); }

}  // namespace ovra
