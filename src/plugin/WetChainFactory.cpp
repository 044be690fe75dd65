#include "plugin/WetChain.h"

namespace ovra {

// The processing chain plugs in here: return the chain for the instance.
std::unique_ptr<WetChain> CreateWetChain(Ovra& /*plugin*/) { return nullptr; }

}  // namespace ovra
