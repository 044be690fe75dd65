#pragma once
// The kit's ready-made controls: knob base, bitmap, switch, fixed text and
// web link.
#include <string>

#include "gui/IControl.h"
#include "gui/Image.h"

namespace ovra {

enum EDirection { kVertical, kHorizontal };
inline constexpr double kDefaultGearing = 4.0;

// Knob base: dragging changes the value by the mouse movement over the
// rectangle's height (or width), divided by the gearing; Ctrl or Shift
// gear down ten times more. Subclasses draw.
class IKnobControl : public IControl {
 public:
  IKnobControl(PluginBase* plug, const IRECT& rect, int paramIdx, EDirection direction = kVertical,
               double gearing = kDefaultGearing)
      : IControl(plug, rect, paramIdx), mDirection(direction), mGearing(gearing) {}

  void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod) override;
  bool ReadoutFollowsDrag() const override { return true; }
  void SetGearing(double gearing) { mGearing = gearing; }

 protected:
  EDirection mDirection;
  double mGearing;
};

// Draws the frame of a multi-frame bitmap that matches the value: frame
// 1 + round(value * (N - 1)). The rectangle is the frame's size at (x, y).
class IBitmapControl : public IControl {
 public:
  IBitmapControl(PluginBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 const IChannelBlend& blend = IChannelBlend());
  // Not bound to a parameter.
  IBitmapControl(PluginBase* plug, int x, int y, const IBitmap& bitmap, const IChannelBlend& blend = IChannelBlend())
      : IBitmapControl(plug, x, y, -1, bitmap, blend) {}

  bool Draw(IGraphics& g) override;

 protected:
  IBitmap mBitmap;
};

// A bitmap switch: a click steps the value by 1 / (N - 1) and wraps past 1
// to 0 (two frames: 0 -> 1 -> 0); the frame follows the value.
class ISwitchControl : public IBitmapControl {
 public:
  ISwitchControl(PluginBase* plug, int x, int y, int paramIdx, const IBitmap& bitmap,
                 const IChannelBlend& blend = IChannelBlend())
      : IBitmapControl(plug, x, y, paramIdx, bitmap, blend) {}

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  void OnMouseDblClick(int x, int y, const IMouseMod& mod) override { OnMouseDown(x, y, mod); }
};

// Fixed text drawn with a style in the rectangle.
class ITextControl : public IControl {
 public:
  ITextControl(PluginBase* plug, const IRECT& rect, const IText& text, const std::string& str = "")
      : IControl(plug, rect), mStr(str) {
    mText = text;
  }

  void SetTextFromPlug(const std::string& str) {
    mStr = str;
    Redraw();
  }
  const std::string& GetTextString() const { return mStr; }
  bool Draw(IGraphics& g) override;

 protected:
  std::string mStr;
};

// A web link over a rectangle; draws nothing. A click opens the address in
// the system browser, else the fallback address; when both fail a message
// box shows the failure message.
class IURLControl : public IControl {
 public:
  IURLControl(PluginBase* plug, const IRECT& rect, const std::string& url, const std::string& backupURL = "",
              const std::string& errMsgOnFailure = "")
      : IControl(plug, rect), mURL(url), mBackupURL(backupURL), mErrMsg(errMsgOnFailure) {}

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  bool Draw(IGraphics&) override { return true; }

 protected:
  std::string mURL;
  std::string mBackupURL;
  std::string mErrMsg;
};

// Shows a message box when clicked (lines separated by '\n'); draws nothing.
class IMessageBoxControl : public IControl {
 public:
  IMessageBoxControl(PluginBase* plug, const IRECT& rect, const std::string& message, const std::string& caption)
      : IControl(plug, rect), mMessage(message), mCaption(caption) {}

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  bool Draw(IGraphics&) override { return true; }
  const std::string& Message() const { return mMessage; }

 protected:
  std::string mMessage;
  std::string mCaption;
};

// Paints over part of the background with copies of one of its columns,
// which hides a caption or button drawn into the background where the panel
// behind it is plain along each row. Takes no clicks (its target is empty).
class IBackgroundPatch : public IControl {
 public:
  IBackgroundPatch(PluginBase* plug, const IRECT& rect, int sourceX) : IControl(plug, rect), mSourceX(sourceX) {
    SetTargetArea(IRECT());
  }
  bool Draw(IGraphics& g) override;

 protected:
  int mSourceX;
};

}  // namespace ovra
