#pragma once
// The editor Ovra's plug-in modules embed, as the factory an instance takes:
// for the modules, and for tools and tests that build instances the way the
// modules do. The editor's own type stays inside the editor library; what
// hosts and tools need of it goes through the PluginEditor and EditorView
// seams.

#include <memory>

#include "plugin/PluginEditor.h"

namespace ovra {

class Ovra;

std::unique_ptr<PluginEditor> MakeOvraEditor(Ovra& plugin);

}  // namespace ovra
