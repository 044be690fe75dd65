/*
 * Shows the sources as dots on a top-down map around the listener and lets the user select, mute
 * and drag them. The setters store each source's unrotated direction, distance and mute flag, and
 * the listener rotation, in relaxed atomics and ask for a redraw. Draw and the mouse handlers read
 * these back, rotate each direction and place it on screen through PositionOf. The control's own
 * value selects a source in steps of 1/8. Dragging writes the selected source's azimuth and
 * distance controls, and a right click on the already selected source flips its mute control.
 */
#include "editor/IFarNearControl.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/IGraphics.h"

namespace ovra {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
// The colour that dots below the listener are blended toward.
constexpr IColor kFadeTarget(255, 158, 192, 216);

}  // namespace

IFarNearControl::IFarNearControl(PluginBase* plug, const IRECT& rect, int paramIdx, const IBitmap& mark,
                                 const SourceControls& controls)
    : IControl(plug, rect, paramIdx), mark(mark), controls(controls) {
  for (int i = 0; i < kSources; ++i) colours[size_t(i)] = SourceColour(i);
  SetRotation(Quaternion{});
}

// ---- Copies -------------------------------------------------------------------

void IFarNearControl::SetDirection(int source, const Vec3& unrotated) {
  // Source indices out of range are ignored.
  if (source < 0 || source >= kSources) return;
  auto& d = directions[size_t(source)];
  // Each component is stored separately, so a reader can see a mix of old and new components.
  d[0].store(unrotated.x, std::memory_order_relaxed);
  d[1].store(unrotated.y, std::memory_order_relaxed);
  d[2].store(unrotated.z, std::memory_order_relaxed);
  Redraw();
}

void IFarNearControl::SetDistance(int source, float metres) {
  if (source < 0 || source >= kSources) return;
  distances[size_t(source)].store(metres, std::memory_order_relaxed);
  Redraw();
}

void IFarNearControl::SetMuted(int source, bool on) {
  if (source < 0 || source >= kSources) return;
  muted[size_t(source)].store(on, std::memory_order_relaxed);
  Redraw();
}

void IFarNearControl::SetRotation(const Quaternion& q) {
  rotation[0].store(q.w, std::memory_order_relaxed);
  rotation[1].store(q.x, std::memory_order_relaxed);
  rotation[2].store(q.y, std::memory_order_relaxed);
  rotation[3].store(q.z, std::memory_order_relaxed);
  Redraw();
}

Vec3 IFarNearControl::Direction(int source) const {
  // This does no bounds check; callers pass 0 to kSources - 1.
  const auto& d = directions[size_t(source)];
  return {d[0].load(std::memory_order_relaxed), d[1].load(std::memory_order_relaxed),
          d[2].load(std::memory_order_relaxed)};
}

Quaternion IFarNearControl::Rotation() const {
  return {rotation[0].load(std::memory_order_relaxed), rotation[1].load(std::memory_order_relaxed),
          rotation[2].load(std::memory_order_relaxed), rotation[3].load(std::memory_order_relaxed)};
}

// A value of 0.25 selects source 2.
int IFarNearControl::Selected() const { return static_cast<int>(std::lround(8.0 * GetValue())); }

// ---- Geometry and colours -------------------------------------------------------

IFarNearControl::ScreenPosition IFarNearControl::PositionOf(int source) const {
  const Vec3 v = RotateVector(Rotation(), Direction(source));
  const float d = Distance(source);
  // A distance of 0 sits on the inner ring, and every unit of distance adds kScale pixels.
  const double rho = static_cast<double>(d * kScale) + kInnerRadius;
  ScreenPosition p;
  // The rotated +x (front) points up on screen and +y points right.
  p.x = kCentreX + rho * v.y;
  p.y = kCentreY - rho * v.x;
  // The dot is 6 px at zero height. A source 3 units away straight above (z = 1) doubles to 12 px,
  // and straight below it shrinks to 3 px.
  p.radius = static_cast<int>(6.0f * std::exp2(d * 0.33333334f * v.z));
  p.z = v.z;
  return p;
}

IColor IFarNearControl::SourceColour(int source) {
  // Spreads the hues evenly over the sources with chroma 0.66, then lifts each channel by 0.34, so
  // every channel lands between 86 and 255.
  const double h = 360.0 * source / kSources;
  const double H = std::fmod(h / 60.0, 6.0);
  const double X = 0.66 * (1.0 - std::fabs(std::fmod(H, 2.0) - 1.0));
  double r = 0.0, g = 0.0, b = 0.0;
  if (H < 1.0) {
    r = 0.66, g = X;
  } else if (H < 2.0) {
    r = X, g = 0.66;
  } else if (H < 3.0) {
    g = 0.66, b = X;
  } else if (H < 4.0) {
    g = X, b = 0.66;
  } else if (H < 5.0) {
    r = X, b = 0.66;
  } else {
    r = 0.66, b = X;
  }
  auto channel = [](double c) { return static_cast<int>(255.0 * (c + 0.34)); };
  return IColor(255, channel(r), channel(g), channel(b));
}

