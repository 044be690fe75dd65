/*
 * Builds the bare editor's graphics at its fixed size, attaches the background, syncs from
 * parameters, and closes the window on destruction.
 */
#include "gui/BareEditor.h"

namespace ovra {

BareEditor::BareEditor(PluginBase* plug) : graphics(std::make_unique<IGraphics>(plug, kWidth, kHeight)) {
  graphics->HandleMouseOver(true);
  graphics->AttachBackground(kBackgroundId, kBackgroundName);
  graphics->SyncFromParameters();
}

BareEditor::~BareEditor() { graphics->CloseWindow(); }

}  // namespace ovra
