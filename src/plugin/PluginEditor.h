#pragma once
// What the instance knows of its editor. The instance builds one with itself
// (through the factory the format's module passes in) and keeps it for its
// life; it passes parameter changes on and asks it for views when the host
// opens the editor window. The instance never sees the editor's own type, so
// the plug-in library does not depend on the editor library.

#include <functional>
#include <memory>

#include "platform/EditorView.h"

namespace ovra {

class Ovra;

class PluginEditor {
 public:
  virtual ~PluginEditor() = default;
  // UI thread: a view for the host's editor calls (the editor outlives it).
  virtual std::unique_ptr<EditorView> CreateView() = 0;
  // Instance mutex held, any thread: parameter idx has a new value.
  virtual void OnParamChange(int idx) = 0;
  // Instance mutex held, any thread: every parameter may have a new value;
  // the same as OnParamChange for each, which an editor may do in one pass.
  virtual void OnAllParamsChanged(int count) {
    for (int i = 0; i < count; ++i) OnParamChange(i);
  }
  // Instance mutex held, any thread: after a preset or state restore.
  virtual void OnParamsRestored() = 0;
};

// Builds the editor of an instance; called once, at the end of the instance's
// construction (its parameters and presets exist then). An empty factory, or
// one returning null, leaves the instance without an editor.
using EditorFactory = std::function<std::unique_ptr<PluginEditor>(Ovra& plugin)>;

}  // namespace ovra
