#pragma once
// The editor: a fixed-size frame buffer with its background and controls,
// the native window it is shown in, and the drawing and pop-up services the
// controls use.
//
// Build it once (with the plug-in), attach the background and controls (the
// attach order is the drawing order, later over earlier), then call
// SyncFromParameters(). Hand the host an EditorView through CreateView(); the
// host opens and closes the window any number of times while the IGraphics
// and its controls live on.
//
// Threads: the window runs its own thread (events and a 25 fps redraw of the
// dirty controls); controls are drawn and get their mouse events there.
// SetParameterFromPlug, SetControlFromPlug and HideControl may be called from
// any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EditorView.h"
#include "gui/Canvas.h"
#include "gui/IControl.h"
#include "gui/IPopupMenu.h"
#include "gui/IReadout.h"
#include "gui/Image.h"
#include "gui/PlatformServices.h"

namespace ovra {

class PluginBase;
class IGraphics;

// Implemented by the kit's editor views: the editor behind the view, for
// drawing or driving it without a window (documentation snapshots, tests).
class EditorSnapshotSource {
 public:
  virtual ~EditorSnapshotSource() = default;
  virtual IGraphics& SnapshotGraphics() = 0;
};

// The kit's editor behind a view; null for a view that is not the kit's.
IGraphics* GraphicsOf(EditorView& view);

// Draws the editor behind a kit view off-screen, every control as it stands;
// false for a view that is not the kit's. Call while its window is closed.
bool SnapshotEditor(EditorView& view, Image& out);

class IGraphics : private WindowClient {
 public:
  static constexpr int kParamEditW = 30;
  static constexpr int kParamEditH = 16;
  static constexpr int kParamEditMaxChars = 7;

  IGraphics(PluginBase* plug, int width, int height, int fps = 25);
  ~IGraphics() override;
  IGraphics(const IGraphics&) = delete;
  IGraphics& operator=(const IGraphics&) = delete;

  // The layout size; controls work in these pixels at every scale.
  int Width() const { return mWidth; }
  int Height() const { return mHeight; }
  int FPS() const { return mFPS; }

  // ---- Display scale ---------------------------------------------------------
  // The editor is drawn at a scale (percent of the layout size): shapes and
  // text at the window's resolution, images from their twice-size versions.
  // Any thread while no window is open; with a window open, its thread only
  // (the window is resized and the host asked to follow).
  void SetScale(int percent);
  int ScalePercent() const { return mScalePercent.load(std::memory_order_relaxed); }
  double Scale() const { return ScalePercent() / 100.0; }
  // The window's size at the current scale.
  int ScaledWidth() const;
  int ScaledHeight() const;
  // Offers the scales in a menu on a right click on the background and
  // remembers the choice in the user's settings file under `settingsFolder`;
  // takes the stored scale now, else the screen density's.
  void EnableScaleMenu(const std::string& settingsFolder);
  // Set by the plug-in format layer: asks the host to make its editor window
  // w x h pixels after a scale change; true when the host agreed.
  void SetHostResize(std::function<bool(int, int)> request);
  // The host's display scale factor (1 = 100 %), snapped to the nearest
  // offered scale. It replaces the screen-density default; a scale the user
  // chose (in the menu, or stored in the settings, or the environment's)
  // wins over it. True when the host's scale is the editor's now. The host's
  // UI thread; with the window open the change is made on the window's
  // thread at its next frame (the host is then asked to resize).
  bool SetHostScale(double factor);
  // The scale menu's list (items "100 %" ... "200 %").
  IPopupMenu& ScaleMenu() { return mScaleMenu; }
  // What follows the scale menu: `chosen` as CreateIPopupMenu returned it.
  // The host asks for the resize first; one it refuses leaves the editor at
  // its size (and the choice unstored).
  void ChooseScale(const IPopupMenu* chosen);
  // Items the plug-in offers beside the scales in the background's menu:
  // `build` appends them (and their sub-lists) to the menu before it is
  // shown, `chosen` gets what CreateIPopupMenu returned when it was not a
  // scale, with the click's position. Window thread.
  void SetBackgroundMenu(std::function<void(IPopupMenu&)> build,
                         std::function<void(const IPopupMenu*, int, int)> chosen);
  // The two halves of a right click on the background, which tests may also
  // call without a window: the menu built afresh (the scales, then the
  // plug-in's items), and what follows the choice `chosen` (as
  // CreateIPopupMenu returned it) of a click at (x, y). Window thread.
  IPopupMenu& BuildBackgroundMenu();
  void BackgroundMenuChosen(const IPopupMenu* chosen, int x, int y);
  // A one-line text entry over `area` (layout pixels); false when cancelled.
  bool PromptText(const IRECT& area, const IText& style, int maxChars, std::string& text);
  // The format layer, any thread: the host refused the last resize asked
  // for after it had been taken as granted (an answer that came later). The
  // editor goes back to the scale and the choice it had before, at the
  // window's next frame.
  void HostRefusedResize();
  PluginBase* GetPlug() const { return mPlug; }

