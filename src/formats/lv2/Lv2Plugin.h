#pragma once
// The LV2 layer: one plug-in instance behind the LV2 descriptor functions.
// Control ports become parameter changes through PluginBase's checked entry
// points, audio ports go to its float processing, a time/position atom input
// feeds the host transport, and the latency and meter outputs are written
// after every run. No exception leaves this layer.
//
// Threads, as LV2 defines them: instantiate, activate, deactivate and cleanup
// come from the host's main thread, connect_port and run from its audio thread
// (never at the same time as the first group for one instance). A control
// change read in run takes no lock and allocates nothing; what it needs built
// (new buffers) is built by the host's worker thread when the host offers
// work:schedule, else at once in run, as a host without a worker runs
// nothing in real time.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include "platform/PluginBase.h"
#include "formats/lv2/Lv2Ports.h"

namespace ovra::lv2 {

// What a module supplies for one plug-in it describes.
struct PluginConfig {
  const char* uri = nullptr;
  PortLayout ports;
  std::function<std::unique_ptr<PluginBase>(PluginHost* host)> factory;
  // Audio thread, after each run: fills ports.nMeters meter values.
  void (*readMeters)(const PluginBase& plugin, float* values) = nullptr;
};

class Lv2Plugin final : public PluginHost {
 public:
  ~Lv2Plugin() override;

  // The descriptor of a plug-in whose instantiate function calls Instantiate
  // with its configuration.
  static LV2_Descriptor Descriptor(const char* uri, LV2_Handle (*instantiate)(const LV2_Descriptor*, double,
                                                                              const char*, const LV2_Feature* const*));

  // Main thread: an instance at the host's rate, with whatever features the
  // host passes (none at all is fine); null when it cannot be built.
  static LV2_Handle Instantiate(const PluginConfig& config, double rate, const LV2_Feature* const* features) noexcept;
  // Audio or main thread (not during run).
  static void ConnectPort(LV2_Handle handle, uint32_t port, void* data) noexcept;
  // Main thread: the timeline restarts; state is cleared.
  static void Activate(LV2_Handle handle) noexcept;
  // Audio thread: any frame count, one frame included.
  static void Run(LV2_Handle handle, uint32_t frames) noexcept;
  // Main thread.
  static void Deactivate(LV2_Handle handle) noexcept;
  static void Cleanup(LV2_Handle handle) noexcept;
  static const void* ExtensionData(const char* uri) noexcept;
  // state:interface, main thread: the instance settings that are not
  // control ports (head tracking), as one chunk property. Nothing is stored
  // while they are the defaults, and a state without it changes nothing.
  static LV2_State_Status SaveState(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle state,
                                    uint32_t flags, const LV2_Feature* const* features) noexcept;
  static LV2_State_Status RestoreState(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle state,
                                       uint32_t flags, const LV2_Feature* const* features) noexcept;
  // work:interface, on the host's worker thread: builds what control
  // changes of the last runs need.
  static LV2_Worker_Status Work(LV2_Handle handle, LV2_Worker_Respond_Function respond,
                                LV2_Worker_Respond_Handle respondHandle, uint32_t size, const void* data) noexcept;
  static LV2_Worker_Status WorkResponse(LV2_Handle handle, uint32_t size, const void* body) noexcept;

  // For tests that hold a handle: the instance behind it.
  static PluginBase* PluginOf(LV2_Handle handle);

  // PluginHost
  bool QueryTimeInfo(TimeInfo& info) override;
  void Automate(int idx, double normalized) override;
  void BeginEdit(int idx) override;
  void EndEdit(int idx) override;
  void LatencyChanged(int samples) override;
  void PresetsChanged() override;

  // Any thread the caller owns the instance on: parameter idx takes the port
  // value v as the decimal number v stands for (PortDecimal).
  static void ApplyPortValue(PluginBase& plugin, int idx, float v);
  // The decimal number a finite port value stands for: its shortest text
  // read back as a double, so 0.1f is 0.1, as a value typed into the VST 2.4
  // build's host, not the float's binary neighbour. Parameters take it as
  // their plain value, not through the normalised form, which cannot hold
  // every value of a wide range exactly. Allocates nothing.
  static double PortDecimal(float v);

 private:
  explicit Lv2Plugin(const PluginConfig& config);
  void MapUrids(LV2_URID_Map* map);
  void ReadBlockLength(const LV2_Feature* const* features, LV2_URID_Map* map);
  void ReadEvents();
  // The control ports' changes: in run from the audio thread, else (at
  // activation) as from the main thread.
  void ApplyControls(bool inRun);
  void AdvanceTransport(uint32_t frames);

  struct Urids {
    LV2_URID atomBlank = 0, atomObject = 0, atomFloat = 0, atomDouble = 0, atomInt = 0, atomLong = 0;
    LV2_URID timePosition = 0, timeBar = 0, timeBarBeat = 0, timeBeatsPerBar = 0, timeBeatUnit = 0;
    LV2_URID timeBeatsPerMinute = 0, timeFrame = 0, timeSpeed = 0;
    LV2_URID optionsMaxBlock = 0, optionsNominalBlock = 0;
    LV2_URID atomChunk = 0, instanceSettings = 0;
  };

  // Transport as the host last reported it, advanced by every run while
  // rolling. Written and read on the audio thread (reset hooks on the main
  // thread read it only while no run happens).
  struct Transport {
    bool hasPosition = false;  // a time:Position arrived
    bool hasTempo = false;
    double tempo = 0.0;
    double frame = 0.0;
    double speed = 0.0;
    double bar = -1.0;
    double barBeat = -1.0;
    double beatsPerBar = 4.0;
    double beatUnit = 4.0;
  };

  PluginConfig config;
  std::unique_ptr<PluginBase> plugin;
  bool hasMap = false;
  const LV2_Worker_Schedule* worker = nullptr;  // null: the host offers no worker
  std::atomic<bool> workScheduled{false};
  Urids urids;
  int hostMaxBlock = 0;
  int hostNominalBlock = 0;
  double rate = 44100.0;

  std::vector<float*> audioIn;
  std::vector<float*> audioOut;
  float* latencyPort = nullptr;
  void* eventsPort = nullptr;  // an atom sequence
  std::vector<float*> meterPorts;
  std::vector<const float*> paramPorts;
  std::vector<float> lastPortValue;  // the port value last applied to each parameter
  std::vector<float> meterValues;

  Transport transport;
  double framesSinceActivation = 0.0;
};

}  // namespace ovra::lv2
