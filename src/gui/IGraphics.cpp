/*
 * Runs the editor: owns its controls, canvas, background and platform window, and turns window
 * events into control calls. Mouse input is converted to layout coordinates, hit-tested from the
 * topmost control down, and bracketed with the plug-in's begin/end edit calls; a popup or prompt
 * run inside a handler ends that gesture early. Each window frame applies pending scale changes,
 * advances the rest timer for readout labels, and redraws either everything or the merged areas of
 * dirty controls and pending rectangles before presenting them. The display scale comes from the
 * environment, the user's menu choice, the settings file or the host, in that order of precedence,
 * and a choice the host later refuses is reverted on the next frame.
 */
#include "gui/IGraphics.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/PluginBase.h"
#include "gui/ImageCodec.h"
#include "gui/UserSettings.h"

namespace ovra {

namespace {

// The EditorView a host drives: opens and closes the editor's window.
class GraphicsView final : public EditorView, public EditorSnapshotSource {
 public:
  explicit GraphicsView(IGraphics& g) : graphics(g) {}
  // Destroying the view closes the window, but the IGraphics stays alive.
  ~GraphicsView() override { graphics.CloseWindow(); }
  int Width() const override { return graphics.ScaledWidth(); }
  int Height() const override { return graphics.ScaledHeight(); }
  void SetHostResize(std::function<bool(int, int)> request) override { graphics.SetHostResize(std::move(request)); }
  void HostRefusedResize() override { graphics.HostRefusedResize(); }
  bool SetHostScale(double factor) override { return graphics.SetHostScale(factor); }
  bool Open(void* parentWindow) override { return graphics.OpenWindow(parentWindow); }
  bool OpenPumped(void* parentWindow) override { return graphics.OpenWindow(parentWindow, true); }
  int PumpFd() const override { return graphics.WindowPumpFd(); }
  void Pump() override { graphics.PumpWindow(); }
  void Close() override { graphics.CloseWindow(); }
  // The window runs its own thread and timer; the host's idle calls are not needed.
  void Idle() override {}
  unsigned long WindowHandle() const override { return graphics.WindowHandle(); }
  int ScalePercent() const override { return graphics.ScalePercent(); }
  void SetScale(int percent) override { graphics.SetScale(percent); }
  IGraphics& SnapshotGraphics() override { return graphics; }

