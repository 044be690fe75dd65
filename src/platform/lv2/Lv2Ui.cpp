/*
 * Connects an LV2 UI host to the plugin's editor. Instantiate builds an Lv2Ui, gets a plugin from
 * the config's factory and records each parameter's value in portValue. It then opens the editor
 * view inside the host's parent window and hands back that window. Afterwards the host feeds port
 * values in through PortEvent, which applies parameter ports to the plugin and passes meter ports
 * to showMeter. Idle, reached through the interface ExtensionData returns, writes back each
 * parameter that differs from portValue.
 */
#include "platform/lv2/Lv2Ui.h"

#include <cmath>
#include <cstring>

#include "platform/lv2/Lv2Plugin.h"

namespace ovra::lv2 {

namespace {

Lv2Ui* Self(LV2UI_Handle handle) { return static_cast<Lv2Ui*>(handle); }

// Scans the null-terminated feature list and returns the data of the first feature with a matching
// URI, or null if the list is null or has no match.
const void* FeatureData(const LV2_Feature* const* features, const char* uri) {
  if (!features) return nullptr;
  for (const LV2_Feature* const* f = features; *f; ++f) {
    if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

int IdleEntry(LV2UI_Handle handle) { return Lv2Ui::Idle(handle); }

// Kept at namespace scope so the address ExtensionData returns stays valid for the host.
const LV2UI_Idle_Interface kIdle{&IdleEntry};

}  // namespace

Lv2Ui::Lv2Ui(const UiConfig& cfg) : config(cfg) {}

Lv2Ui::~Lv2Ui() {
  if (view) view->Close();
  view.reset();
}

LV2UI_Descriptor Lv2Ui::Descriptor(const char* uri,
                                   LV2UI_Handle (*instantiate)(const LV2UI_Descriptor*, const char*, const char*,
                                                               LV2UI_Write_Function, LV2UI_Controller,
                                                               LV2UI_Widget*, const LV2_Feature* const*)) {
  LV2UI_Descriptor d{};
  d.URI = uri;
  d.instantiate = instantiate;
  d.cleanup = &Lv2Ui::Cleanup;
  d.port_event = &Lv2Ui::PortEvent;
  d.extension_data = &Lv2Ui::ExtensionData;
  return d;
}

LV2UI_Handle Lv2Ui::Instantiate(const UiConfig& config, LV2UI_Write_Function write, LV2UI_Controller controller,
                                LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept {
  try {
    void* parent = const_cast<void*>(FeatureData(features, LV2_UI__parent));
    // Without a parent window, a write function or a widget slot, the UI can neither embed nor
    // report itself, so instantiation fails.
    if (!parent || !write || !widget) return nullptr;
    // The unique_ptr deletes the partly built UI on every early return; it is released only on
    // success.
    std::unique_ptr<Lv2Ui> self(new Lv2Ui(config));
    self->write = write;
    self->controller = controller;
    self->plugin = config.factory(self.get());
    // portValue and the port layout are both indexed by parameter number, so the plugin's count
    // must match the layout's.
    if (!self->plugin || self->plugin->NParams() != config.ports.nParams) return nullptr;
    // Seeding portValue with the current values means the first Idle writes nothing that is
    // unchanged.
    self->portValue.resize(static_cast<size_t>(config.ports.nParams));
    for (int i = 0; i < config.ports.nParams; ++i) {
      self->portValue[static_cast<size_t>(i)] = static_cast<float>(self->plugin->GetParam(i)->Value());
    }
    self->view = self->plugin->CreateEditorView();
    if (!self->view || !self->view->Open(parent)) return nullptr;
    const unsigned long window = config.windowOf ? config.windowOf(*self->plugin) : 0;
    if (!window) return nullptr;
    *widget = reinterpret_cast<LV2UI_Widget>(window);
    // Resize support is optional; when present, the host learns the view's size.
    if (auto* resize = static_cast<const LV2UI_Resize*>(FeatureData(features, LV2_UI__resize))) {
      if (resize->ui_resize) resize->ui_resize(resize->handle, self->view->Width(), self->view->Height());
    }
    return self.release();
  } catch (...) {
    return nullptr;
  }
}

void Lv2Ui::Cleanup(LV2UI_Handle handle) noexcept {
  try {
    delete Self(handle);
  } catch (...) {
  }
}

void Lv2Ui::PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                      const void* buffer) noexcept {
  Lv2Ui* self = Self(handle);
  // Only float messages (format 0) with exactly one float of payload are accepted.
  if (!self || format != 0 || size != sizeof(float) || !buffer) return;
  float v = 0.0f;
  std::memcpy(&v, buffer, sizeof v);
  try {
    const PortLayout& p = self->config.ports;
    if (const int idx = p.ParamOfPort(port); idx >= 0) {
      // The host's value is recorded even when it is not finite, but only finite values reach the
      // plugin.
      self->portValue[static_cast<size_t>(idx)] = v;
      if (std::isfinite(v)) Lv2Plugin::ApplyPortValue(*self->plugin, idx, v);
    } else if (port >= p.Meter(0) && port < p.Meter(p.nMeters) && self->config.showMeter) {
      self->config.showMeter(*self->plugin, static_cast<int>(port - p.Meter(0)), v);
    }
  } catch (...) {
  }
}

void Lv2Ui::SendChanges() {
  // A parameter whose value differs from the host's port value was changed in
  // the editor (a control, the preset menu, the mix lock): the host gets it.
  for (int i = 0; i < config.ports.nParams; ++i) {
    const float v = static_cast<float>(plugin->GetParam(i)->Value());
    float& known = portValue[static_cast<size_t>(i)];
    if (v == known) continue;
    // Updated before the write, so the same value echoed back by the host is not seen as a change.
    known = v;
    write(controller, config.ports.Param(i), sizeof v, 0, &v);
  }
}

int Lv2Ui::Idle(LV2UI_Handle handle) noexcept {
  Lv2Ui* self = Self(handle);
  // A nonzero return tells the host the UI is gone.
  if (!self) return 1;
  try {
    self->SendChanges();
  } catch (...) {
  }
  return 0;
}

const void* Lv2Ui::ExtensionData(const char* uri) noexcept {
  if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  return nullptr;
}

// The LV2 UI has no channel for these plugin-to-host calls: QueryTimeInfo reports no time info and
// the others do nothing.
bool Lv2Ui::QueryTimeInfo(TimeInfo& /*info*/) { return false; }
void Lv2Ui::Automate(int /*idx*/, double /*normalized*/) {}
void Lv2Ui::BeginEdit(int /*idx*/) {}
void Lv2Ui::EndEdit(int /*idx*/) {}
void Lv2Ui::LatencyChanged(int /*samples*/) {}
void Lv2Ui::PresetsChanged() {}

}  // namespace ovra::lv2