  // ---- Construction --------------------------------------------------------
  void HandleMouseOver(bool canHandle) { mHandleMouseOver = canHandle; }
  // Loads a compiled-in image by resource number and name, cut into nStates
  // frames, with its twice-size version (resource number + 100, the name
  // with "@2x" before ".png") where there is one. An empty bitmap when the
  // image is missing or cannot be decoded.
  static constexpr int kResourceIdOf2x = 100;
  static IBitmap LoadIBitmap(int id, const char* name, int nStates = 1);
  // Background drawn at the window origin under every control.
  bool AttachBackground(int id, const char* name);
  // Takes ownership; returns the control's index.
  int AttachControl(IControl* control);
  int NControls() const { return static_cast<int>(mControls.size()); }
  IControl* GetControl(int idx) const { return idx >= 0 && idx < NControls() ? mControls[size_t(idx)].get() : nullptr; }
  // Sets every parameter-bound control to its parameter's value (from the
  // plug-in side); call after the last control and after a preset restore.
  void SyncFromParameters();

  // ---- From the plug-in side (any thread) ---------------------------------
  // Stores a parameter's normalised value into the controls bound to it,
  // except a control that is pushing that very value right now.
  void SetParameterFromPlug(int paramIdx, double normalized);
  // SetParameterFromPlug for every parameter at its current value, in one
  // pass over the controls.
  void SetParametersFromPlug();
  void SetControlFromPlug(int controlIdx, double normalized);
  // Hides or shows the controls bound to a parameter.
  void HideControl(int paramIdx, bool hide);
  void SetAllControlsDirty();

  // ---- The window ----------------------------------------------------------
  // Opens the editor in the host's parent window (X11 Window id / HWND), or
  // as a top-level window when parent is null.
  // pumped: without a thread of its own, driven by PumpWindow() from the
  // caller's thread (false when the platform cannot; see PlatformWindow).
  bool OpenWindow(void* parent, bool pumped = false);
  int WindowPumpFd() const;
  void PumpWindow();
  void CloseWindow();
  bool WindowIsOpen() const;
  // A top-level window the user closed through the window manager.
  bool WindowCloseRequested() const;
  unsigned long WindowHandle() const;
  // A view for the host, driving this editor's window (the editor must outlive it).
  std::unique_ptr<EditorView> CreateView();

  // ---- Drawing (window thread, or any thread while no window is open) -----
  // Draws everything into the frame buffer.
  void DrawAll();
  // Redraws the parts of dirty controls; returns the union of what was drawn.
  IRECT DrawDirty();
  const Canvas& GetCanvas() const { return mCanvas; }
  Canvas& GetCanvas() { return mCanvas; }

  // Drawing operations for controls (into the frame buffer, clipped).
  bool FillIRect(const IColor& c, const IRECT& r, const IChannelBlend* blend = nullptr) {
    mCanvas.FillIRect(c, r, blend);
    return true;
  }
  bool FillCircle(const IColor& c, int cx, int cy, float r, const IChannelBlend* blend = nullptr,
                  bool antiAlias = true) {
    mCanvas.FillCircle(c, cx, cy, r, blend, antiAlias);
    return true;
  }
  bool DrawCircle(const IColor& c, float cx, float cy, float r, const IChannelBlend* blend = nullptr,
                  bool antiAlias = true) {
    mCanvas.DrawCircle(c, cx, cy, r, blend, antiAlias);
    return true;
  }
  bool DrawBitmap(const IBitmap& bitmap, const IRECT& r, int frame = 1, const IChannelBlend* blend = nullptr) {
    mCanvas.DrawBitmap(bitmap, r, frame, blend);
    return true;
  }
  bool DrawIText(const IText& text, const std::string& str, const IRECT& r) { return mCanvas.DrawIText(text, str, r); }
  // Fills the rectangle, row by row, with the background's pixel in column x.
  void DrawBackgroundColumn(int x, const IRECT& r);
  int MeasureText(const IText& text, const std::string& str) { return mCanvas.MeasureText(text, str); }

  // ---- Services for controls (window thread) -------------------------------
  // Shows a pop-up list with its top-left corner at the area's bottom-left
  // corner. Returns the list the user chose from (main list or a sub-list,
  // with its chosen index set), or null when dismissed or no window is open.
  IPopupMenu* CreateIPopupMenu(IPopupMenu& menu, const IRECT& area);
  // The value-entry box for a control bound to a parameter: 30 x 16 centred on
  // the control, at most 7 characters, holding the parameter's display text;
  // the typed number (in the parameter's units) becomes the control's value.
  void PromptUserInput(IControl* control);
  // Opens an address in the system browser; false on failure.
  bool OpenURL(const std::string& url);
  // A message box; lines of the message are separated by '\n'.
  void ShowMessageBox(const std::string& message, const std::string& caption);