 private:
  IGraphics& graphics;
};

}  // namespace

IGraphics* GraphicsOf(EditorView& view) {
  // Views made elsewhere do not derive from EditorSnapshotSource and yield null.
  auto* source = dynamic_cast<EditorSnapshotSource*>(&view);
  return source ? &source->SnapshotGraphics() : nullptr;
}

bool SnapshotEditor(EditorView& view, Image& out) {
  IGraphics* g = GraphicsOf(view);
  if (!g) return false;
  // A full redraw first, so the copy shows every control's current state.
  g->DrawAll();
  out = g->GetCanvas().ToImage();
  return true;
}

IGraphics::IGraphics(PluginBase* plug, int width, int height, int fps)
    : mPlug(plug), mWidth(width), mHeight(height), mFPS(fps), mCanvas(width, height) {}

IGraphics::~IGraphics() { CloseWindow(); }

// ---- Display scale ------------------------------------------------------------

int IGraphics::ScaledWidth() const { return static_cast<int>(std::lround(mWidth * Scale())); }
int IGraphics::ScaledHeight() const { return static_cast<int>(std::lround(mHeight * Scale())); }

// At 100 % the division is skipped; otherwise window pixels are divided by the scale and floored,
// e.g. window x 599 at scale 1.5 gives 399.
int IGraphics::ToLayoutX(int x) const { return ScalePercent() == 100 ? x : static_cast<int>(std::floor(x / Scale())); }
int IGraphics::ToLayoutY(int y) const { return ScalePercent() == 100 ? y : static_cast<int>(std::floor(y / Scale())); }

void IGraphics::SetScale(int percent) { ApplyScale(percent, HostResize::Tell); }

bool IGraphics::ApplyScale(int percent, HostResize how) {
  bool offered = false;
  // Percentages not in kEditorScales are ignored and reported as success, as is the current scale.
  for (int s : kEditorScales) offered = offered || s == percent;
  if (!offered || percent == ScalePercent()) return true;
  const bool open = mWindow && mWindow->IsOpen();
  std::function<bool(int, int)> request;
  if (open && how != HostResize::None) {
    std::lock_guard<std::mutex> lock(mHostResizeMutex);
    // The callback is copied under the lock and called outside it.
    request = mHostResize;
  }
  const int width = static_cast<int>(std::lround(mWidth * (percent / 100.0)));
  const int height = static_cast<int>(std::lround(mHeight * (percent / 100.0)));
  // The host's window holds the editor: a size it will not give, the
  // editor does not take either (it would be clipped, or sit in margins).
  if (request && how == HostResize::Ask && !request(width, height)) return false;
  mScalePercent.store(percent, std::memory_order_relaxed);
  const double scale = Scale();
  mCanvas.Resize(ScaledWidth(), ScaledHeight());
  mCanvas.SetScale(scale);
  // The resized canvas holds nothing drawn yet, so the next frame redraws everything.
  mNeedFullRedraw = true;
  if (open) {
    mWindow->SetScale(scale);
    mWindow->Resize(ScaledWidth(), ScaledHeight());
    if (request && how == HostResize::Tell) request(ScaledWidth(), ScaledHeight());
  }
  return true;
}

// Only sets a flag; OnWindowFrame does the revert on the window's thread.
void IGraphics::HostRefusedResize() { mRevertChoice.store(true, std::memory_order_release); }

void IGraphics::EnableScaleMenu(const std::string& settingsFolder) {
  mSettingsFolder = settingsFolder;
  mScaleMenu.Clear();
  // Items follow kEditorScales' order, so item i stands for kEditorScales[i] in ChooseScale.
  for (int s : kEditorScales) mScaleMenu.AddItem("Scale " + std::to_string(s) + " %");
  const int forced = EnvironmentEditorScale();
  // 0 means none, falling through to the stored value and then the default.
  const int stored = forced ? forced : ReadEditorScale(settingsFolder);
  SetScale(stored ? stored : DefaultEditorScale());
}

void IGraphics::SetBackgroundMenu(std::function<void(IPopupMenu&)> build,
                                  std::function<void(const IPopupMenu*, int, int)> chosen) {
  mBuildBackgroundMenu = std::move(build);
  mBackgroundChosen = std::move(chosen);
}

bool IGraphics::PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text) {
  if (!mWindow || !mWindow->IsOpen()) return false;
  // Marks that a modal ran, so EndGestureIfNested ends the current gesture afterwards.
  mNestedRan = true;
  IText scaled = style;
  // The box is shown in physical pixels, so the font size is scaled too: 14 at 1.5 becomes 21.
  scaled.size = static_cast<int>(std::lround(scaled.size * Scale()));
  return mWindow->PromptText(mCanvas.ToPhysical(area), scaled, maxChars, text);
}

void IGraphics::SetHostResize(std::function<bool(int, int)> request) {
  std::lock_guard<std::mutex> lock(mHostResizeMutex);
  mHostResize = std::move(request);
}