IColor IFarNearControl::FadedColour(const IColor& c, float z) {
  // Only sources below the listener fade, reaching a half blend at z = -1.
  const float f = z < 0.0f ? -z * 0.5f : 0.0f;
  auto mix = [f](int from, int to) {
    return static_cast<int>(static_cast<float>(from) * (1.0f - f) + f * static_cast<float>(to));
  };
  return IColor(mix(c.A, kFadeTarget.A), mix(c.R, kFadeTarget.R), mix(c.G, kFadeTarget.G), mix(c.B, kFadeTarget.B));
}

// ---- Drawing ----------------------------------------------------------------------

bool IFarNearControl::Draw(IGraphics& g) {
  // Caches the positions for this pass; OnMouseDown refreshes them the same way.
  for (int i = 0; i < kSources; ++i) positions[size_t(i)] = PositionOf(i);
  const int sel = Selected();
  const IChannelBlend none(IChannelBlend::kBlendNone, 1.0f);
  for (int i = 0; i < kSources; ++i) {
    const ScreenPosition& p = positions[size_t(i)];
    const IColor& colour = colours[size_t(i)];
    const int X = static_cast<int>(p.x);
    const int Y = static_cast<int>(p.y);
    const float r = static_cast<float>(p.radius);
    // The selected source gets a ring 4 px outside its dot.
    if (i == sel) g.DrawCircle(colour, static_cast<float>(p.x), static_cast<float>(p.y), r + 4.0f, &none);
    const bool isMuted = Muted(i);
    if (isMuted) {
      g.DrawCircle(COLOR_WHITE, static_cast<float>(p.x), static_cast<float>(p.y), r, &none);
      const int hw = mark.W / 2;
      const int hh = mark.H / 4;
      g.DrawBitmap(mark, IRECT(X - hw, Y - hh, X + hw, Y + hh), 2, &none);
    } else {
      const IColor faded = FadedColour(colour, p.z);
      const IColor shadow(faded.A, static_cast<int>(faded.R * 0.7), static_cast<int>(faded.G * 0.7),
                          static_cast<int>(faded.B * 0.7));
      g.FillCircle(shadow, X, Y, r + 1.0f, &none);
      g.FillCircle(faded, X, Y, r, &none);
    }
    IText label(i == sel ? 16 : 13, isMuted ? COLOR_WHITE : colour, "Verdana", IText::kStyleBold, IText::kAlignCenter);
    const int off = i == sel ? 13 : 10;
    // Source 0 is labelled "*", and the others are labelled by their index.
    g.DrawIText(label, i == 0 ? std::string("*") : std::to_string(i), IRECT(X + off, Y - 10, X + off + 10, Y + 10));
  }
  return true;
}

// ---- Mouse ------------------------------------------------------------------------

void IFarNearControl::OnMouseDown(int x, int y, const IMouseMod& mod) {
  for (int i = 0; i < kSources; ++i) positions[size_t(i)] = PositionOf(i);
  if (const int i = SourceAt(x, y); i >= 0) {
    // The first click selects the source. A right click on the source that is already selected
    // toggles its mute control instead.
    const double v = i / 8.0;
    if (v != GetValue()) {
      SetValueFromUserInput(v);
    } else if (mod.R && controls.mute[size_t(i)]) {
      IControl* m = controls.mute[size_t(i)];
      m->SetValueFromUserInput(m->GetValue() == 0.0 ? 1.0 : 0.0);
    }
    // Dragging is set on the selecting click too, so pressing and moving at once drags the source.
    dragging = true;
    return;
  }
  dragging = false;
}

int IFarNearControl::SourceAt(int x, int y) const {
  for (int i = 0; i < kSources; ++i) {
    const ScreenPosition p = PositionOf(i);
    const double dx = x - p.x;
    const double dy = y - p.y;
    const double reach = p.radius + 3.0;
    // When dots overlap, the lowest index wins. Hits count up to 3 px outside the dot.
    if (dx * dx + dy * dy <= reach * reach) return i;
  }
  return -1;
}

