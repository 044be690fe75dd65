#pragma once
// The editor window of the plug-in before its controls exist: the background
// image in a real window, with the controls framework running. Plug-ins
// return it from CreateEditorView() until their own editor is built.
#include <memory>

#include "platform/EditorView.h"
#include "gui/IGraphics.h"

namespace ovra {

class BareEditor final : public EditorView, public EditorSnapshotSource {
 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 600;
  static constexpr int kBackgroundId = 101;
  static constexpr const char* kBackgroundName = "resources/img/Ovra.png";

  explicit BareEditor(PluginBase* plug);
  ~BareEditor() override;

  int Width() const override { return kWidth; }
  int Height() const override { return kHeight; }
  bool Open(void* parentWindow) override { return graphics->OpenWindow(parentWindow); }
  void Close() override { graphics->CloseWindow(); }
  void Idle() override {}

  IGraphics& Graphics() { return *graphics; }
  IGraphics& SnapshotGraphics() override { return *graphics; }

 private:
  std::unique_ptr<IGraphics> graphics;
};

}  // namespace ovra
