#pragma once
// ovra-render's editor modes: --snapshot (this build's editor drawn into a
// PNG with the options' program and parameters) and --editor (the plug-in's
// editor in a window while the input loops through it in real time).

#include <string>

#include "Options.h"

namespace ovra::render {

// Runs --snapshot or --editor as the options say; the tool's exit status.
int RunEditorOrSnapshot(const Options& o, const std::string& pluginPath);

}  // namespace ovra::render