void IGraphics::ChooseScale(const IPopupMenu* chosen) {
  // Null (menu dismissed or window closed) or another menu is ignored.
  if (chosen != &mScaleMenu) return;
  const int i = mScaleMenu.GetChosenItemIdx();
  // Also rejects -1, the index CreateIPopupMenu sets before showing.
  if (i < 0 || i >= mScaleMenu.GetNItems()) return;
  const int percent = kEditorScales[i];
  const int scaleBefore = ScalePercent();
  if (!ApplyScale(percent, HostResize::Ask)) return;
  // The previous scale, choice and stored value are saved only after the host accepted, for the
  // revert in OnWindowFrame.
  mScaleBeforeChoice.store(scaleBefore, std::memory_order_relaxed);
  mChosenBeforeChoice.store(mChosenScale.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Read before the write below, so it holds the value stored before this choice.
  mStoredBeforeChoice.store(ReadEditorScale(mSettingsFolder), std::memory_order_relaxed);
  // Remembered here too: the user's choice wins over the host's scale even
  // where the settings file cannot be written.
  mChosenScale.store(percent, std::memory_order_relaxed);
  WriteEditorScale(mSettingsFolder, percent);
}

int IGraphics::UserScale() const {
  if (const int forced = EnvironmentEditorScale()) return forced;
  // A choice made in this editor wins over the settings file.
  if (const int chosen = mChosenScale.load(std::memory_order_relaxed)) return chosen;
  // Read again: another instance's editor may have stored a choice since.
  return mSettingsFolder.empty() ? 0 : ReadEditorScale(mSettingsFolder);
}

bool IGraphics::SetHostScale(double factor) {
  if (!std::isfinite(factor) || factor <= 0.0) return false;
  const int user = UserScale();
  // e.g. factor 1.25 asks NearestEditorScale for 125.
  const int percent = user ? user : NearestEditorScale(factor * 100.0);
  if (WindowIsOpen()) {
    // Only the window's thread resizes an open window.
    mPendingScale.store(percent, std::memory_order_relaxed);
  } else {
    // Cleared so an older pending scale is not applied over this one at the next open.
    mPendingScale.store(0, std::memory_order_relaxed);
    SetScale(percent);
  }
  // True only when the host's factor decided the scale.
  return user == 0;
}

IBitmap IGraphics::LoadIBitmap(int id, const char* name, int nStates) {
  // Decoded once per process and shared by every instance.
  static std::mutex cacheMutex;
  static std::map<std::pair<int, std::string>, std::shared_ptr<const Image>> cache;
  auto load = [](int resource, const std::string& file) -> std::shared_ptr<const Image> {
    const std::pair<int, std::string> key(resource, file);
    auto it = cache.find(key);
    if (it == cache.end()) {
      const EmbeddedBlob blob = GetModuleResources().FindImage(resource, file.c_str());
      auto image = std::make_shared<Image>();
      // A failed load or decode is not cached, so the next call tries again.
      if (!blob || !GetImageCodec().Decode(blob.data, blob.size, *image)) return nullptr;
      it = cache.emplace(key, std::move(image)).first;
    }
    return it->second;
  };
  // The lock is held over both lookups and any decode.
  std::lock_guard<std::mutex> lock(cacheMutex);
  const std::string file = name ? name : "";
  std::shared_ptr<const Image> image = load(id, file);
  if (!image) return IBitmap();
  // The twice-size version: resource id + 100, "name@2x.png".
  const size_t dot = file.rfind(".png");
  const std::string file2x = dot == std::string::npos ? std::string() : file.substr(0, dot) + "@2x.png";
  std::shared_ptr<const Image> image2x = file2x.empty() ? nullptr : load(id + kResourceIdOf2x, file2x);
  return IBitmap(image, nStates, image2x);
}

bool IGraphics::AttachBackground(int id, const char* name) {
  mBackground = LoadIBitmap(id, name, 1);
  mNeedFullRedraw = true;
  // False when the image could not be found or decoded.
  return static_cast<bool>(mBackground);
}

int IGraphics::AttachControl(IControl* control) {
  control->mGraphics = this;
  // Later controls draw over earlier ones and are hit first by the mouse.
  mControls.emplace_back(control);
  return NControls() - 1;
}

void IGraphics::SyncFromParameters() {
  if (!mPlug) return;
  for (auto& c : mControls) {
    // Unlike SetParametersFromPlug, this updates the control that is pushing too.
    if (const Parameter* p = mPlug->GetParam(c->ParamIdx())) c->SetValueFromPlug(p->GetNormalized());
  }
}

void IGraphics::SetParameterFromPlug(int paramIdx, double normalized) {
  const IControl* pushing = mPushingControl.load(std::memory_order_relaxed);
  for (auto& c : mControls) {
    // The control pushing this parameter (set in IControl::SetDirty) is skipped, so the echo does
    // not overwrite its value during the push.
    if (c->ParamIdx() == paramIdx && c.get() != pushing) c->SetValueFromPlug(normalized);
  }
}

void IGraphics::SetParametersFromPlug() {
  if (!mPlug) return;
  const IControl* pushing = mPushingControl.load(std::memory_order_relaxed);
  for (auto& c : mControls) {
    if (c.get() == pushing) continue;
    if (const Parameter* p = mPlug->GetParam(c->ParamIdx())) c->SetValueFromPlug(p->GetNormalized());
  }
}

void IGraphics::SetControlFromPlug(int controlIdx, double normalized) {
  if (IControl* c = GetControl(controlIdx)) c->SetValueFromPlug(normalized);
}

void IGraphics::HideControl(int paramIdx, bool hide) {
  for (auto& c : mControls) {
    // Every control bound to the index is hidden or shown, not just the first.
    if (c->ParamIdx() == paramIdx) c->Hide(hide);
  }
}

void IGraphics::SetAllControlsDirty() {
  for (auto& c : mControls) c->Redraw();
  mNeedFullRedraw = true;
}

void IGraphics::DrawBackgroundColumn(int x, const IRECT& r) { mCanvas.FillFromColumn(mBackground, x, r); }

// ---- Window -----------------------------------------------------------------

bool IGraphics::OpenWindow(void* parent, bool pumped) {
  // Any window already open is closed before the window is reused or created.
  CloseWindow();
  // A window closed in the middle of a gesture or while hovering left both
  // open: end the host's edit and the control's hover state now.
  if (mMouseCapture >= 0 && mMouseCapture < NControls()) {
    const int paramIdx = mControls[size_t(mMouseCapture)]->ParamIdx();
    if (mPlug && mPlug->GetParam(paramIdx)) mPlug->EndInformHostOfParamChange(paramIdx);
  }
  // Before the lock: OnMouseOut only resets hover and readout state.
  OnMouseOut();
  std::lock_guard<std::mutex> lock(mWindowMutex);
  // Created once and reused on later opens; if creation fails the editor stays closed and
  // OpenWindow returns false.
  if (!mWindow) mWindow = CreatePlatformWindow(*this);
  mMouseCapture = -1;
  mNeedFullRedraw = true;
  if (!mWindow) return false;
  // The host's scale that came while the window was closed.
  if (const int percent = mPendingScale.exchange(0, std::memory_order_relaxed)) SetScale(percent);
  mWindow->SetScale(Scale());
  return pumped ? mWindow->OpenPumped(parent, ScaledWidth(), ScaledHeight())
                : mWindow->Open(parent, ScaledWidth(), ScaledHeight());
}

int IGraphics::WindowPumpFd() const {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  return mWindow ? mWindow->PumpFd() : -1;
}

void IGraphics::PumpWindow() {
  PlatformWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(mWindowMutex);
    window = mWindow.get();
  }
  if (window) window->Pump();
}

