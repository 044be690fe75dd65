#include "plugin/EngineChain.h"
#include "plugin/WetChain.h"

namespace ovra {

// The processing chain of an instance: the engine behind the WetChain seam.
std::unique_ptr<WetChain> CreateWetChain(Ovra& plugin) { return std::make_unique<EngineChain>(plugin); }

}  // namespace ovra
