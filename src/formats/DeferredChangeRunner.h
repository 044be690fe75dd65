#pragma once
// A thread that runs the deferred part of parameter changes made on the
// audio thread (PluginBase::HostRunDeferredChanges), for plug-in formats whose
// hosts offer no thread to run it on (VST 2.4 has neither a main-thread
// callback nor a worker). One thread serves every registered instance of the
// module: it exists while any is registered and looks for work every few
// milliseconds, so the audio thread never has to signal it.

namespace ovra {

class PluginBase;

class DeferredChangeRunner {
 public:
  // Any thread but the audio thread. Register starts the thread with the
  // first instance; Unregister returns once the thread no longer uses the
  // instance, and stops the thread with the last one.
  static void Register(PluginBase* plugin);
  static void Unregister(PluginBase* plugin);
  // Instances registered now (for tests).
  static int Registered();
};

}  // namespace ovra