bool IFarNearControl::Readout(int x, int y, std::string& text, IRECT& subject) {
  // While dragging, the readout follows the selected source wherever the pointer is.
  const int i = dragging ? Selected() % kSources : SourceAt(x, y);
  IGraphics* g = GetGUI();
  if (i < 0 || !g) return false;
  const IControl* parts[] = {controls.azimuth[size_t(i)], controls.elevation[size_t(i)], controls.distance[size_t(i)]};
  // "Source 3 Azimuth: 90°" ... joined as "Source 3: Azimuth 90°, ...".
  std::string joined;
  for (const IControl* c : parts) {
    if (!c) continue;
    const std::string part = g->ParamReadout(c->ParamIdx(), c->GetValue());
    const size_t colon = part.find(": ");
    // For "Source 3 Azimuth: 90°", the space found before the colon splits it into "Source 3",
    // "Azimuth" and "90°". A readout with no colon, or no space before the colon, is skipped.
    const size_t space = colon == std::string::npos || colon == 0 ? std::string::npos : part.rfind(' ', colon - 1);
    if (space == std::string::npos) continue;
    joined += joined.empty() ? part.substr(0, space) + ": " : std::string(", ");
    joined += part.substr(space + 1, colon - space - 1) + " " + part.substr(colon + 2);
  }
  text = joined;
  if (Muted(i)) text += ", muted";
  const ScreenPosition p = PositionOf(i);
  const int r = static_cast<int>(p.radius) + 4;
  subject = IRECT(static_cast<int>(p.x) - r, static_cast<int>(p.y) - r, static_cast<int>(p.x) + r + 1,
                  static_cast<int>(p.y) + r + 1);
  return !text.empty();
}

void IFarNearControl::OnMouseDrag(int x, int y, int, int, const IMouseMod& mod) {
  if (dragging && mod.L) MoveSelected(x, y);
}

void IFarNearControl::MoveSelected(int x, int y) {
  const int k = Selected() % kSources;
  const Quaternion q = Rotation();
  // These are the rotated front and up vectors. The front vector is mapped to screen the same way
  // PositionOf maps sources.
  const Vec3 f = RotateVector(q, Vec3{1.0f, 0.0f, 0.0f});
  const Vec3 u = RotateVector(q, Vec3{0.0f, 0.0f, 1.0f});
  const float fx = f.y * 120.0f;
  const float fy = -f.x * 120.0f;
  const float mx = static_cast<float>(x - kCentreX);
  const float my = static_cast<float>(y - kCentreY);
  const float fLength = std::sqrt(fx * fx + fy * fy);
  const float mLength = std::sqrt(mx * mx + my * my);
  if (fLength == 0.0f || mLength == 0.0f) return;
  const float nfx = fx / fLength, nfy = fy / fLength;
  const float nmx = mx / mLength, nmy = my / mLength;
  const float c = nfx * nmx + nfy * nmy;
  // If rounding pushes c past ±1, the azimuth is left as it is and only the distance changes.
  if (std::fabs(c) <= 1.0f) {
    double alpha = std::acos(static_cast<double>(c));
    // The cross product's sign gives the turn direction. It flips when the rotated up vector
    // points below the horizon.
    if (!((nfx * nmy - nmx * nfy) * u.z > 0.0f)) alpha = -alpha;
    // Maps -pi ... pi to 0 ... 1, so a pointer straight along the front direction gives 0.5.
    double v = alpha / kTwoPi + 0.5;
    // A source turned over the top (elevation beyond +-90 degrees) faces the
    // other way: the azimuth moves by half a turn.
    if (IControl* elevation = controls.elevation[size_t(k)]) {
      // Reads the elevation control's 0 ... 1 value as -pi ... pi.
      const double e = (elevation->GetValue() - 0.5) * kTwoPi;
      if (e < -kHalfPi || e > kHalfPi) v += v >= 0.5 ? -0.5 : 0.5;
    }
    if (IControl* azimuth = controls.azimuth[size_t(k)]) azimuth->SetValueFromUserInput(v);
  }
  if (IControl* distance = controls.distance[size_t(k)]) {
    // The pointer's distance from the centre is measured between the inner and outer rings and
    // never goes below 0.
    distance->SetValueFromUserInput(std::max(static_cast<double>(mLength) - kInnerRadius, 0.0) /
                                    (kOuterRadius - kInnerRadius));
  }
}

void IFarNearControl::OnMouseWheel(int x, int y, const IMouseMod&, int d) {
  const int dx = x - kCentreX;
  const int dy = y - kCentreY;
  // The wheel acts only within 120 px of the centre.
  if (dx * dx + dy * dy > 120 * 120) return;
  // Each notch moves the selection by one source. Past 1 it wraps to 0, and below 0 it wraps to 1.
  double v = GetValue() - d / 8.0;
  if (v > 1.0) v = 0.0;
  if (v < 0.0) v = 1.0;
  SetValueFromUserInput(v);
}

}  // namespace ovra