  // ---- Mouse input (window thread; tests may call them directly) ----------
  void OnMouseDown(int x, int y, const IMouseMod& mod);
  void OnMouseUp(int x, int y, const IMouseMod& mod);
  void OnMouseDrag(int x, int y, const IMouseMod& mod);
  void OnMouseDblClick(int x, int y, const IMouseMod& mod);
  void OnMouseWheel(int x, int y, const IMouseMod& mod, int d);
  // Pointer movement without a button: hover handling.
  void OnMouseOver(int x, int y, const IMouseMod& mod);
  void OnMouseOut();
  // Index of the topmost visible control under (x, y), -1 if none.
  int GetMouseControlIdx(int x, int y) const;

  // ---- Readouts (window thread) ------------------------------------------
  // When the pointer rests for half a second on a control with a readout, a
  // label shows what it sets (IControl::Readout); it goes when the pointer
  // moves, a button is pressed or the pointer leaves the window, and it does
  // not come back before the pointer moved. While a knob is dragged its
  // label follows the value. Off until enabled.
  static constexpr double kReadoutDelaySeconds = 0.5;
  void EnableReadouts(bool on);
  bool ReadoutsEnabled() const { return mReadoutsOn; }
  // How a parameter's readout is worded: by default its name, display text
  // and unit label ("Gain: -6 dB"); an editor may word its own.
  using ReadoutWording = std::function<std::string(int paramIdx, double normalized)>;
  void SetReadoutWording(ReadoutWording wording) { mReadoutWording = std::move(wording); }
  std::string ParamReadout(int paramIdx, double normalized) const;
  // Frames the pointer must rest before the label shows (half a second).
  int ReadoutDelayFrames() const;
  // Advances the resting pointer's timer by a number of frames; the window
  // calls it every frame.
  void TickReadout(int frames = 1);
  const IReadout& GetReadout() const { return mReadout; }
  // Asks for an area to be drawn again in the next frame.
  void RedrawArea(const IRECT& r);

  // Used by IControl while it pushes a value (see SetParameterFromPlug).
  void SetPushingControl(IControl* c) { mPushingControl.store(c, std::memory_order_relaxed); }

 private:
  void OnWindowFrame() override;
  void OnWindowMouse(MouseEvent type, int x, int y, const IMouseMod& mod, int wheel) override;
  void DrawArea(const IRECT& area);
  // After a menu, entry box or message box the gesture is over: the release
  // was taken by that window, so end the edit and release the capture here.
  void EndGestureIfNested();
  void ShowReadoutFor(int controlIdx, int x, int y);
  void HideReadout();
  // The pointer is at (x, y) after a press, drag or release: only a later
  // movement elsewhere starts the rest timer again.
  void DisarmReadout(int x, int y);
  // Window pixels to layout pixels.
  int ToLayoutX(int x) const;
  int ToLayoutY(int y) const;

  PluginBase* mPlug = nullptr;
  int mWidth = 0;
  int mHeight = 0;
  int mFPS = 25;
  Canvas mCanvas;
  IBitmap mBackground;
  std::vector<std::unique_ptr<IControl>> mControls;
  std::unique_ptr<PlatformWindow> mWindow;
  mutable std::mutex mWindowMutex;  // open/close from host threads
  std::atomic<IControl*> mPushingControl{nullptr};

  bool mHandleMouseOver = false;
  int mMouseCapture = -1;
  int mMouseOver = -1;
  int mMouseX = 0;
  int mMouseY = 0;
  bool mNestedRan = false;
  std::atomic<bool> mNeedFullRedraw{true};
  std::vector<IRECT> mPendingAreas;

  IReadout mReadout;
  ReadoutWording mReadoutWording;
  bool mReadoutsOn = false;
  bool mRestArmed = false;
  int mRestFrames = 0;
  int mRestX = -1;
  int mRestY = -1;

  // The scale the user chose, the environment's, else the stored one; 0: none.
  int UserScale() const;
  // How a scale change meets the host's window: asked first and obeyed (a
  // choice in the menu), told afterwards (the host's own scale), or not at
  // all (going back after a refusal). False when the host refused.
  enum class HostResize { Ask, Tell, None };
  bool ApplyScale(int percent, HostResize how);

  std::atomic<int> mScalePercent{100};
  std::atomic<int> mChosenScale{0};   // picked in this editor's menu, 0: not yet
  std::atomic<int> mPendingScale{0};  // the host's, for the window's next frame; 0: none
  // What the last choice in the menu replaced (scale, choice, stored
  // setting), to go back to when the host refuses it afterwards; the
  // window's thread does it at its next frame.
  std::atomic<int> mScaleBeforeChoice{0};
  std::atomic<int> mChosenBeforeChoice{0};
  std::atomic<int> mStoredBeforeChoice{0};
  std::atomic<bool> mRevertChoice{false};
  std::string mSettingsFolder;  // empty: no scale menu
  IPopupMenu mScaleMenu;
  IPopupMenu mBackgroundMenu;  // the scales, then the plug-in's items
  std::function<void(IPopupMenu&)> mBuildBackgroundMenu;
  std::function<void(const IPopupMenu*, int, int)> mBackgroundChosen;
  std::mutex mHostResizeMutex;
  std::function<bool(int, int)> mHostResize;
};

}  // namespace ovra
