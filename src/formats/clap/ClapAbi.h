#pragma once
// The CLAP binary interface (version 1.2) as a plug-in module and a host see
// it: the exported entry record, the plug-in factory, the plug-in and host
// records, processing and events, byte streams, and the extensions Ovra and
// its test host use. Written from the published standard in our own names;
// the field order, sizes, numeric values and identifier strings are what
// hosts and plug-ins rely on, and the checks at the end pin the layouts of the
// 64-bit Linux and Windows targets.
//
// Threads, as the standard fixes them and as the records below are marked:
//   main   the host's main thread (set-up, parameters info, state, GUI)
//   audio  the host's audio thread (processing, between start and stop)
//   any    any thread, concurrently

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OVRA_CLAP_CALL __cdecl
#else
#define OVRA_CLAP_CALL
#endif

namespace ovra::clap {

// ---- Versions, identifiers, sizes ----------------------------------------------

struct Version {
  uint32_t major;
  uint32_t minor;
  uint32_t revision;
};

// What we implement; hosts of any 1.x load it.
inline constexpr Version kVersion{1, 2, 0};
constexpr bool IsCompatible(const Version& v) { return v.major >= 1; }

using Id = uint32_t;
inline constexpr Id kInvalidId = 0xFFFFFFFFu;

inline constexpr int kNameSize = 256;   // fixed name buffers
inline constexpr int kPathSize = 1024;  // fixed path buffers (parameter module)

// Fixed-point times in events: value * 2^31.
inline constexpr int64_t kBeatTimeFactor = int64_t{1} << 31;
inline constexpr int64_t kSecTimeFactor = int64_t{1} << 31;

// ---- Plug-in and host records ----------------------------------------------------

struct PluginDescriptor {
  Version clapVersion;
  const char* id;  // reverse-domain, stable forever
  const char* name;
  const char* vendor;
  const char* url;
  const char* manualUrl;
  const char* supportUrl;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated list
};

struct Process;

struct Plugin {
  const PluginDescriptor* desc;
  void* pluginData;                                     // the plug-in's own
  bool(OVRA_CLAP_CALL* init)(const Plugin* plugin);     // main
  void(OVRA_CLAP_CALL* destroy)(const Plugin* plugin);  // main
  bool(OVRA_CLAP_CALL* activate)(const Plugin* plugin, double sampleRate, uint32_t minFrames,
                                 uint32_t maxFrames);                               // main
  void(OVRA_CLAP_CALL* deactivate)(const Plugin* plugin);                           // main
  bool(OVRA_CLAP_CALL* startProcessing)(const Plugin* plugin);                      // audio
  void(OVRA_CLAP_CALL* stopProcessing)(const Plugin* plugin);                       // audio
  void(OVRA_CLAP_CALL* reset)(const Plugin* plugin);                                // audio
  int32_t(OVRA_CLAP_CALL* process)(const Plugin* plugin, const Process* process);   // audio
  const void*(OVRA_CLAP_CALL* getExtension)(const Plugin* plugin, const char* id);  // any
  void(OVRA_CLAP_CALL* onMainThread)(const Plugin* plugin);                         // main
};

struct Host {
  Version clapVersion;
  void* hostData;  // the host's own
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void*(OVRA_CLAP_CALL* getExtension)(const Host* host, const char* id);  // any
  void(OVRA_CLAP_CALL* requestRestart)(const Host* host);                       // any: deactivate and reactivate us
  void(OVRA_CLAP_CALL* requestProcess)(const Host* host);                       // any
  void(OVRA_CLAP_CALL* requestCallback)(const Host* host);                      // any: onMainThread soon
};

// ---- Module entry and the plug-in factory ------------------------------------------

// The one exported symbol, "clap_entry", is a constant of this type.
struct PluginEntry {
  Version clapVersion;
  bool(OVRA_CLAP_CALL* init)(const char* modulePath);              // main, once per load
  void(OVRA_CLAP_CALL* deinit)();                                  // main
  const void*(OVRA_CLAP_CALL* getFactory)(const char* factoryId);  // any, after init
};

inline constexpr char kEntrySymbol[] = "clap_entry";
inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";

struct PluginFactory {
  uint32_t(OVRA_CLAP_CALL* getPluginCount)(const PluginFactory* factory);  // any
  const PluginDescriptor*(OVRA_CLAP_CALL* getPluginDescriptor)(const PluginFactory* factory,
                                                               uint32_t index);  // any
  const Plugin*(OVRA_CLAP_CALL* createPlugin)(const PluginFactory* factory, const Host* host,
                                              const char* pluginId);  // main
};

// ---- Audio buffers, events, processing ------------------------------------------------

struct AudioBuffer {
  float** data32;  // one of the two is set, per the port's sample size
  double** data64;
  uint32_t channelCount;
  uint32_t latency;
  uint64_t constantMask;  // bit k: channel k holds one value throughout
};

inline constexpr uint16_t kCoreEventSpace = 0;

struct EventHeader {
  uint32_t size;  // of the whole event, header included
  uint32_t time;  // frame offset inside the block
  uint16_t spaceId;
  uint16_t type;
  uint32_t flags;
};

enum EventFlags : uint32_t {
  kEventIsLive = 1u << 0,
  kEventDontRecord = 1u << 1,
};

enum EventType : uint16_t {
  kEventNoteOn = 0,
  kEventNoteOff = 1,
  kEventNoteChoke = 2,
  kEventNoteEnd = 3,
  kEventNoteExpression = 4,
  kEventParamValue = 5,
  kEventParamMod = 6,
  kEventParamGestureBegin = 7,
  kEventParamGestureEnd = 8,
  kEventTransport = 9,
  kEventMidi = 10,
  kEventMidiSysex = 11,
  kEventMidi2 = 12,
};

// A parameter's new plain value. note/port/channel/key of -1 mean "all".
struct ParamValueEvent {
  EventHeader header;
  Id paramId;
  void* cookie;
  int32_t noteId;
  int16_t portIndex;
  int16_t channel;
  int16_t key;
  double value;
};

struct ParamModEvent {
  EventHeader header;
  Id paramId;
  void* cookie;
  int32_t noteId;
  int16_t portIndex;
  int16_t channel;
  int16_t key;
  double amount;
};

struct ParamGestureEvent {
  EventHeader header;
  Id paramId;
};

enum TransportFlags : uint32_t {
  kTransportHasTempo = 1u << 0,
  kTransportHasBeatsTimeline = 1u << 1,
  kTransportHasSecondsTimeline = 1u << 2,
  kTransportHasTimeSignature = 1u << 3,
  kTransportIsPlaying = 1u << 4,
  kTransportIsRecording = 1u << 5,
  kTransportIsLoopActive = 1u << 6,
  kTransportIsWithinPreRoll = 1u << 7,
};

struct TransportEvent {
  EventHeader header;
  uint32_t flags;
  int64_t songPosBeats;    // beat time
  int64_t songPosSeconds;  // second time
  double tempo;            // beats per minute
  double tempoInc;         // per sample
  int64_t loopStartBeats;
  int64_t loopEndBeats;
  int64_t loopStartSeconds;
  int64_t loopEndSeconds;
  int64_t barStart;  // beat time
  int32_t barNumber;
  uint16_t timeSigNumerator;
  uint16_t timeSigDenominator;
};

// Sorted by time; valid for the duration of the call they are passed to.
struct InputEvents {
  void* ctx;
  uint32_t(OVRA_CLAP_CALL* size)(const InputEvents* list);
  const EventHeader*(OVRA_CLAP_CALL* get)(const InputEvents* list, uint32_t index);
};

// The host copies each event; false when it could not take it.
struct OutputEvents {
  void* ctx;
  bool(OVRA_CLAP_CALL* tryPush)(const OutputEvents* list, const EventHeader* event);
};

enum ProcessStatus : int32_t {
  kProcessError = 0,
  kProcessContinue = 1,
  kProcessContinueIfNotQuiet = 2,
  kProcessTail = 3,
  kProcessSleep = 4,
};

struct Process {
  int64_t steadyTime;  // -1 when unknown
  uint32_t framesCount;
  const TransportEvent* transport;  // null when free-running
  const AudioBuffer* audioInputs;
  AudioBuffer* audioOutputs;
  uint32_t audioInputsCount;
  uint32_t audioOutputsCount;
  const InputEvents* inEvents;
  const OutputEvents* outEvents;
};

// ---- Byte streams (state) ----------------------------------------------------------------

// read: bytes read (may be fewer than asked), 0 at the end, negative on error.
struct InputStream {
  void* ctx;
  int64_t(OVRA_CLAP_CALL* read)(const InputStream* stream, void* buffer, uint64_t size);
};

// write: bytes written (may be fewer than given), negative on error.
struct OutputStream {
  void* ctx;
  int64_t(OVRA_CLAP_CALL* write)(const OutputStream* stream, const void* buffer, uint64_t size);
};

// ---- Extension: audio ports --------------------------------------------------------------

inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kPortMono[] = "mono";
inline constexpr char kPortStereo[] = "stereo";

enum AudioPortFlags : uint32_t {
  kAudioPortIsMain = 1u << 0,
  kAudioPortSupports64Bits = 1u << 1,
  kAudioPortPrefers64Bits = 1u << 2,
  kAudioPortRequiresCommonSampleSize = 1u << 3,
};

struct AudioPortInfo {
  Id id;
  char name[kNameSize];
  uint32_t flags;
  uint32_t channelCount;
  const char* portType;
  Id inPlacePair;
};

struct PluginAudioPorts {
  uint32_t(OVRA_CLAP_CALL* count)(const Plugin* plugin, bool isInput);                                 // main
  bool(OVRA_CLAP_CALL* get)(const Plugin* plugin, uint32_t index, bool isInput, AudioPortInfo* info);  // main
};

enum AudioPortsRescanFlags : uint32_t {
  kAudioPortsRescanNames = 1u << 0,
  kAudioPortsRescanFlags = 1u << 1,
  kAudioPortsRescanChannelCount = 1u << 2,
  kAudioPortsRescanPortType = 1u << 3,
  kAudioPortsRescanInPlacePair = 1u << 4,
  kAudioPortsRescanList = 1u << 5,
};

struct HostAudioPorts {
  bool(OVRA_CLAP_CALL* isRescanFlagSupported)(const Host* host, uint32_t flag);  // main
  void(OVRA_CLAP_CALL* rescan)(const Host* host, uint32_t flags);                // main
};

// ---- Extension: audio port configurations --------------------------------------------------

inline constexpr char kExtAudioPortsConfig[] = "clap.audio-ports-config";

struct AudioPortsConfig {
  Id id;
  char name[kNameSize];
  uint32_t inputPortCount;
  uint32_t outputPortCount;
  bool hasMainInput;
  uint32_t mainInputChannelCount;
  const char* mainInputPortType;
  bool hasMainOutput;
  uint32_t mainOutputChannelCount;
  const char* mainOutputPortType;
};

struct PluginAudioPortsConfig {
  uint32_t(OVRA_CLAP_CALL* count)(const Plugin* plugin);                                      // main
  bool(OVRA_CLAP_CALL* get)(const Plugin* plugin, uint32_t index, AudioPortsConfig* config);  // main
  bool(OVRA_CLAP_CALL* select)(const Plugin* plugin, Id configId);                            // main, deactivated
};

struct HostAudioPortsConfig {
  void(OVRA_CLAP_CALL* rescan)(const Host* host);  // main
};

// ---- Extension: parameters ------------------------------------------------------------------

inline constexpr char kExtParams[] = "clap.params";

enum ParamInfoFlags : uint32_t {
  kParamIsStepped = 1u << 0,
  kParamIsPeriodic = 1u << 1,
  kParamIsHidden = 1u << 2,
  kParamIsReadonly = 1u << 3,
  kParamIsBypass = 1u << 4,
  kParamIsAutomatable = 1u << 5,
  kParamIsAutomatablePerNoteId = 1u << 6,
  kParamIsAutomatablePerKey = 1u << 7,
  kParamIsAutomatablePerChannel = 1u << 8,
  kParamIsAutomatablePerPort = 1u << 9,
  kParamIsModulatable = 1u << 10,
  kParamIsModulatablePerNoteId = 1u << 11,
  kParamIsModulatablePerKey = 1u << 12,
  kParamIsModulatablePerChannel = 1u << 13,
  kParamIsModulatablePerPort = 1u << 14,
  kParamRequiresProcess = 1u << 15,
  kParamIsEnum = 1u << 16,
};

struct ParamInfo {
  Id id;  // stable across versions
  uint32_t flags;
  void* cookie;
  char name[kNameSize];
  char module[kPathSize];  // "/"-separated group path, may be empty
  double minValue;
  double maxValue;
  double defaultValue;
};

struct PluginParams {
  uint32_t(OVRA_CLAP_CALL* count)(const Plugin* plugin);                                      // main
  bool(OVRA_CLAP_CALL* getInfo)(const Plugin* plugin, uint32_t paramIndex, ParamInfo* info);  // main
  bool(OVRA_CLAP_CALL* getValue)(const Plugin* plugin, Id paramId, double* value);            // main
  bool(OVRA_CLAP_CALL* valueToText)(const Plugin* plugin, Id paramId, double value, char* buffer,
                                    uint32_t capacity);                                                  // main
  bool(OVRA_CLAP_CALL* textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);  // main
  // Audio thread while active, main thread otherwise; never during process.
  void(OVRA_CLAP_CALL* flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

enum ParamRescanFlags : uint32_t {
  kParamRescanValues = 1u << 0,
  kParamRescanText = 1u << 1,
  kParamRescanInfo = 1u << 2,
  kParamRescanAll = 1u << 3,
};

enum ParamClearFlags : uint32_t {
  kParamClearAll = 1u << 0,
  kParamClearAutomations = 1u << 1,
  kParamClearModulations = 1u << 2,
};

struct HostParams {
  void(OVRA_CLAP_CALL* rescan)(const Host* host, uint32_t flags);             // main
  void(OVRA_CLAP_CALL* clear)(const Host* host, Id paramId, uint32_t flags);  // main
  void(OVRA_CLAP_CALL* requestFlush)(const Host* host);                       // any but audio
};

// ---- Extension: state -----------------------------------------------------------------------

inline constexpr char kExtState[] = "clap.state";

struct PluginState {
  bool(OVRA_CLAP_CALL* save)(const Plugin* plugin, const OutputStream* stream);  // main
  bool(OVRA_CLAP_CALL* load)(const Plugin* plugin, const InputStream* stream);   // main
};

struct HostState {
  void(OVRA_CLAP_CALL* markDirty)(const Host* host);  // main
};

// ---- Extensions: latency, tail, render ---------------------------------------------------------

inline constexpr char kExtLatency[] = "clap.latency";

struct PluginLatency {
  uint32_t(OVRA_CLAP_CALL* get)(const Plugin* plugin);  // main
};

struct HostLatency {
  void(OVRA_CLAP_CALL* changed)(const Host* host);  // main, only from within activate
};

inline constexpr char kExtTail[] = "clap.tail";
inline constexpr uint32_t kTailInfinite = 0xFFFFFFFFu;  // any value >= INT32_MAX means infinite

struct PluginTail {
  uint32_t(OVRA_CLAP_CALL* get)(const Plugin* plugin);  // main or audio
};

struct HostTail {
  void(OVRA_CLAP_CALL* changed)(const Host* host);  // audio
};

inline constexpr char kExtRender[] = "clap.render";

enum RenderMode : int32_t {
  kRenderRealtime = 0,
  kRenderOffline = 1,
};

struct PluginRender {
  bool(OVRA_CLAP_CALL* hasHardRealtimeRequirement)(const Plugin* plugin);  // main
  bool(OVRA_CLAP_CALL* set)(const Plugin* plugin, int32_t mode);           // main
};

// ---- Extensions the host offers: thread check, log ---------------------------------------------

inline constexpr char kExtThreadCheck[] = "clap.thread-check";

struct HostThreadCheck {
  bool(OVRA_CLAP_CALL* isMainThread)(const Host* host);   // any
  bool(OVRA_CLAP_CALL* isAudioThread)(const Host* host);  // any
};

inline constexpr char kExtLog[] = "clap.log";

enum LogSeverity : int32_t {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarning = 2,
  kLogError = 3,
  kLogFatal = 4,
  kLogHostMisbehaving = 5,
  kLogPluginMisbehaving = 6,
};

struct HostLog {
  void(OVRA_CLAP_CALL* log)(const Host* host, int32_t severity, const char* message);  // any
};

// ---- Extension: GUI -----------------------------------------------------------------------------

inline constexpr char kExtGui[] = "clap.gui";
inline constexpr char kWindowApiWin32[] = "win32";
inline constexpr char kWindowApiCocoa[] = "cocoa";
inline constexpr char kWindowApiX11[] = "x11";
inline constexpr char kWindowApiWayland[] = "wayland";

struct Window {
  const char* api;
  union {
    void* cocoa;
    unsigned long x11;  // an X11 Window id (C unsigned long: 4 bytes on Windows, 8 on Linux)
    void* win32;        // HWND
    void* ptr;
  };
};

struct GuiResizeHints {
  bool canResizeHorizontally;
  bool canResizeVertically;
  bool preserveAspectRatio;
  uint32_t aspectRatioWidth;
  uint32_t aspectRatioHeight;
};

// Every call on the main thread.
struct PluginGui {
  bool(OVRA_CLAP_CALL* isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
  bool(OVRA_CLAP_CALL* getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
  bool(OVRA_CLAP_CALL* create)(const Plugin* plugin, const char* api, bool isFloating);
  void(OVRA_CLAP_CALL* destroy)(const Plugin* plugin);
  bool(OVRA_CLAP_CALL* setScale)(const Plugin* plugin, double scale);
  bool(OVRA_CLAP_CALL* getSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
  bool(OVRA_CLAP_CALL* canResize)(const Plugin* plugin);
  bool(OVRA_CLAP_CALL* getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
  bool(OVRA_CLAP_CALL* adjustSize)(const Plugin* plugin, uint32_t* width, uint32_t* height);
  bool(OVRA_CLAP_CALL* setSize)(const Plugin* plugin, uint32_t width, uint32_t height);
  bool(OVRA_CLAP_CALL* setParent)(const Plugin* plugin, const Window* window);
  bool(OVRA_CLAP_CALL* setTransient)(const Plugin* plugin, const Window* window);
  void(OVRA_CLAP_CALL* suggestTitle)(const Plugin* plugin, const char* title);
  bool(OVRA_CLAP_CALL* show)(const Plugin* plugin);
  bool(OVRA_CLAP_CALL* hide)(const Plugin* plugin);
};

struct HostGui {
  void(OVRA_CLAP_CALL* resizeHintsChanged)(const Host* host);                              // any
  bool(OVRA_CLAP_CALL* requestResize)(const Host* host, uint32_t width, uint32_t height);  // any
  bool(OVRA_CLAP_CALL* requestShow)(const Host* host);                                     // any
  bool(OVRA_CLAP_CALL* requestHide)(const Host* host);                                     // any
  void(OVRA_CLAP_CALL* closed)(const Host* host, bool wasDestroyed);                       // any
};

// ---- Extensions: host timers and file-descriptor watches (main thread) ---------------------------

inline constexpr char kExtTimerSupport[] = "clap.timer-support";

struct PluginTimerSupport {
  void(OVRA_CLAP_CALL* onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport {
  bool(OVRA_CLAP_CALL* registerTimer)(const Host* host, uint32_t periodMs, Id* timerId);
  bool(OVRA_CLAP_CALL* unregisterTimer)(const Host* host, Id timerId);
};

inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";

enum PosixFdFlags : uint32_t {
  kPosixFdRead = 1u << 0,
  kPosixFdWrite = 1u << 1,
  kPosixFdError = 1u << 2,
};

struct PluginPosixFdSupport {
  void(OVRA_CLAP_CALL* onFd)(const Plugin* plugin, int fd, uint32_t flags);
};

struct HostPosixFdSupport {
  bool(OVRA_CLAP_CALL* registerFd)(const Host* host, int fd, uint32_t flags);
  bool(OVRA_CLAP_CALL* modifyFd)(const Host* host, int fd, uint32_t flags);
  bool(OVRA_CLAP_CALL* unregisterFd)(const Host* host, int fd);
};

// ---- Presets: discovery factory and the load extension ------------------------------------------

inline constexpr char kPresetDiscoveryFactoryId[] = "clap.preset-discovery-factory/2";
inline constexpr char kPresetDiscoveryFactoryIdCompat[] = "clap.preset-discovery-factory/draft-2";

enum PresetLocationKind : uint32_t {
  kPresetLocationFile = 0,
  kPresetLocationPlugin = 1,  // presets inside the module; the location is null
};

enum PresetFlags : uint32_t {
  kPresetIsFactoryContent = 1u << 0,
  kPresetIsUserContent = 1u << 1,
  kPresetIsDemoContent = 1u << 2,
  kPresetIsFavorite = 1u << 3,
};

// Names a plug-in of some format: abi "clap" with the descriptor id.
struct UniversalPluginId {
  const char* abi;
  const char* id;
};

using Timestamp = uint64_t;  // seconds since 1970; 0 when unknown

// The host's receiver of one location's presets. Not thread-safe.
struct PresetMetadataReceiver {
  void* receiverData;
  void(OVRA_CLAP_CALL* onError)(const PresetMetadataReceiver* receiver, int32_t osError, const char* message);
  // Starts a preset; false: stop sending.
  bool(OVRA_CLAP_CALL* beginPreset)(const PresetMetadataReceiver* receiver, const char* name, const char* loadKey);
  void(OVRA_CLAP_CALL* addPluginId)(const PresetMetadataReceiver* receiver, const UniversalPluginId* pluginId);
  void(OVRA_CLAP_CALL* setSoundpackId)(const PresetMetadataReceiver* receiver, const char* soundpackId);
  void(OVRA_CLAP_CALL* setFlags)(const PresetMetadataReceiver* receiver, uint32_t flags);
  void(OVRA_CLAP_CALL* addCreator)(const PresetMetadataReceiver* receiver, const char* creator);
  void(OVRA_CLAP_CALL* setDescription)(const PresetMetadataReceiver* receiver, const char* description);
  void(OVRA_CLAP_CALL* setTimestamps)(const PresetMetadataReceiver* receiver, Timestamp created, Timestamp modified);
  void(OVRA_CLAP_CALL* addFeature)(const PresetMetadataReceiver* receiver, const char* feature);
  void(OVRA_CLAP_CALL* addExtraInfo)(const PresetMetadataReceiver* receiver, const char* key, const char* value);
};

struct PresetFiletype {
  const char* name;
  const char* description;
  const char* fileExtension;
};

struct PresetLocation {
  uint32_t flags;
  const char* name;
  uint32_t kind;
  const char* location;
};

// A collection of presets the host can show as one group.
struct PresetSoundpack {
  uint32_t flags;
  const char* id;
  const char* name;
  const char* description;
  const char* homepageUrl;
  const char* vendor;
  const char* imagePath;
  Timestamp releaseTimestamp;
};

struct PresetProviderDescriptor {
  Version clapVersion;
  const char* id;
  const char* name;
  const char* vendor;
};

// Not thread-safe: the host calls one provider from one thread at a time.
struct PresetProvider {
  const PresetProviderDescriptor* desc;
  void* providerData;
  bool(OVRA_CLAP_CALL* init)(const PresetProvider* provider);
  void(OVRA_CLAP_CALL* destroy)(const PresetProvider* provider);
  bool(OVRA_CLAP_CALL* getMetadata)(const PresetProvider* provider, uint32_t locationKind, const char* location,
                                    const PresetMetadataReceiver* receiver);
  const void*(OVRA_CLAP_CALL* getExtension)(const PresetProvider* provider, const char* id);
};

struct PresetIndexer {
  Version clapVersion;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  void* indexerData;
  bool(OVRA_CLAP_CALL* declareFiletype)(const PresetIndexer* indexer, const PresetFiletype* filetype);
  bool(OVRA_CLAP_CALL* declareLocation)(const PresetIndexer* indexer, const PresetLocation* location);
  bool(OVRA_CLAP_CALL* declareSoundpack)(const PresetIndexer* indexer, const PresetSoundpack* soundpack);
  const void*(OVRA_CLAP_CALL* getExtension)(const PresetIndexer* indexer, const char* id);
};

struct PresetDiscoveryFactory {
  uint32_t(OVRA_CLAP_CALL* count)(const PresetDiscoveryFactory* factory);
  const PresetProviderDescriptor*(OVRA_CLAP_CALL* getDescriptor)(const PresetDiscoveryFactory* factory, uint32_t index);
  const PresetProvider*(OVRA_CLAP_CALL* create)(const PresetDiscoveryFactory* factory, const PresetIndexer* indexer,
                                                const char* providerId);
};

inline constexpr char kExtPresetLoad[] = "clap.preset-load/2";
inline constexpr char kExtPresetLoadCompat[] = "clap.preset-load.draft/2";

struct PluginPresetLoad {
  bool(OVRA_CLAP_CALL* fromLocation)(const Plugin* plugin, uint32_t locationKind, const char* location,
                                     const char* loadKey);  // main
};

struct HostPresetLoad {
  void(OVRA_CLAP_CALL* onError)(const Host* host, uint32_t locationKind, const char* location, const char* loadKey,
                                int32_t osError, const char* message);  // main
  void(OVRA_CLAP_CALL* loaded)(const Host* host, uint32_t locationKind, const char* location,
                               const char* loadKey);  // main
};

// ---- Layout checks (64-bit targets: 8-byte pointers, natural alignment) --------------------------

static_assert(sizeof(void*) == 8, "the CLAP layouts below are those of 64-bit targets");

static_assert(sizeof(Version) == 12);
static_assert(offsetof(PluginDescriptor, id) == 16 && offsetof(PluginDescriptor, features) == 80);
static_assert(sizeof(PluginDescriptor) == 88);
static_assert(offsetof(Plugin, init) == 16 && offsetof(Plugin, process) == 72 && offsetof(Plugin, onMainThread) == 88);
static_assert(sizeof(Plugin) == 96);
static_assert(offsetof(Host, hostData) == 16 && offsetof(Host, getExtension) == 56 &&
              offsetof(Host, requestCallback) == 80);
static_assert(sizeof(Host) == 88);
static_assert(offsetof(PluginEntry, init) == 16 && sizeof(PluginEntry) == 40);
static_assert(sizeof(PluginFactory) == 24);

static_assert(sizeof(AudioBuffer) == 32 && offsetof(AudioBuffer, constantMask) == 24);
static_assert(sizeof(EventHeader) == 16 && offsetof(EventHeader, type) == 10 && offsetof(EventHeader, flags) == 12);
static_assert(offsetof(ParamValueEvent, paramId) == 16 && offsetof(ParamValueEvent, cookie) == 24 &&
              offsetof(ParamValueEvent, noteId) == 32 && offsetof(ParamValueEvent, key) == 40 &&
              offsetof(ParamValueEvent, value) == 48);
static_assert(sizeof(ParamValueEvent) == 56 && sizeof(ParamModEvent) == 56);
static_assert(sizeof(ParamGestureEvent) == 20);
static_assert(offsetof(TransportEvent, songPosBeats) == 24 && offsetof(TransportEvent, tempo) == 40 &&
              offsetof(TransportEvent, barStart) == 88 && offsetof(TransportEvent, barNumber) == 96 &&
              offsetof(TransportEvent, timeSigDenominator) == 102);
static_assert(sizeof(TransportEvent) == 104);
static_assert(sizeof(InputEvents) == 24 && sizeof(OutputEvents) == 16);
static_assert(offsetof(Process, framesCount) == 8 && offsetof(Process, transport) == 16 &&
              offsetof(Process, audioInputsCount) == 40 && offsetof(Process, audioOutputsCount) == 44 &&
              offsetof(Process, inEvents) == 48 && offsetof(Process, outEvents) == 56);
static_assert(sizeof(Process) == 64);
static_assert(sizeof(InputStream) == 16 && sizeof(OutputStream) == 16);

static_assert(offsetof(AudioPortInfo, name) == 4 && offsetof(AudioPortInfo, flags) == 260 &&
              offsetof(AudioPortInfo, channelCount) == 264 && offsetof(AudioPortInfo, portType) == 272 &&
              offsetof(AudioPortInfo, inPlacePair) == 280);
static_assert(sizeof(AudioPortInfo) == 288);
static_assert(offsetof(AudioPortsConfig, inputPortCount) == 260 && offsetof(AudioPortsConfig, hasMainInput) == 268 &&
              offsetof(AudioPortsConfig, mainInputChannelCount) == 272 &&
              offsetof(AudioPortsConfig, mainInputPortType) == 280 &&
              offsetof(AudioPortsConfig, hasMainOutput) == 288 &&
              offsetof(AudioPortsConfig, mainOutputChannelCount) == 292 &&
              offsetof(AudioPortsConfig, mainOutputPortType) == 296);
static_assert(sizeof(AudioPortsConfig) == 304);
static_assert(offsetof(ParamInfo, cookie) == 8 && offsetof(ParamInfo, name) == 16 &&
              offsetof(ParamInfo, module) == 272 && offsetof(ParamInfo, minValue) == 1296 &&
              offsetof(ParamInfo, defaultValue) == 1312);
static_assert(sizeof(ParamInfo) == 1320);
static_assert(sizeof(PluginParams) == 48 && sizeof(HostParams) == 24);
static_assert(sizeof(PluginState) == 16 && sizeof(HostState) == 8);
static_assert(sizeof(PluginLatency) == 8 && sizeof(PluginTail) == 8 && sizeof(PluginRender) == 16);
static_assert(sizeof(HostThreadCheck) == 16 && sizeof(HostLog) == 8);
static_assert(sizeof(Window) == 16 && offsetof(Window, x11) == 8);
static_assert(sizeof(GuiResizeHints) == 12 && offsetof(GuiResizeHints, aspectRatioWidth) == 4);
static_assert(sizeof(PluginGui) == 15 * 8 && sizeof(HostGui) == 5 * 8);
static_assert(sizeof(HostTimerSupport) == 16 && sizeof(HostPosixFdSupport) == 24);
static_assert(sizeof(PresetMetadataReceiver) == 11 * 8);
static_assert(sizeof(PresetFiletype) == 24 && sizeof(UniversalPluginId) == 16);
static_assert(offsetof(PresetLocation, name) == 8 && offsetof(PresetLocation, kind) == 16 &&
              offsetof(PresetLocation, location) == 24 && sizeof(PresetLocation) == 32);
static_assert(offsetof(PresetSoundpack, id) == 8 && offsetof(PresetSoundpack, releaseTimestamp) == 56 &&
              sizeof(PresetSoundpack) == 64);
static_assert(offsetof(PresetProviderDescriptor, id) == 16 && sizeof(PresetProviderDescriptor) == 40);
static_assert(sizeof(PresetProvider) == 48);
static_assert(offsetof(PresetIndexer, name) == 16 && offsetof(PresetIndexer, indexerData) == 48 &&
              offsetof(PresetIndexer, declareFiletype) == 56 && sizeof(PresetIndexer) == 88);
static_assert(sizeof(PresetDiscoveryFactory) == 24);
static_assert(sizeof(PluginPresetLoad) == 8 && sizeof(HostPresetLoad) == 16);

}  // namespace ovra::clap
