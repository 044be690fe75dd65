#include "formats/lv2/Lv2Ui.h"

#include <lv2/atom/atom.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>

#include "formats/lv2/Lv2Plugin.h"

namespace ovra::lv2 {

namespace {

Lv2Ui* Self(LV2UI_Handle handle) { return static_cast<Lv2Ui*>(handle); }

const void* FeatureData(const LV2_Feature* const* features, const char* uri) {
  if (!features) return nullptr;
  for (const LV2_Feature* const* f = features; *f; ++f) {
    if ((*f)->URI && std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  }
  return nullptr;
}

// The host's ui:scaleFactor from the options feature (needs urid:map), 0 when
// not given.
double HostScaleFactor(const LV2_Feature* const* features) {
  const auto* options = static_cast<const LV2_Options_Option*>(FeatureData(features, LV2_OPTIONS__options));
  const auto* map = static_cast<const LV2_URID_Map*>(FeatureData(features, LV2_URID__map));
  if (!options || !map || !map->map) return 0.0;
  const LV2_URID scaleFactor = map->map(map->handle, LV2_UI__scaleFactor);
  const LV2_URID floatType = map->map(map->handle, LV2_ATOM__Float);
  const LV2_URID doubleType = map->map(map->handle, LV2_ATOM__Double);
  for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
    if (o->context != LV2_OPTIONS_INSTANCE || o->key != scaleFactor || !o->value) continue;
    if (o->type == floatType && o->size == sizeof(float)) {
      float v = 0.0f;
      std::memcpy(&v, o->value, sizeof v);
      return v;
    }
    // Not the standard's type, but some hosts send a double.
    if (o->type == doubleType && o->size == sizeof(double)) {
      double v = 0.0;
      std::memcpy(&v, o->value, sizeof v);
      return v;
    }
  }
  return 0.0;
}

int IdleEntry(LV2UI_Handle handle) { return Lv2Ui::Idle(handle); }

const LV2UI_Idle_Interface kIdle{&IdleEntry};

}  // namespace

Lv2Ui::Lv2Ui(const UiConfig& cfg) : config(cfg) {}

Lv2Ui::~Lv2Ui() {
  if (view) view->SetHostResize(nullptr);
  if (view) view->Close();
  view.reset();
}

LV2UI_Descriptor Lv2Ui::Descriptor(const char* uri,
                                   LV2UI_Handle (*instantiate)(const LV2UI_Descriptor*, const char*, const char*,
                                                               LV2UI_Write_Function, LV2UI_Controller, LV2UI_Widget*,
                                                               const LV2_Feature* const*)) {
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
    if (!parent || !write || !widget) return nullptr;
    std::unique_ptr<Lv2Ui> self(new Lv2Ui(config));
    self->write = write;
    self->controller = controller;
    self->plugin = config.factory(self.get());
    if (!self->plugin || self->plugin->NParams() != config.ports.nParams) return nullptr;
    // The instance only edits. With instance-access (a host running both in
    // one process) settings that are not ports act on the plug-in's own
    // instance: the feature gives the adapter's handle, not the plug-in.
    const LV2_Handle dsp = const_cast<void*>(FeatureData(features, LV2_INSTANCE_ACCESS_URI));
    self->plugin->HostLinkEditingCopy(dsp ? Lv2Plugin::PluginOf(dsp) : nullptr);
    self->portValue.resize(static_cast<size_t>(config.ports.nParams));
    for (int i = 0; i < config.ports.nParams; ++i) {
      self->portValue[static_cast<size_t>(i)] = static_cast<float>(self->plugin->GetParam(i)->Value());
    }
    self->view = self->plugin->CreateEditorView();
    if (!self->view) return nullptr;
    // The host's scale replaces the editor's guess from the screen (a scale
    // the user chose wins over both).
    if (const double scale = HostScaleFactor(features); scale > 0.0) self->view->SetHostScale(scale);
    self->resize = static_cast<const LV2UI_Resize*>(FeatureData(features, LV2_UI__resize));
    if (self->resize && !self->resize->ui_resize) self->resize = nullptr;
    if (self->resize) {
      // A new scale chosen in the editor (on its window's thread): the host's
      // window follows at the next idle call, on the host's UI thread.
      Lv2Ui* ui = self.get();
      self->view->SetHostResize([ui](int w, int h) {
        ui->pendingSize.store(uint64_t(uint32_t(w)) << 32 | uint32_t(h));
        return true;
      });
    }
    if (!self->view->Open(parent)) return nullptr;
    const unsigned long window = self->view->WindowHandle();
    if (!window) return nullptr;
    *widget = reinterpret_cast<LV2UI_Widget>(window);
    if (self->resize) self->resize->ui_resize(self->resize->handle, self->view->Width(), self->view->Height());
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

void Lv2Ui::PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) noexcept {
  Lv2Ui* self = Self(handle);
  if (!self || format != 0 || size != sizeof(float) || !buffer) return;
  float v = 0.0f;
  std::memcpy(&v, buffer, sizeof v);
  try {
    const PortLayout& p = self->config.ports;
    if (const int idx = p.ParamOfPort(port); idx >= 0) {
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
    known = v;
    write(controller, config.ports.Param(i), sizeof v, 0, &v);
  }
}

int Lv2Ui::Idle(LV2UI_Handle handle) noexcept {
  Lv2Ui* self = Self(handle);
  if (!self) return 1;
  try {
    self->SendChanges();
    if (const uint64_t size = self->pendingSize.exchange(0); size != 0 && self->resize) {
      self->resize->ui_resize(self->resize->handle, int(size >> 32), int(size & 0xFFFFFFFFu));
    }
  } catch (...) {
  }
  return 0;
}

const void* Lv2Ui::ExtensionData(const char* uri) noexcept {
  if (uri && std::strcmp(uri, LV2_UI__idleInterface) == 0) return &kIdle;
  return nullptr;
}

bool Lv2Ui::QueryTimeInfo(TimeInfo& /*info*/) { return false; }
void Lv2Ui::Automate(int /*idx*/, double /*normalized*/) {}
void Lv2Ui::BeginEdit(int /*idx*/) {}
void Lv2Ui::EndEdit(int /*idx*/) {}
void Lv2Ui::LatencyChanged(int /*samples*/) {}
void Lv2Ui::PresetsChanged() {}

}  // namespace ovra::lv2