void IGraphics::CloseWindow() {
  // Not under the mutex: closing waits for the window's thread, which may
  // itself be asking whether the window is open.
  PlatformWindow* window = nullptr;
  {
    std::lock_guard<std::mutex> lock(mWindowMutex);
    window = mWindow.get();
  }
  if (window) window->Close();
}

bool IGraphics::WindowIsOpen() const {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  return mWindow && mWindow->IsOpen();
}

bool IGraphics::WindowCloseRequested() const {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  return mWindow && mWindow->CloseRequested();
}

unsigned long IGraphics::WindowHandle() const {
  std::lock_guard<std::mutex> lock(mWindowMutex);
  return mWindow ? mWindow->NativeHandle() : 0;
}

std::unique_ptr<EditorView> IGraphics::CreateView() { return std::make_unique<GraphicsView>(*this); }

// ---- Drawing ----------------------------------------------------------------

void IGraphics::DrawArea(const IRECT& area) {
  mCanvas.SetClip(area);
  if (mBackground) {
    // The whole background is drawn; the clip limits it to the area.
    mCanvas.DrawBitmap(mBackground, IRECT(0, 0, mBackground.W, mBackground.H), 1);
  } else {
    mCanvas.Clear(COLOR_BLACK);
  }
  for (auto& c : mControls) {
    // Hidden controls and those outside the area are skipped; the rest draw in attach order.
    if (c->IsHidden() || !c->GetRECT().Intersects(area)) continue;
    c->Draw(*this);
  }
  // The readout lies over every control.
  if (mReadout.Visible() && mReadout.Rect().Intersects(area)) mReadout.Draw(*this);
  mCanvas.ResetClip();
}

