#pragma once
// The source pad: the nine sources drawn around the listener (centre
// (200, 330)), seen from above after the listener's rotation. Distance 0 lies
// on a circle of 35 pixels, 3 metres on one of 120; a source above the
// listener grows, one below shrinks and fades. Bound to "Active Source":
// clicking a source selects it, dragging moves the selected source (its
// Azimuth and Distance knobs), right-clicking the selected source toggles its
// Mute switch, the wheel steps through the sources.
//
// Threads: the plug-in writes the copies of directions, distances, mute flags
// and rotation from whichever thread changed a parameter (under the instance
// mutex); the window thread reads them when it draws, without a lock. Each
// number is an atomic of its own.
#include <array>
#include <atomic>

#include "binaural/Geometry.h"
#include "gui/IControl.h"
#include "gui/Image.h"

namespace ovra {

class IFarNearControl : public IControl {
 public:
  static constexpr int kSources = 9;
  static constexpr int kCentreX = 200;
  static constexpr int kCentreY = 330;
  static constexpr double kInnerRadius = 35.0;
  static constexpr double kOuterRadius = 120.0;
  static constexpr float kScale = 28.333334f;  // pixels per metre: (120 - 35) / 3

  // The knobs and switches of every source the pad edits (index = source).
  struct SourceControls {
    std::array<IControl*, kSources> azimuth{};
    std::array<IControl*, kSources> elevation{};
    std::array<IControl*, kSources> distance{};
    std::array<IControl*, kSources> mute{};
  };

  // Where a source is drawn: window position and dot radius.
  struct ScreenPosition {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;
    float z = 0.0f;  // rotated height, -1 ... 1
  };

  IFarNearControl(PluginBase* plug, const IRECT& rect, int paramIdx, const IBitmap& mark,
                  const SourceControls& controls);
  ~IFarNearControl() override = default;

  void OnMouseDown(int x, int y, const IMouseMod& mod) override;
  void OnMouseDrag(int x, int y, int dX, int dY, const IMouseMod& mod) override;
  void OnMouseDblClick(int x, int y, const IMouseMod& mod) override { OnMouseDown(x, y, mod); }
  void OnMouseWheel(int x, int y, const IMouseMod& mod, int d) override;
  bool Draw(IGraphics& g) override;
  // The readout of the source whose dot is under the pointer (its position),
  // or of the source being dragged.
  bool Readout(int x, int y, std::string& text, IRECT& subject) override;
  bool ReadoutFollowsDrag() const override { return dragging; }
  // The source whose dot (with a margin of 3 pixels) is under (x, y), first
  // in source order; -1 for none.
  int SourceAt(int x, int y) const;

  // ---- Copies written by the plug-in (any thread) ---------------------------
  void SetDirection(int source, const Vec3& unrotated);
  void SetDistance(int source, float metres);
  void SetMuted(int source, bool muted);
  void SetRotation(const Quaternion& q);

  Vec3 Direction(int source) const;
  float Distance(int source) const { return distances[size_t(source)].load(std::memory_order_relaxed); }
  bool Muted(int source) const { return muted[size_t(source)].load(std::memory_order_relaxed); }
  Quaternion Rotation() const;

  // The selected source: round(8 * value).
  int Selected() const;
  // Position of source i as the next drawing places it.
  ScreenPosition PositionOf(int source) const;
  // Colour of source i (hue 360 * i / 9, chroma 0.66, offset 0.34).
  static IColor SourceColour(int source);
  // The colour of a source after the fade for sources below the listener.
  static IColor FadedColour(const IColor& c, float z);
  bool Dragging() const { return dragging; }

 private:
  void MoveSelected(int x, int y);

  IBitmap mark;
  SourceControls controls;
  std::array<std::array<std::atomic<float>, 3>, kSources> directions{};
  std::array<std::atomic<float>, kSources> distances{};
  std::array<std::atomic<bool>, kSources> muted{};
  std::array<std::atomic<float>, 4> rotation{};  // w, x, y, z
  std::array<IColor, kSources> colours;
  std::array<ScreenPosition, kSources> positions{};
  bool dragging = false;
};

}  // namespace ovra
