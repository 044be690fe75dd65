/*
 * Draws this build's Ovra editor off-screen for --snapshot and holds the editor-scale helpers.
 * WriteEditorSnapshot builds an in-process Ovra instance rather than using the loaded plug-in,
 * then sets its scale and parameters. When a head pose is given, it runs one silent block so the
 * pose reaches the editor, and when hover coordinates are given, it rests the pointer there. It
 * then renders the editor and writes a PNG; any failing step throws std::runtime_error.
 */
#include <cstdlib>
#include <vector>
#include <stdexcept>
#include <string>

#include "Editor.h"
#include "gui/IGraphics.h"
#include "gui/UserSettings.h"
#include "gui/ImageCodec.h"
#include "modules/OvraEditorFactory.h"
#include "plugin/Ovra.h"

namespace ovra::render {

bool IsEditorScale(int percent) {
  for (int s : kEditorScales) {
    if (s == percent) return true;
  }
  return false;
}

void SetPluginEditorScale(int percent) {
  const std::string value = std::to_string(percent);
#ifdef _WIN32
  _putenv_s(kEditorScaleVariable, value.c_str());
#else
  // The final 1 replaces a value that is already set.
  setenv(kEditorScaleVariable, value.c_str(), 1);
#endif
}

void WriteEditorSnapshot(const std::vector<float>& normalized, const std::string& path, int scalePercent,
                         const float* headPose, int hoverX, int hoverY) {
  Ovra plugin(nullptr, MakeOvraEditor);
  std::unique_ptr<EditorView> view = plugin.HasEditor() ? plugin.CreateEditorView() : nullptr;
  if (!view) throw std::runtime_error("the plug-in has no editor");
  view->SetScale(scalePercent);
  // Extra values are ignored, and parameters without a value keep their defaults.
  const int n = std::min(plugin.NParams(), static_cast<int>(normalized.size()));
  for (int i = 0; i < n; ++i) plugin.HostSetParameter(i, normalized[size_t(i)]);
  if (headPose) {
    // One processed block takes the pose in, as the audio thread does.
    plugin.HostFeedHeadPose(headPose[0], headPose[1], headPose[2]);
    plugin.HostSetSampleRate(44100.0);
    plugin.HostSetBlockSize(512);
    plugin.HostSetActive(true);
    std::vector<double> silence[2] = {std::vector<double>(512), std::vector<double>(512)};
    double* io[2] = {silence[0].data(), silence[1].data()};
    // Processing is in place: the same silent buffers serve as input and output.
    plugin.HostProcessDouble(io, io, 512);
    plugin.HostSetActive(false);
  }
  IGraphics* g = GraphicsOf(*view);
  if (g && hoverX >= 0 && hoverY >= 0) {
    g->OnMouseOver(hoverX, hoverY, IMouseMod());
    // Ticking the whole readout delay at once makes the readout appear in this single frame.
    g->TickReadout(g->ReadoutDelayFrames());
  }
  Image image;
  if (!SnapshotEditor(*view, image)) throw std::runtime_error("the editor cannot be drawn off-screen");
  if (!WritePngFile(image, path)) throw std::runtime_error("cannot write " + path);
}

}  // namespace ovra::render