void IGraphics::DrawAll() {
  for (auto& c : mControls) {
    // Each control's IsDirty is still called before its flag is cleared.
    c->IsDirty();
    c->ClearDirty();
  }
  mNeedFullRedraw = false;
  // Pending areas are dropped because the whole canvas is drawn.
  mPendingAreas.clear();
  DrawArea(IRECT(0, 0, mWidth, mHeight));
}

IRECT IGraphics::DrawDirty() {
  if (mNeedFullRedraw) {
    DrawAll();
    return IRECT(0, 0, mWidth, mHeight);
  }
  // Dirty rectangles merged where they overlap; each merged area is drawn
  // once with every control that reaches into it.
  std::vector<IRECT> wanted;
  // Readout areas from RedrawArea join the dirty controls' rectangles; swapping empties the
  // pending list.
  wanted.swap(mPendingAreas);
  for (auto& c : mControls) {
    if (!c->IsDirty()) continue;
    c->ClearDirty();
    wanted.push_back(c->GetRECT());
  }
  std::vector<IRECT> areas;
  for (const IRECT& w : wanted) {
    // Clipped to the layout, dropping areas that lie entirely outside.
    IRECT r = w.Intersect(IRECT(0, 0, mWidth, mHeight));
    if (r.Empty()) continue;
    // Merging repeats because a grown rectangle may now reach areas it missed: (0,0,10,10) and
    // (5,5,20,20) merge to (0,0,20,20), which may then take in (18,18,30,30).
    for (bool merged = true; merged;) {
      merged = false;
      for (size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].Intersects(r)) {
          r = r.Union(areas[i]);
          areas.erase(areas.begin() + long(i));
          merged = true;
          break;
        }
      }
    }
    areas.push_back(r);
  }
  IRECT total;
  for (const IRECT& a : areas) {
    DrawArea(a);
    total = total.Union(a);
  }
  // Empty when nothing was dirty, in which case nothing is presented.
  return total;
}

