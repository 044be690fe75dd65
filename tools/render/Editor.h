#pragma once
// The render host's editor options: --editor (the plug-in's editor in a
// window of ours, as a DAW shows it, with audio running) and --snapshot
// (the editor drawn off-screen into a PNG).
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "RenderPlugin.h"

namespace ovra::render {

// Opens the loaded plug-in's editor in a top-level window and returns when
// the user closes that window. `audio` runs on its own thread meanwhile and
// must return soon after `stop` turns true. Throws std::runtime_error when
// there is no X display or the plug-in has no editor.
void RunEditorWindow(RenderPlugin& plugin, const std::function<void(const std::atomic<bool>& stop)>& audio);

// Builds an instance of Ovra in this process, gives it the normalised
// parameter values (one per parameter, in index order) and writes its editor,
// drawn off-screen at the scale (percent), to a PNG file. Throws
// std::runtime_error on failure.
// With `headPose` (yaw, pitch, roll in degrees), the editor shows that head
// pose as tracked. hoverX, hoverY >= 0: the pointer rests there (editor
// pixels), so the readout of the control under it is drawn too.
void WriteEditorSnapshot(const std::vector<float>& normalized, const std::string& path, int scalePercent = 100,
                         const float* headPose = nullptr, int hoverX = -1, int hoverY = -1);

// Whether the editor offers this scale (percent).
bool IsEditorScale(int percent);
// Makes plug-ins loaded from now on open their editor at this scale (through
// the environment variable the editor kit reads).
void SetPluginEditorScale(int percent);

}  // namespace ovra::render
