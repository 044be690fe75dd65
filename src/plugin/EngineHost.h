#pragma once

namespace ovra {

// What the engine needs from whoever hosts it: the plug-in instance, or a
// test or tool that drives the engine without a plug-in host.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Current value of parameter `index` in its own units (clamped to its range).
  virtual double ParameterValue(int index) const = 0;
  // Transport tempo in beats per minute; 0 when the host reports none.
  virtual double HostTempo() = 0;
  // Audio thread, must neither wait nor allocate: the engine asks for its
  // delay rings to be prepared afresh (PrepareDelays) away from this thread.
  virtual void RequestPreparation() {}
};

}  // namespace ovra