void IGraphics::OnWindowFrame() {
  if (mRevertChoice.exchange(false, std::memory_order_acquire)) {
    // The host refused the size of the last choice after all.
    ApplyScale(mScaleBeforeChoice.load(std::memory_order_relaxed), HostResize::None);
    mChosenScale.store(mChosenBeforeChoice.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // A scale of 0 reads back as none stored.
    WriteEditorScale(mSettingsFolder, mStoredBeforeChoice.load(std::memory_order_relaxed));
  }
  TickReadout();
  // A host scale that came while the window was open is applied here, on the window's thread.
  if (const int percent = mPendingScale.exchange(0, std::memory_order_relaxed)) SetScale(percent);
  if (mNeedFullRedraw) {
    DrawAll();
    // The whole canvas is presented after a full redraw.
    mWindow->Present(mCanvas, mCanvas.Bounds());
    return;
  }
  // Every merged area lies inside the union; the frame buffer is current there.
  const IRECT total = DrawDirty();
  // Layout coordinates are turned into physical pixels for the frame buffer.
  if (!total.Empty()) mWindow->Present(mCanvas, mCanvas.ToPhysical(total));
}

void IGraphics::OnWindowMouse(MouseEvent type, int windowX, int windowY, const IMouseMod& mod, int wheel) {
  const int x = ToLayoutX(windowX), y = ToLayoutY(windowY);
  switch (type) {
    case MouseEvent::Down:
      OnMouseDown(x, y, mod);
      break;
    case MouseEvent::Up:
      OnMouseUp(x, y, mod);
      break;
    case MouseEvent::Move:
      // Only a move with a button held and a captured control is a drag; all other moves are
      // hover.
      if (mMouseCapture >= 0 && (mod.L || mod.R)) {
        OnMouseDrag(x, y, mod);
      } else {
        OnMouseOver(x, y, mod);
      }
      break;
    case MouseEvent::DoubleClick:
      OnMouseDblClick(x, y, mod);
      break;
    case MouseEvent::Wheel:
      OnMouseWheel(x, y, mod, wheel);
      break;
    case MouseEvent::Leave:
      OnMouseOut();
      break;
  }
}

// ---- Services ---------------------------------------------------------------

IPopupMenu* IGraphics::CreateIPopupMenu(IPopupMenu& menu, const IRECT& area) {
  // Reset first so a closed window or a dismissed menu leaves no stale choice.
  menu.SetChosenItemIdx(-1);
  if (!mWindow || !mWindow->IsOpen()) return nullptr;
  mNestedRan = true;
  return mWindow->ShowPopupMenu(menu, mCanvas.ToPhysical(area));
}

void IGraphics::PromptUserInput(IControl* control) {
  if (!control || !mPlug || !mWindow || !mWindow->IsOpen()) return;
  const int idx = control->ParamIdx();
  Parameter* param = mPlug->GetParam(idx);
  if (!param) return;
  const IRECT& r = control->GetRECT();
  // A box of kParamEditW x kParamEditH centred on the control.
  const IRECT box(r.MW() - kParamEditW / 2, r.MH() - kParamEditH / 2, r.MW() + kParamEditW / 2,
                  r.MH() + kParamEditH / 2);
  // Starts with the parameter's current value as text.
  std::string text = param->DisplayText(param->FromNormalized(control->GetValue()));
  mNestedRan = true;
  IText style = control->GetText();
  style.size = static_cast<int>(std::lround(style.size * Scale()));
  // Cancelled entry or text the parameter cannot parse leaves the value unchanged.
  if (!mWindow->PromptText(mCanvas.ToPhysical(box), style, kParamEditMaxChars, text)) return;
  double plain = 0.0;
  if (!param->FromText(text, plain)) return;
  // Goes through the user-input path, so it is pushed to the plug-in.
  control->SetValueFromUserInput(param->ToNormalized(plain));
}

bool IGraphics::OpenURL(const std::string& url) { return GetLinkOpener().OpenURL(url); }

void IGraphics::ShowMessageBox(const std::string& message, const std::string& caption) {
  if (!mWindow || !mWindow->IsOpen()) return;
  mNestedRan = true;
  mWindow->ShowMessage(message, caption);
}

// ---- Mouse ------------------------------------------------------------------

int IGraphics::GetMouseControlIdx(int x, int y) const {
  // Searched from the last attached, so the topmost control wins; hidden controls and empty
  // targets are never hit.
  for (int i = NControls() - 1; i >= 0; --i) {
    const IControl& c = *mControls[size_t(i)];
    if (!c.IsHidden() && c.GetTargetRECT().Contains(x, y)) return i;
  }
  return -1;
}

void IGraphics::EndGestureIfNested() {
  // Only when a popup, prompt or message box ran in the control's handler since the gesture began.
  if (!mNestedRan) return;
  mNestedRan = false;
  if (mMouseCapture >= 0) {
    const int paramIdx = mControls[size_t(mMouseCapture)]->ParamIdx();
    if (mPlug && mPlug->GetParam(paramIdx)) mPlug->EndInformHostOfParamChange(paramIdx);
    // Capture is released here, so the later OnMouseUp finds no control and does not end the edit
    // twice.
    mMouseCapture = -1;
  }
}

IPopupMenu& IGraphics::BuildBackgroundMenu() {
  mBackgroundMenu.Clear();
  // Scale items come first, so chosen indices below the scale count are scales.
  for (int i = 0; i < mScaleMenu.GetNItems(); ++i) mBackgroundMenu.AddItem(mScaleMenu.GetItemText(i));
  if (mBuildBackgroundMenu) mBuildBackgroundMenu(mBackgroundMenu);
  return mBackgroundMenu;
}

void IGraphics::BackgroundMenuChosen(const IPopupMenu* chosen, int x, int y) {
  // A dismissed menu yields null and neither branch runs.
  if (chosen == &mBackgroundMenu && mBackgroundMenu.GetChosenItemIdx() < mScaleMenu.GetNItems()) {
    mScaleMenu.SetChosenItemIdx(mBackgroundMenu.GetChosenItemIdx());
    ChooseScale(&mScaleMenu);
  } else if (chosen && mBackgroundChosen) {
    mBackgroundChosen(chosen, x, y);
  }
}

void IGraphics::OnMouseDown(int x, int y, const IMouseMod& mod) {
  // Any click hides the readout and stops the rest timer.
  DisarmReadout(x, y);
  const int c = GetMouseControlIdx(x, y);
  if (c < 0) {
    // The background: a right click offers the scales, and whatever the
    // plug-in adds beside them.
    if (mod.R && !mSettingsFolder.empty() && mWindow && mWindow->IsOpen()) {
      if (!mBuildBackgroundMenu) {
        ChooseScale(CreateIPopupMenu(mScaleMenu, IRECT(x, y, x + 1, y + 1)));
        return;
      }
      IPopupMenu& menu = BuildBackgroundMenu();
      BackgroundMenuChosen(CreateIPopupMenu(menu, IRECT(x, y, x + 1, y + 1)), x, y);
    }
    return;
  }
  mMouseCapture = c;
  mMouseX = x;
  mMouseY = y;
  // Cleared so only a modal run by this control's handler ends the gesture.
  mNestedRan = false;
  IControl& control = *mControls[size_t(c)];
  const int paramIdx = control.ParamIdx();
  // The host's edit begins before the control changes the value.
  if (mPlug && mPlug->GetParam(paramIdx)) mPlug->BeginInformHostOfParamChange(paramIdx);
  control.OnMouseDown(x, y, mod);
  EndGestureIfNested();
}

void IGraphics::OnMouseUp(int x, int y, const IMouseMod& mod) {
  DisarmReadout(x, y);
  const int c = mMouseCapture;
  // Released before calling the control, so nothing inside its handler sees a capture.
  mMouseCapture = -1;
  if (c < 0 || c >= NControls()) return;
  IControl& control = *mControls[size_t(c)];
  control.OnMouseUp(x, y, mod);
  // Hover follows the pointer again: a drag released beside the control
  // (or outside the window) leaves it now, not at the next movement.
  if (mHandleMouseOver) {
    IMouseMod none = mod;
    // With buttons cleared, so the hover handlers see a plain move.
    none.L = none.R = false;
    OnMouseOver(x, y, none);
  }
  const int paramIdx = control.ParamIdx();
  // Ends the edit begun in OnMouseDown or OnMouseDblClick.
  if (mPlug && mPlug->GetParam(paramIdx)) mPlug->EndInformHostOfParamChange(paramIdx);
}

void IGraphics::OnMouseDrag(int x, int y, const IMouseMod& mod) {
  const int c = mMouseCapture;
  if (c < 0 || c >= NControls()) return;
  const int dX = x - mMouseX;
  const int dY = y - mMouseY;
  // Deltas are from the last reported position; events with no movement are dropped.
  if (dX == 0 && dY == 0) return;
  mMouseX = x;
  mMouseY = y;
  IControl& control = *mControls[size_t(c)];
  control.OnMouseDrag(x, y, dX, dY, mod);
  // The rest position follows the drag, so the next hover at this point does not count as a move.
  mRestX = x;
  mRestY = y;
  if (mReadoutsOn && control.ReadoutFollowsDrag()) ShowReadoutFor(c, x, y);
}

void IGraphics::OnMouseDblClick(int x, int y, const IMouseMod& mod) {
  DisarmReadout(x, y);
  const int c = GetMouseControlIdx(x, y);
  if (c < 0) return;
  IControl& control = *mControls[size_t(c)];
  // Handled entirely as a mouse-down, including the begin-edit.
  if (control.MouseDblAsSingleClick()) {
    OnMouseDown(x, y, mod);
    return;
  }
  mMouseCapture = c;
  mMouseX = x;
  mMouseY = y;
  mNestedRan = false;
  const int paramIdx = control.ParamIdx();
  if (mPlug && mPlug->GetParam(paramIdx)) mPlug->BeginInformHostOfParamChange(paramIdx);
  control.OnMouseDblClick(x, y, mod);
  EndGestureIfNested();
}

void IGraphics::OnMouseWheel(int x, int y, const IMouseMod& mod, int d) {
  DisarmReadout(x, y);
  const int c = GetMouseControlIdx(x, y);
  if (c < 0) return;
  IControl& control = *mControls[size_t(c)];
  const int paramIdx = control.ParamIdx();
  const bool bound = mPlug && mPlug->GetParam(paramIdx);
  // Each wheel event is its own begin/end edit.
  if (bound) mPlug->BeginInformHostOfParamChange(paramIdx);
  control.OnMouseWheel(x, y, mod, d);
  if (bound) mPlug->EndInformHostOfParamChange(paramIdx);
}

void IGraphics::OnMouseOver(int x, int y, const IMouseMod& mod) {
  if (!mHandleMouseOver) return;
  // A new position hides the label and restarts the rest count.
  if (x != mRestX || y != mRestY) {
    // The pointer moved: the label goes and the rest timer starts again.
    HideReadout();
    mRestX = x;
    mRestY = y;
    mRestFrames = 0;
    mRestArmed = true;
  }
  const int c = GetMouseControlIdx(x, y);
  // The previous control is told it was left only when the hovered control changes.
  if (c != mMouseOver && mMouseOver >= 0 && mMouseOver < NControls()) mControls[size_t(mMouseOver)]->OnMouseOut();
  mMouseOver = c;
  if (c >= 0) mControls[size_t(c)]->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseOut() {
  HideReadout();
  mRestArmed = false;
  // -1 never matches a real position, so the next move restarts the rest timer.
  mRestX = mRestY = -1;
  if (mMouseOver >= 0 && mMouseOver < NControls()) mControls[size_t(mMouseOver)]->OnMouseOut();
  mMouseOver = -1;
}

// ---- Readouts ---------------------------------------------------------------

void IGraphics::EnableReadouts(bool on) {
  mReadoutsOn = on;
  if (!on) HideReadout();
}

std::string IGraphics::ParamReadout(int paramIdx, double normalized) const {
  // A wording set by the plug-in replaces the default entirely.
  if (mReadoutWording) return mReadoutWording(paramIdx, normalized);
  const Parameter* p = mPlug ? mPlug->GetParam(paramIdx) : nullptr;
  if (!p) return std::string();
  // "Name: value", followed by " unit" when the parameter has a label.
  std::string text = p->Name() + ": " + p->DisplayText(p->FromNormalized(normalized));
  if (!p->Label().empty()) text += " " + p->Label();
  return text;
}

int IGraphics::ReadoutDelayFrames() const {
  // At least one frame, however low the frame rate.
  return std::max(1, static_cast<int>(std::lround(mFPS * kReadoutDelaySeconds)));
}

void IGraphics::TickReadout(int frames) {
  // No readout while a control is captured or a label is already shown.
  if (!mReadoutsOn || !mRestArmed || mMouseCapture >= 0 || mReadout.Visible()) return;
  mRestFrames += frames;
  if (mRestFrames < ReadoutDelayFrames()) return;
  // Disarmed so the label appears once per rest, until the pointer moves again.
  mRestArmed = false;
  ShowReadoutFor(GetMouseControlIdx(mRestX, mRestY), mRestX, mRestY);
}

void IGraphics::ShowReadoutFor(int controlIdx, int x, int y) {
  IControl* c = GetControl(controlIdx);
  std::string text;
  IRECT subject;
  // Hidden controls or controls with no readout at the point hide any label shown.
  if (!c || c->IsHidden() || !c->Readout(x, y, text, subject)) {
    HideReadout();
    return;
  }
  // Show and Hide return the area to repaint, drawn by the next DrawDirty.
  RedrawArea(mReadout.Show(*this, text, subject, x, y));
}

void IGraphics::HideReadout() { RedrawArea(mReadout.Hide()); }

void IGraphics::DisarmReadout(int x, int y) {
  HideReadout();
  mRestArmed = false;
  mRestX = x;
  mRestY = y;
}

void IGraphics::RedrawArea(const IRECT& r) {
  // Empty rectangles are not queued.
  if (!r.Empty()) mPendingAreas.push_back(r);
}

}  // namespace ovra
