#pragma once
// The LV2 editor bridge: the plug-in's own editor, embedded in the host's
// parent window, driving a parameter-only instance of the plug-in (it never
// processes). The editor talks to the processing instance only through the
// host: every parameter the editor changes goes out as a port write, and port
// events (parameters, meters) come back into the instance the editor shows.
//
// Threads, as LV2 defines them: every descriptor function comes from the
// host's UI thread. The editor's window has its own thread for events and
// drawing; its parameter edits land in the instance, and the next idle call
// sends whatever changed to the host, and the editor's new size after the
// user chose another scale (ui:resize).
//
// The instance is an editing copy (PluginBase::HostLinkEditingCopy): given
// the optional instance-access feature it is linked to the plug-in instance
// the host runs (the host keeps that alive for the editor's life), else
// settings that are not ports are unavailable in the editor.
//
// Scale: the host's ui:scaleFactor (options feature) replaces the editor's
// default from the screen density; a scale the user chose wins over it.

#include <lv2/ui/ui.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PluginBase.h"
#include "formats/lv2/Lv2Ports.h"

namespace ovra::lv2 {

struct UiConfig {
  const char* uri = nullptr;
  PortLayout ports;
  std::function<std::unique_ptr<PluginBase>(PluginHost* host)> factory;
  // A meter output's value (0 ... 1) for the editor to show.
  void (*showMeter)(PluginBase& plugin, int meter, float value) = nullptr;
};

class Lv2Ui final : public PluginHost {
 public:
  ~Lv2Ui() override;

  static LV2UI_Descriptor Descriptor(const char* uri,
                                     LV2UI_Handle (*instantiate)(const LV2UI_Descriptor*, const char*, const char*,
                                                                 LV2UI_Write_Function, LV2UI_Controller, LV2UI_Widget*,
                                                                 const LV2_Feature* const*));
  // UI thread: the editor open in the host's parent window (ui:parent is
  // required); null without one or when the editor cannot be opened.
  static LV2UI_Handle Instantiate(const UiConfig& config, LV2UI_Write_Function write, LV2UI_Controller controller,
                                  LV2UI_Widget* widget, const LV2_Feature* const* features) noexcept;
  static void Cleanup(LV2UI_Handle handle) noexcept;
  static void PortEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format,
                        const void* buffer) noexcept;
  static const void* ExtensionData(const char* uri) noexcept;
  // UI thread: sends the parameters the editor changed since the last call.
  static int Idle(LV2UI_Handle handle) noexcept;

  // PluginHost: the editor's edits are picked up at idle, so these only
  // serve the base.
  bool QueryTimeInfo(TimeInfo& info) override;
  void Automate(int idx, double normalized) override;
  void BeginEdit(int idx) override;
  void EndEdit(int idx) override;
  void LatencyChanged(int samples) override;
  void PresetsChanged() override;

 private:
  explicit Lv2Ui(const UiConfig& config);
  void SendChanges();

  UiConfig config;
  LV2UI_Write_Function write = nullptr;
  LV2UI_Controller controller = nullptr;
  std::unique_ptr<PluginBase> plugin;
  std::unique_ptr<EditorView> view;
  std::vector<float> portValue;          // each parameter port's value as the host last had it
  const LV2UI_Resize* resize = nullptr;  // the host's ui:resize, null when not offered
  std::atomic<uint64_t> pendingSize{0};  // width << 32 | height for the host, 0: none
};

}  // namespace ovra::lv2
