/*
 * Exposes a PluginBase plug-in to VST3 hosts through hand-built interface tables. A static factory
 * creates a processor object and a controller object, and each one owns a plug-in instance of its
 * own. Each object holds several Face structs (a table pointer plus its owner) that share one
 * reference count, and every table entry forwards into a member method, most of them inside a
 * try/catch. The processor collects each block's parameter points, sorts them by frame and renders
 * the slices between them, and it publishes the host's transport context under a sequence lock for
 * readers on other threads. When the host connects the two objects directly, they link: the
 * controller's editing instance then reaches the processor's instance, and latency changes can
 * restart the component through the controller's handler, which also backs the editor view.
 */
#include "formats/vst3/Vst3Plugin.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "formats/DeferredChangeRunner.h"
#include "sync/SeqLocked.h"

namespace ovra {

using namespace vst3;

namespace {

// Largest saved state we accept from a host stream; ours is about 2 kB.
constexpr int64_t kMaxStateBytes = 1 << 20;
// Parameter points one process call can carry (more are applied at the end).
constexpr int kMaxPoints = 8192;

// ---- Text helpers ----------------------------------------------------------------------------

void CopyAscii(char* dst, const std::string& text, size_t size) {
  // A null destination or a zero size writes nothing. Otherwise at most size - 1 bytes are copied
  // as they are, followed by a terminator: size 32 with a 40-byte text keeps 31 bytes and puts
  // '\0' at index 31.
  if (!dst || size == 0) return;
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(dst, text.data(), n);
  dst[n] = '\0';
}

// UTF-8 into UTF-16, cut to `size` units with the terminator.
void CopyUtf16(char16* dst, const std::string& text, size_t size) {
  // There is no room even for the terminator, so nothing is written.
  if (!dst || size == 0) return;
  size_t o = 0;
  size_t i = 0;
  // o + 1 < size keeps one unit free for the terminator that is written after the loop.
  while (i < text.size() && o + 1 < size) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    int extra = 0;
    // The lead byte decides how many continuation bytes follow and which of its low bits belong to
    // the code point. Bytes below 0xC0 (ASCII or stray continuation bytes) pass through as their
    // own value.
    if (c >= 0xF0) {
      cp = c & 0x07u;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0Fu;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1Fu;
      extra = 1;
    }
    ++i;
    // Each continuation byte adds six bits, and a sequence cut off by the end of the text keeps
    // the bits read so far. E2 82 AC gives 0x2, then (0x2 << 6) | 0x02 = 0x82, then (0x82 << 6) |
    // 0x2C = 0x20AC.
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
    // Code points above the basic plane need a surrogate pair, and the copy stops if fewer than
    // two units remain before the terminator. 0x1F600 - 0x10000 = 0xF600 gives a high unit of
    // 0xD800 + 0x3D = 0xD83D and a low unit of 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
      if (o + 2 >= size) break;
      cp -= 0x10000;
      dst[o++] = static_cast<char16>(0xD800 + (cp >> 10));
      dst[o++] = static_cast<char16>(0xDC00 + (cp & 0x3FF));
    } else {
      dst[o++] = static_cast<char16>(cp);
    }
  }
  // o is at most size - 1 here, so the terminator always fits.
  dst[o] = 0;
}

// Reads at most max units and stops early at a zero unit or a null pointer, then writes each code
// point as one to four UTF-8 bytes.
std::string FromUtf16(const char16* s, size_t max) {
  std::string out;
  for (size_t i = 0; s && i < max && s[i]; ++i) {
    uint32_t cp = s[i];
    // A high surrogate joins with the next unit when that unit lies within max and is a low
    // surrogate. An unpaired surrogate is encoded by itself as a three-byte sequence.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < max && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the loop
      // skips the low unit.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    // The byte count follows the range: one byte below 0x80, two below 0x800, three below 0x10000,
    // four above.
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Splits a packed version into three parts: bits 16 and up, bits 8-15 and bits 0-7. For example,
// 0x010203 becomes "1.2.3".
std::string VersionText(int32_t v) {
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

// ---- Streams ---------------------------------------------------------------------------------

// Reads a whole host stream (which may hand out a few bytes per call); false
// on a read error or more than kMaxStateBytes.
bool ReadAll(IBStream* stream, std::vector<uint8_t>& bytes) {
  // If the stream has no read entry, the result is the same as a failed read, and callers then
  // refuse the state.
  if (!stream || !stream->vtbl || !stream->vtbl->read) return false;
  // The buffer is 4 KiB on the stack, and the vector grows by whatever each read returned.
  uint8_t buffer[4096];
  for (;;) {
    int32_t got = 0;
    const tresult r = stream->vtbl->read(stream, buffer, static_cast<int32_t>(sizeof buffer), &got);
    if (r != kResultOk && got == 0) break;  // some streams report the end as a failure
    // A reported count outside 0..4096 cannot match the buffer that was handed over, so the whole
    // read is refused.
    if (got < 0 || got > static_cast<int32_t>(sizeof buffer)) return false;
    // A successful read of zero bytes marks the end of the stream.
    if (got == 0) break;
    // The limit is checked before appending. If 1,046,000 bytes are already held, a 4,096-byte
    // read would reach 1,050,096 and the call fails.
    if (static_cast<int64_t>(bytes.size()) + got > kMaxStateBytes) return false;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  return true;
}

// Writes in pieces of at most 1 << 20 bytes, so each count fits the stream's int32 argument. It
// advances by whatever the stream reports it took. A failed call, a write of zero, or a count
// larger than the piece makes the whole write fail.
bool WriteAll(IBStream* stream, const uint8_t* data, int64_t size) {
  if (!stream || !stream->vtbl || !stream->vtbl->write) return false;
  while (size > 0) {
    int32_t put = 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(size, 1 << 20));
    // The const_cast exists only to match the stream's non-const data parameter.
    if (stream->vtbl->write(stream, const_cast<uint8_t*>(data), n, &put) != kResultOk) return false;
    if (put <= 0 || put > n) return false;
    data += put;
    size -= put;
  }
  return true;
}

// A VST3 state always starts with the chunk header: data without one (which
// the VST 2.4 build still reads, from hosts of old) is damaged here.
bool HasChunkHeader(const std::vector<uint8_t>& bytes) {
  // Fewer than 8 bytes cannot hold the header, so parsing is never attempted.
  if (bytes.size() < 8) return false;
  // Only the first 8 bytes are wrapped. The magic is read at offset 0, and a positive position
  // returned from GetInt32 means the read succeeded.
  const ByteChunk chunk(bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 8)));
  int32_t magic = 0;
  return chunk.GetInt32(magic, 0) > 0 && magic == PluginBase::kChunkMagic;
}

// Drops one reference through the object's own table. A null pointer is ignored.
void Release(void* iface) {
  if (iface) static_cast<FUnknown*>(iface)->vtbl->release(iface);
}

// One interface of an object: the table pointer hosts call through, and the
// object behind it.
template <typename Vtbl, typename Owner>
struct Face {
  // Must be the first member: the host receives a pointer to the Face and calls through its first
  // word.
  const Vtbl* vtbl;
  // Lets a static table entry get from the interface pointer it was called with to the C++ object.
  Owner* owner;
};

// Reads the owner through Face<UnknownVtbl, Owner>. This relies on every Face having the same
// layout whatever its table type, because only the pointee type of vtbl differs.
template <typename Owner>
Owner* OwnerOf(void* self) {
  // Every Face starts with the table pointer followed by the owner.
  return static_cast<Face<UnknownVtbl, Owner>*>(self)->owner;
}

// The plug-in's parameters as the host sees them: the plug-in's own (ids =
// indices), then bypass and program change.
struct ParamMap {
  // A plug-in with 10 parameters shows the host 12 entries: ids 0-9, then bypass, then program.
  static int Count(const PluginBase& plugin) { return plugin.NParams() + 2; }
  // Maps a host parameter index to an id. With NParams() = 10, index 10 gives kVst3BypassId and 11
  // gives kVst3ProgramId; 12 or any negative index fails.
  static bool IdOfIndex(const PluginBase& plugin, int32_t index, ParamID& id) {
    if (index < 0) return false;
    if (index < plugin.NParams()) {
      id = static_cast<ParamID>(index);
      return true;
    }
    if (index == plugin.NParams()) {
      id = kVst3BypassId;
      return true;
    }
    if (index == plugin.NParams() + 1) {
      id = kVst3ProgramId;
      return true;
    }
    return false;
  }
};

// Spreads the presets evenly over 0..1 and rounds to the nearest one. With 5 presets, 0.6 gives
// floor(0.6 * 4 + 0.5) = floor(2.9) = 2. With one preset or none, or for a NaN or infinite value,
// the result is program 0.
int ProgramFromNormalized(const PluginBase& plugin, double x) {
  const int n = plugin.NPresets();
  if (n <= 1 || !std::isfinite(x)) return 0;
  // The inner clamp puts out-of-range input on an end of 0..1, and the outer clamp bounds the
  // rounded index.
  return std::clamp(static_cast<int>(std::floor(std::clamp(x, 0.0, 1.0) * (n - 1) + 0.5)), 0, n - 1);
}

// The inverse of ProgramFromNormalized: program 2 of 5 gives 2 / 4 = 0.5, which maps back to 2.
// With one preset or none, every program reads as 0.0.
double ProgramToNormalized(const PluginBase& plugin, int program) {
  const int n = plugin.NPresets();
  return n <= 1 ? 0.0 : static_cast<double>(program) / (n - 1);
}

}  // namespace

// Writes the 16 id bytes as 32 upper-case hex digits with no separators.
std::string Vst3UidString(const Uid& id) {
  const uint8_t* b = id.bytes;
#ifdef _WIN32
  // On Windows the bytes of the first three groups (4, 2 and 2 bytes) print reversed, so bytes 03
  // 02 01 00 05 04 07 06 come first. On other platforms the bytes print in stored order.
  const uint8_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
#else
  const uint8_t order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
#endif
  // 33 chars: two digits per byte plus the terminator. Each snprintf writes three bytes, and the
  // next call overwrites the third.
  char text[33] = {};
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", b[order[i]]);
  return text;
}

// =============================================================================================
// Processor
// =============================================================================================

class Vst3Controller;

// The audio side. It owns the processing plug-in instance and answers four interfaces (component,
// audio processor, context requirements and connection point), all counted in one refs.
class Vst3Processor final : public PluginHost {
 public:
  // Each Face pairs a static table with this object, so any interface pointer handed out leads
  // back here.
  explicit Vst3Processor(const Vst3Module* module) : module(module) {
    component = {&kComponentVtbl, this};
    processor = {&kProcessorVtbl, this};
    requirements = {&kRequirementsVtbl, this};
    connection = {&kConnectionVtbl, this};
  }
  // Terminate returns at once if the instance is already gone.
  ~Vst3Processor() override { Terminate(); }

  // Unknown, PluginBase and Component all resolve to the component face, so the host gets the same
  // pointer for any of the three.
  void* Interface(const char* iid) {
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidPluginBase) || SameUid(iid, kIidComponent)) return &component;
    if (SameUid(iid, kIidAudioProcessor)) return &processor;
    if (SameUid(iid, kIidProcessContextRequirements)) return &requirements;
    if (SameUid(iid, kIidConnectionPoint)) return &connection;
    return nullptr;
  }

  // PluginHost
  bool QueryTimeInfo(TimeInfo& info) override;
  // Automation gestures come from the controller's editor, so the processor's host callbacks for
  // them do nothing.
  void Automate(int, double) override {}
  void BeginEdit(int) override {}
  void EndEdit(int) override {}
  void LatencyChanged(int samples) override;
  void PresetsChanged() override {}

  static const ComponentVtbl kComponentVtbl;
  static const AudioProcessorVtbl kProcessorVtbl;
  static const ProcessContextRequirementsVtbl kRequirementsVtbl;
  static const ConnectionPointVtbl kConnectionVtbl;

  // Shared by every face.
  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    // On success one reference is added for the caller. An unknown id leaves *obj null and returns
    // kNoInterface.
    if (!obj) return kInvalidArgument;
    Vst3Processor* p = OwnerOf<Vst3Processor>(self);
    *obj = p->Interface(iid);
    if (!*obj) return kNoInterface;
    p->refs.fetch_add(1);
    return kResultOk;
  }
  // Returns the count after the increment.
  static uint32_t OVRA_VST3_CALL AddRef(void* self) { return OwnerOf<Vst3Processor>(self)->refs.fetch_add(1) + 1; }
  static uint32_t OVRA_VST3_CALL ReleaseRef(void* self) {
    Vst3Processor* p = OwnerOf<Vst3Processor>(self);
    // fetch_sub returns the old count. The object deletes itself when the last reference goes,
    // whichever face that reference came through.
    const uint32_t left = p->refs.fetch_sub(1) - 1;
    if (left == 0) delete p;
    return left;
  }

  tresult Initialize(FUnknown* context);
  tresult Terminate();
  tresult SetActive(bool on);
  tresult SetState(IBStream* stream);
  tresult GetState(IBStream* stream);
  tresult SetBusArrangements(const SpeakerArrangement* in, int32_t nIn, const SpeakerArrangement* out, int32_t nOut);
  tresult SetupProcessing(const ProcessSetup& setup);
  tresult Process(ProcessData& data);
  uint32_t Tail() const;

  // Starts at 1 for the creator. createInstance adds one for the face it returns, then drops this
  // first one.
  std::atomic<uint32_t> refs{1};
  Face<ComponentVtbl, Vst3Processor> component;
  Face<AudioProcessorVtbl, Vst3Processor> processor;
  Face<ProcessContextRequirementsVtbl, Vst3Processor> requirements;
  Face<ConnectionPointVtbl, Vst3Processor> connection;

  const Vst3Module* module;
  std::unique_ptr<PluginBase> plugin;
  Vst3Controller* peer = nullptr;  // our own controller, when connected to it
  bool active = false;
  // Set by setProcessing, and cleared by setProcessing(false) and by deactivation. A latency
  // notice reaches the controller only while this is false.
  std::atomic<bool> processing{false};
  int channels = 2;
  // Kept from setupProcessing. kOffline makes every parameter point apply at once.
  int32_t processMode = kRealtime;
  int32_t sampleSize = kSample32;
  // Zero until setupProcessing supplies it; SetActive then falls back to 1024 frames and 44100 Hz.
  int maxBlock = 0;
  double rate = 0.0;
  // Written by ApplyPoint from bypass points and read by render for each slice of the block.
  std::atomic<bool> bypass{false};
  // The presets' values, taken at initialisation, so that a program change
  // inside process applies them without a lock.
  std::vector<std::vector<double>> presetValues;

  // A parameter point of the block being processed.
  struct Point {
    // The frame within the block, raised to at least 0 when collected.
    int32_t offset;
    // The point's arrival index, used as the tie-breaker that keeps points at the same frame in
    // the order the host gave them.
    int32_t order;
    ParamID id;
    double value;
  };
  // Refilled every block; only the first nPoints entries belong to the current block.
  std::array<Point, kMaxPoints> points{};

  // The process context of the current block, published under a sequence
  // count so that other threads read a consistent copy.
  std::atomic<bool> contextKnown{false};
  // A plain copy of the fields QueryTimeInfo reports; samples holds projectTimeSamples as a
  // double.
  struct Context {
    uint32_t state = 0;
    double tempo = 0.0;
    double samples = 0.0;
    double beats = 0.0;
    double bar = 0.0;
    double cycleStart = 0.0;
    double cycleEnd = 0.0;
    // 4/4 only until a block stores a context, and QueryTimeInfo uses the signature only when its
    // valid flag is set.
    int numerator = 4;
    int denominator = 4;
  };
  // Written by StoreContext for each processed block and read by QueryTimeInfo on any thread; a
  // Load can give up if writes keep overlapping it.
  SeqLocked<Context> context;
  void StoreContext(const ProcessContext* c);
  void ApplyPoint(const Point& point, bool atOnce);
};

// =============================================================================================
// Controller
// =============================================================================================

class Vst3Controller final : public PluginHost {
 public:
  // Three faces (edit controller, unit info and connection point) share one refs count.
  explicit Vst3Controller(const Vst3Module* module) : module(module) {
    controller = {&kControllerVtbl, this};
    units = {&kUnitsVtbl, this};
    connection = {&kConnectionVtbl, this};
  }
  ~Vst3Controller() override { Terminate(); }

  // Unknown and PluginBase resolve to the edit-controller face.
  void* Interface(const char* iid) {
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidPluginBase) || SameUid(iid, kIidEditController)) {
      return &controller;
    }
    if (SameUid(iid, kIidUnitInfo)) return &units;
    if (SameUid(iid, kIidConnectionPoint)) return &connection;
    return nullptr;
  }

  // PluginHost: edits of the editor go to the host as a gesture.
  bool QueryTimeInfo(TimeInfo&) override { return false; }
  // The editor's parameter index is passed straight through as the ParamID, which matches because
  // the plug-in's own parameters use id = index.
  void Automate(int idx, double normalized) override {
    if (handler) handler->vtbl->performEdit(handler, static_cast<ParamID>(idx), normalized);
  }
  void BeginEdit(int idx) override {
    if (handler) handler->vtbl->beginEdit(handler, static_cast<ParamID>(idx));
  }
  void EndEdit(int idx) override {
    if (handler) handler->vtbl->endEdit(handler, static_cast<ParamID>(idx));
  }
  void LatencyChanged(int) override {}
  // The preset change is announced while the instance holds its lock, so the restart is deferred
  // rather than sent from here.
  void PresetsChanged() override { DeferRestart(kParamValuesChanged); }

  // The processor's latency changed: the host restarts the component.
  void Restart(int32_t flags) {
    // With no component handler there is nobody to tell, and the flags are dropped.
    if (handler) handler->vtbl->restartComponent(handler, flags);
  }
  // A restart the controller needs while the host is calling it (a program
  // chosen through setParamNormalized, whose preset change the instance
  // announces under its own lock) must not reach the host inside that call:
  // a host may hold a lock there that its restartComponent takes again. It
  // waits for the editor's run-loop timer, or the host's next call into the
  // controller, whichever comes first.
  void DeferRestart(int32_t flags) { pendingRestart.fetch_or(flags); }
  // exchange(0) takes every flag gathered so far in one step. Two deferred notices become one
  // restart carrying both flags, and a flag set afterwards waits for the next run.
  void RunDeferredRestart() {
    if (const int32_t flags = pendingRestart.exchange(0)) Restart(flags);
  }

  static const EditControllerVtbl kControllerVtbl;
  static const UnitInfoVtbl kUnitsVtbl;
  static const ConnectionPointVtbl kConnectionVtbl;

  // Same reference rules as the processor's QueryInterface.
  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    Vst3Controller* c = OwnerOf<Vst3Controller>(self);
    *obj = c->Interface(iid);
    if (!*obj) return kNoInterface;
    c->refs.fetch_add(1);
    return kResultOk;
  }
  static uint32_t OVRA_VST3_CALL AddRef(void* self) { return OwnerOf<Vst3Controller>(self)->refs.fetch_add(1) + 1; }
  static uint32_t OVRA_VST3_CALL ReleaseRef(void* self) {
    Vst3Controller* c = OwnerOf<Vst3Controller>(self);
    const uint32_t left = c->refs.fetch_sub(1) - 1;
    if (left == 0) delete c;
    return left;
  }

  tresult Initialize(FUnknown* context) {
    // A second initialise is refused while an instance exists.
    if (plugin) return kResultFalse;
    hostContext = context;
    // The module's make builds a fresh instance with this controller as its host, so the editor's
    // edits come back through Automate, BeginEdit and EndEdit.
    plugin = module->make(this);
    if (!plugin) return kResultFalse;
    // Uses the same default preset slots as the processor's instance, so program numbers line up
    // on both sides.
    plugin->MakeDefaultPresets("Empty");
    // The controller's instance only edits; until our processor connects
    // in this process it reaches no processing instance.
    plugin->HostLinkEditingCopy(peer ? peer->plugin.get() : nullptr);
    return kResultOk;
  }
  tresult Terminate() {
    // Unlinks first so the processor no longer points at this controller. The handler reference
    // taken in setComponentHandler is dropped, and pending restart flags are cleared so none reach
    // the host after terminate.
    Unlink();
    if (handler) Release(handler);
    handler = nullptr;
    pendingRestart.store(0);
    plugin.reset();
    return kResultOk;
  }
  // Main thread: the processor and this controller know each other, or no
  // longer; the controller's instance follows.
  void Link(Vst3Processor* p);
  void Unlink();
  tresult GetParameterInfo(int32_t index, ParameterInfo& info) const;
  bool ToText(ParamID id, double normalized, std::string& text) const;
  bool FromText(ParamID id, const std::string& text, double& normalized) const;
  double ToPlain(ParamID id, double normalized) const;
  double ToNormalized(ParamID id, double plain) const;
  double GetNormalized(ParamID id) const;
  tresult SetNormalized(ParamID id, double value);

  std::atomic<uint32_t> refs{1};
  Face<EditControllerVtbl, Vst3Controller> controller;
  Face<UnitInfoVtbl, Vst3Controller> units;
  Face<ConnectionPointVtbl, Vst3Controller> connection;
  const Vst3Module* module;
  std::unique_ptr<PluginBase> plugin;
  // Holds one reference taken in setComponentHandler, and stays null until the host sets a
  // handler.
  IComponentHandler* handler = nullptr;
  Vst3Processor* peer = nullptr;
  // The bypass value the host last set here, 0.0 or 1.0. The processor keeps its own copy from its
  // parameter queues.
  double bypass = 0.0;
  std::atomic<int32_t> pendingRestart{0};  // restart flags not yet sent
  FUnknown* hostContext = nullptr;         // from initialize; not owned
};

// ---- Processor: PluginHost ---------------------------------------------------------------------

bool Vst3Processor::QueryTimeInfo(TimeInfo& info) {
  // Reports nothing until a block has stored a context since the last activation.
  if (!contextKnown.load(std::memory_order_acquire)) return false;
  Context c;
  if (!context.Load(c, 64)) return false;  // the audio thread kept writing
  const uint32_t state = c.state;
  const double tempo = c.tempo;
  const int numerator = c.numerator;
  const int denominator = c.denominator;
  info.transportPlaying = (state & kCtxPlaying) != 0;
  info.transportLoop = (state & kCtxCycleActive) != 0;
  // Fields whose valid flag is clear keep whatever the caller put in info.
  info.samplePos = c.samples;  // always valid
  if (state & kCtxProjectTimeMusicValid) info.ppqPos = c.beats;
  if (state & kCtxBarPositionValid) info.lastBar = c.bar;
  if ((state & kCtxCycleValid) && info.transportLoop) {
    info.cycleStart = c.cycleStart;
    info.cycleEnd = c.cycleEnd;
  }
  // A zero or negative numerator or denominator is ignored even when the flag says it is valid.
  if ((state & kCtxTimeSigValid) && numerator > 0 && denominator > 0) {
    info.numerator = numerator;
    info.denominator = denominator;
  }
  // The result says whether a usable tempo was given; position fields may be filled in even when
  // it is false.
  const bool tempoValid = (state & kCtxTempoValid) != 0 && tempo > 0.0;
  if (tempoValid) info.tempo = tempo;
  return tempoValid;
}

void Vst3Processor::StoreContext(const ProcessContext* c) {
  // If the host sends no context, the previously stored one stays.
  if (!c) return;
  Context copy;
  copy.state = c->state;
  copy.tempo = c->tempo;
  copy.samples = static_cast<double>(c->projectTimeSamples);
  copy.beats = c->projectTimeMusic;
  copy.bar = c->barPositionMusic;
  copy.cycleStart = c->cycleStartMusic;
  copy.cycleEnd = c->cycleEndMusic;
  copy.numerator = c->timeSigNumerator;
  copy.denominator = c->timeSigDenominator;
  context.Store(copy);
  // Release after the store pairs with the acquire in QueryTimeInfo, so a reader that sees true
  // finds a stored context.
  contextKnown.store(true, std::memory_order_release);
}

// SetActive(false) and setProcessing(false) clear processing, so a latency change reported once
// processing has stopped can still restart the component.
void Vst3Processor::LatencyChanged(int) {
  // Only our own controller can restart the component; the host reads the
  // latency after every activation anyway.
  if (peer && !processing.load()) peer->Restart(kLatencyChanged);
}

// ---- Processor: set-up -------------------------------------------------------------------------

tresult Vst3Processor::Initialize(FUnknown*) {
  // One instance per processor; a repeated initialise fails.
  if (plugin) return kResultFalse;
  plugin = module->make(this);
  if (!plugin) return kResultFalse;
  plugin->MakeDefaultPresets("Empty");
  // A VST3 host processes in real time until setupProcessing says otherwise.
  plugin->HostSetRealTime(true);
  // The slots as a bank (name, initialised flag, plain values), read once.
  presetValues.assign(static_cast<size_t>(plugin->NPresets()), {});
  ByteChunk bank;
  plugin->SerializePresets(bank);
  // The loop expects, for each slot, a name string and an initialised byte, followed by NParams()
  // doubles only when the slot is initialised.
  int pos = 0;
  for (std::vector<double>& values : presetValues) {
    std::string name;
    uint8_t initialized = 0;
    // A negative pos marks a failed read. Once pos is negative every later read is skipped, so the
    // remaining slots stay empty.
    if (pos >= 0) pos = bank.GetString(name, pos);
    if (pos >= 0) pos = bank.GetByte(initialized, pos);
    // An uninitialised slot keeps an empty vector, and a program change to it sets no values.
    if (pos < 0 || !initialized) continue;
    values.resize(static_cast<size_t>(plugin->NParams()));
    for (double& v : values) {
      if (pos >= 0) pos = bank.GetDouble(v, pos);
    }
    // A slot cut short is emptied rather than applied half-read.
    if (pos < 0) values.clear();
  }
  // Stays registered until Terminate unregisters it.
  DeferredChangeRunner::Register(plugin.get());
  // Connected before it was initialised: the controller links now.
  if (peer) peer->Link(this);
  return kResultOk;
}

tresult Vst3Processor::Terminate() {
  if (!plugin) return kResultOk;
  // Teardown order: deactivate, unregister, unlink the controller, destroy the instance. A second
  // call finds no plugin and returns at once.
  if (active) SetActive(false);
  DeferredChangeRunner::Unregister(plugin.get());
  if (peer) peer->Unlink();
  plugin.reset();
  return kResultOk;
}

tresult Vst3Processor::SetActive(bool on) {
  if (!plugin) return kNotInitialized;
  // Activating while active, or deactivating while inactive, does nothing.
  if (on == active) return kResultOk;
  if (on) {
    // An activated instance starts afresh: the process context of an earlier
    // run (its last block's position) is not known until the host tells it
    // again, as the activation places the modulation at the position known.
    contextKnown.store(false, std::memory_order_release);
    // Channel counts, rate and block size are handed over before HostSetActive(true), so the
    // instance starts with them.
    plugin->HostSetChannelCounts(channels, channels);
    plugin->HostSetSampleRate(rate > 0.0 ? rate : 44100.0);
    plugin->HostSetBlockSize(maxBlock > 0 ? maxBlock : 1024);
    plugin->HostSetActive(true);
    active = true;
  } else {
    // Deactivation also ends processing, which lets later latency notices reach the controller.
    processing = false;
    // Deferred changes are run before the instance goes inactive.
    plugin->HostRunDeferredChanges();
    plugin->HostSetActive(false);
    active = false;
  }
  return kResultOk;
}

tresult Vst3Processor::SetBusArrangements(const SpeakerArrangement* in, int32_t nIn, const SpeakerArrangement* out,
                                          int32_t nOut) {
  if (!plugin) return kNotInitialized;
  // Accepts only one bus each way, with the same layout on both, and only while inactive. Mono in
  // with stereo out is refused.
  if (active || nIn != 1 || nOut != 1 || !in || !out || in[0] != out[0]) return kResultFalse;
  // Stereo means 2 channels and mono means 1; any other arrangement gives 0 and is refused, as is
  // a layout the plug-in does not allow.
  const int n = in[0] == kSpeakerStereo ? 2 : in[0] == kSpeakerMono ? 1 : 0;
  if (n == 0 || !plugin->IsChannelConfigLegal(n, n)) return kResultFalse;
  channels = n;
  plugin->HostSetChannelCounts(n, n);
  return kResultTrue;
}

tresult Vst3Processor::SetupProcessing(const ProcessSetup& setup) {
  if (!plugin) return kNotInitialized;
  if (active) return kResultFalse;
  // The rate must be above 0 and at most 1e7, the block between 1 and 1 << 24 (16,777,216) frames,
  // and the sample size 32 or 64 bits. The !(x > 0.0) form also refuses a NaN rate.
  if (!(setup.sampleRate > 0.0) || setup.sampleRate > 1e7 || setup.maxSamplesPerBlock <= 0 ||
      setup.maxSamplesPerBlock > (1 << 24) ||
      (setup.symbolicSampleSize != kSample32 && setup.symbolicSampleSize != kSample64)) {
    return kInvalidArgument;
  }
  rate = setup.sampleRate;
  maxBlock = setup.maxSamplesPerBlock;
  processMode = setup.processMode;
  sampleSize = setup.symbolicSampleSize;
  plugin->HostSetSampleRate(rate);
  plugin->HostSetBlockSize(maxBlock);
  // Only kOffline counts as non-real-time; every other mode stays real-time.
  plugin->HostSetRealTime(processMode != kOffline);
  return kResultOk;
}

// Before initialise there is no tail. A tail at or above PluginBase::kTailInfinite reports as
// infinite, and a negative tail reports as 0.
uint32_t Vst3Processor::Tail() const {
  if (!plugin) return kNoTail;
  const int tail = plugin->TailSamples();
  if (tail >= PluginBase::kTailInfinite) return kInfiniteTail;
  return static_cast<uint32_t>(std::max(0, tail));
}

// ---- Processor: state --------------------------------------------------------------------------

tresult Vst3Processor::GetState(IBStream* stream) {
  if (!plugin) return kNotInitialized;
  ByteChunk chunk;
  // The instance serialises into a ByteChunk, which is then written to the stream in full.
  if (!plugin->HostGetChunk(false, chunk)) return kResultFalse;
  return WriteAll(stream, chunk.Data(), chunk.Size()) ? kResultOk : kResultFalse;
}

tresult Vst3Processor::SetState(IBStream* stream) {
  if (!plugin) return kNotInitialized;
  std::vector<uint8_t> bytes;
  // The stream is read in full and its header checked first, so a failed, oversized or headerless
  // read leaves the instance untouched.
  if (!ReadAll(stream, bytes) || !HasChunkHeader(bytes)) return kResultFalse;
  // The whole chunk is checked before anything changes.
  if (!plugin->HostSetChunk(bytes.data(), static_cast<int>(bytes.size()), false)) return kResultFalse;
  return kResultOk;
}

// ---- Processor: processing ---------------------------------------------------------------------

void Vst3Processor::ApplyPoint(const Point& point, bool atOnce) {
  // Bypass is a switch: 0.5 and above turns it on.
  if (point.id == kVst3BypassId) {
    bypass.store(point.value >= 0.5, std::memory_order_relaxed);
    return;
  }
  // A program point applies the stored values of that preset one parameter at a time.
  if (point.id == kVst3ProgramId) {
    const int program = ProgramFromNormalized(*plugin, point.value);
    if (program < 0 || program >= static_cast<int>(presetValues.size())) return;
    const std::vector<double>& values = presetValues[static_cast<size_t>(program)];
    for (size_t i = 0; i < values.size(); ++i) {
      // atOnce sets values directly. While processing in real time, the FromAudio variant is used
      // instead.
      if (atOnce) {
        plugin->HostSetPlainValue(static_cast<int>(i), values[i]);
      } else {
        plugin->HostSetPlainValueFromAudio(static_cast<int>(i), values[i]);
      }
    }
    return;
  }
  // Ids above 0x7fffffff would turn negative as an int. Bypass and program were matched above, so
  // any other such id is ignored.
  if (point.id > 0x7fffffffu) return;
  const int idx = static_cast<int>(point.id);
  const Parameter* param = plugin->GetParam(idx);
  if (!param) return;
  // The point is clamped to 0..1 before conversion, so an out-of-range value lands on an end of
  // the parameter's range.
  const double plain = param->FromNormalized(std::clamp(point.value, 0.0, 1.0));
  if (atOnce) {
    plugin->HostSetPlainValue(idx, plain);
  } else {
    plugin->HostSetPlainValueFromAudio(idx, plain);
  }
}

tresult Vst3Processor::Process(ProcessData& data) {
  if (!plugin) return kNotInitialized;
  // Stored even for an inactive or empty block, so QueryTimeInfo follows the host's latest
  // position.
  StoreContext(data.processContext);

  // Gather the block's parameter points and order them by frame; points of
  // one parameter keep their order.
  int nPoints = 0;
  IParameterChanges* changes = data.inputParameterChanges;
  // A missing changes object or table means there are no queues.
  const int32_t nQueues = changes && changes->vtbl ? changes->vtbl->getParameterCount(changes) : 0;
  for (int32_t q = 0; q < nQueues; ++q) {
    IParamValueQueue* queue = changes->vtbl->getParameterData(changes, q);
    if (!queue || !queue->vtbl) continue;
    const ParamID id = queue->vtbl->getParameterId(queue);
    const int32_t count = queue->vtbl->getPointCount(queue);
    // Once kMaxPoints points are held, every further point in every queue is left unread.
    for (int32_t k = 0; k < count && nPoints < kMaxPoints; ++k) {
      int32_t offset = 0;
      double value = 0.0;
      // A point the queue fails to return is skipped.
      if (queue->vtbl->getPoint(queue, k, &offset, &value) != kResultOk) continue;
      // A negative offset is moved to frame 0. order records the arrival position for the sort
      // below.
      points[static_cast<size_t>(nPoints)] = {std::max(0, offset), nPoints, id, value};
      ++nPoints;
    }
  }
  // std::sort is not stable, so the order field breaks ties: two points at frame 10 stay in the
  // order they were read.
  std::sort(points.begin(), points.begin() + nPoints, [](const Point& a, const Point& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.order < b.order;
  });

  // Offline (or inactive: a parameter flush) no deadline is missed: changes
  // apply at once, exactly as given.
  const bool atOnce = !active || processMode == kOffline;
  // A negative numSamples counts as 0 frames.
  const int frames = std::max(0, data.numSamples);
  AudioBusBuffers* in = data.numInputs > 0 ? data.inputs : nullptr;
  AudioBusBuffers* out = data.numOutputs > 0 ? data.outputs : nullptr;
  const bool wide = data.symbolicSampleSize == kSample64;
  // With nothing to render, every point is applied in frame order and each output channel is
  // cleared.
  if (!active || frames == 0 || !out) {
    for (int k = 0; k < nPoints; ++k) ApplyPoint(points[static_cast<size_t>(k)], atOnce);
    // Inactive (a host out of order): silence rather than what the buffers held.
    for (int k = 0; out && out->channelBuffers32 && k < out->numChannels; ++k) {
      // channelBuffers32 and channelBuffers64 share storage in the VST3 buffer layout, so the same
      // pointer serves both widths; only the byte count per frame changes.
      if (void* ch = out->channelBuffers32[k])
        std::memset(ch, 0, (wide ? sizeof(double) : sizeof(float)) * static_cast<size_t>(frames));
    }
    return kResultOk;
  }
  // At most two channels are taken. A missing channel stays null, and the plug-in's process calls
  // receive null for it.
  void* inCh[2] = {nullptr, nullptr};
  void* outCh[2] = {nullptr, nullptr};
  for (int k = 0; k < 2; ++k) {
    if (in && k < in->numChannels && in->channelBuffers32) inCh[k] = in->channelBuffers32[k];
    if (k < out->numChannels && out->channelBuffers32) outCh[k] = out->channelBuffers32[k];
  }
  // The output is never marked silent, because the rendered block may hold sound.
  out->silenceFlags = 0;

  // Renders frames [from, to) of the block, with each channel pointer offset by from.
  auto render = [&](int from, int to) {
    const int n = to - from;
    // Bypass is read per slice, so a bypass point in the middle of a block takes effect at its own
    // frame.
    if (bypass.load(std::memory_order_relaxed)) {
      // Bypassed: the input passes unchanged (silence where there is none).
      for (int k = 0; k < 2; ++k) {
        if (!outCh[k]) continue;
        const size_t bytes = (wide ? sizeof(double) : sizeof(float)) * static_cast<size_t>(n);
        char* o = static_cast<char*>(outCh[k]) + (wide ? sizeof(double) : sizeof(float)) * static_cast<size_t>(from);
        if (inCh[k]) {
          const char* i =
              static_cast<const char*>(inCh[k]) + (wide ? sizeof(double) : sizeof(float)) * static_cast<size_t>(from);
          // memmove still works when the host passes the same buffer for input and output.
          std::memmove(o, i, bytes);
        } else {
          std::memset(o, 0, bytes);
        }
      }
      return;
    }
    if (wide) {
      double* i[2] = {inCh[0] ? static_cast<double*>(inCh[0]) + from : nullptr,
                      inCh[1] ? static_cast<double*>(inCh[1]) + from : nullptr};
      double* o[2] = {outCh[0] ? static_cast<double*>(outCh[0]) + from : nullptr,
                      outCh[1] ? static_cast<double*>(outCh[1]) + from : nullptr};
      plugin->HostProcessDouble(i, o, n);
    } else {
      float* i[2] = {inCh[0] ? static_cast<float*>(inCh[0]) + from : nullptr,
                     inCh[1] ? static_cast<float*>(inCh[1]) + from : nullptr};
      float* o[2] = {outCh[0] ? static_cast<float*>(outCh[0]) + from : nullptr,
                     outCh[1] ? static_cast<float*>(outCh[1]) + from : nullptr};
      plugin->HostProcessFloat(i, o, n);
    }
  };
  // Cut the block at each point: a change lands before the frame it belongs to.
  int done = 0;
  // With 256 frames and points at 0, 64 and 64: the first point applies before any audio, frames
  // 0-63 render, both points at 64 apply, and frames 64-255 render last.
  for (int k = 0; k < nPoints; ++k) {
    const Point& point = points[static_cast<size_t>(k)];
    // A point past the end of the block is capped at frames, so it applies after the whole block
    // has rendered and no final render follows.
    const int at = std::min(point.offset, frames);
    if (at > done) {
      render(done, at);
      done = at;
    }
    ApplyPoint(point, atOnce);
  }
  if (done < frames) render(done, frames);
  return kResultOk;
}

// ---- Processor: tables -------------------------------------------------------------------------

namespace {
// Recovers the processor from any of its faces.
Vst3Processor* P(void* self) { return OwnerOf<Vst3Processor>(self); }
}  // namespace

// Entries follow the order of the component interface. Each entry that reaches plug-in code
// catches every exception so none crosses into the host.
const ComponentVtbl Vst3Processor::kComponentVtbl = {
    &Vst3Processor::QueryInterface,
    &Vst3Processor::AddRef,
    &Vst3Processor::ReleaseRef,
    // initialize
    [](void* self, FUnknown* context) OVRA_VST3_CALL -> tresult {
      try {
        return P(self)->Initialize(context);
      } catch (...) {
        // A failed initialise drops the half-built instance, so a later initialise can try again.
        P(self)->plugin.reset();
        return kInternalError;
      }
    },
    // terminate
    [](void* self) OVRA_VST3_CALL -> tresult {
      try {
        return P(self)->Terminate();
      } catch (...) {
        return kInternalError;
      }
    },
    // getControllerClassId
    [](void* self, TUID classId) OVRA_VST3_CALL -> tresult {
      if (!classId) return kInvalidArgument;
      // The host uses this id to create the matching controller class from the factory.
      std::memcpy(classId, P(self)->module->controllerId.bytes, 16);
      return kResultOk;
    },
    // setIoMode
    [](void*, int32_t) OVRA_VST3_CALL -> tresult { return kNotImplemented; },
    // getBusCount
    [](void*, MediaType type, BusDirection) OVRA_VST3_CALL -> int32_t { return type == kAudio ? 1 : 0; },
    // getBusInfo
    [](void* self, MediaType type, BusDirection dir, int32_t index, BusInfo* bus) OVRA_VST3_CALL -> tresult {
      // Only audio bus 0 exists, as input or output.
      if (!bus || type != kAudio || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
      std::memset(bus, 0, sizeof *bus);
      bus->mediaType = kAudio;
      bus->direction = dir;
      // The channel count follows the last accepted arrangement, 2 by default.
      bus->channelCount = P(self)->channels;
      // 128 units is the size of the host's name field, terminator included.
      CopyUtf16(bus->name, dir == kInput ? "Main In" : "Main Out", 128);
      bus->busType = 0;
      bus->flags = kBusDefaultActive;
      return kResultOk;
    },
    // getRoutingInfo
    [](void*, RoutingInfo*, RoutingInfo*) OVRA_VST3_CALL -> tresult { return kNotImplemented; },
    // activateBus: the one bus each way is always in use.
    [](void*, MediaType type, BusDirection, int32_t index, TBool)
        OVRA_VST3_CALL -> tresult { return type == kAudio && index == 0 ? kResultOk : kInvalidArgument; },
    // setActive
    [](void* self, TBool state) OVRA_VST3_CALL -> tresult {
      try {
        return P(self)->SetActive(state != 0);
      } catch (...) {
        return kInternalError;
      }
    },
    // setState
    [](void* self, IBStream* state) OVRA_VST3_CALL -> tresult {
      try {
        return P(self)->SetState(state);
      } catch (...) {
        return kInternalError;
      }
    },
    // getState
    [](void* self, IBStream* state) OVRA_VST3_CALL -> tresult {
      try {
        return P(self)->GetState(state);
      } catch (...) {
        return kInternalError;
      }
    },
};

const AudioProcessorVtbl Vst3Processor::kProcessorVtbl = {
    &Vst3Processor::QueryInterface,
    &Vst3Processor::AddRef,
    &Vst3Processor::ReleaseRef,
    // setBusArrangements
    [](void* self, SpeakerArrangement* in, int32_t nIn, SpeakerArrangement* out, int32_t nOut)
        OVRA_VST3_CALL -> tresult {
          try {
            return P(self)->SetBusArrangements(in, nIn, out, nOut);
          } catch (...) {
            return kInternalError;
          }
        },
    // getBusArrangement
    [](void* self, BusDirection dir, int32_t index, SpeakerArrangement* arr) OVRA_VST3_CALL -> tresult {
      if (!arr || index != 0 || (dir != kInput && dir != kOutput)) return kInvalidArgument;
      *arr = P(self)->channels == 1 ? kSpeakerMono : kSpeakerStereo;
      return kResultOk;
    },
    // canProcessSampleSize
    [](void*, int32_t size)
        OVRA_VST3_CALL -> tresult { return size == kSample32 || size == kSample64 ? kResultTrue : kResultFalse; },
    // getLatencySamples
    [](void* self) OVRA_VST3_CALL -> uint32_t {
      Vst3Processor* p = P(self);
      // Before initialise the latency is 0, and a negative latency also reports as 0.
      return p->plugin ? static_cast<uint32_t>(std::max(0, p->plugin->GetLatency())) : 0;
    },
    // setupProcessing
    [](void* self, ProcessSetup* setup) OVRA_VST3_CALL -> tresult {
      if (!setup) return kInvalidArgument;
      try {
        return P(self)->SetupProcessing(*setup);
      } catch (...) {
        return kInternalError;
      }
    },
    // setProcessing
    [](void* self, TBool state) OVRA_VST3_CALL -> tresult {
      Vst3Processor* p = P(self);
      // Processing cannot start before activation. Turning it off is accepted whenever an instance
      // exists.
      if (!p->plugin || (state && !p->active)) return kResultFalse;
      p->processing = state != 0;
      return kResultOk;
    },
    // process
    [](void* self, ProcessData* data) OVRA_VST3_CALL -> tresult {
      if (!data) return kInvalidArgument;
      try {
        return P(self)->Process(*data);
      } catch (...) {
        return kInternalError;
      }
    },
    // getTailSamples
    [](void* self) OVRA_VST3_CALL -> uint32_t { return P(self)->Tail(); },
};

const ProcessContextRequirementsVtbl Vst3Processor::kRequirementsVtbl = {
    &Vst3Processor::QueryInterface,
    &Vst3Processor::AddRef,
    &Vst3Processor::ReleaseRef,
    [](void*) OVRA_VST3_CALL -> uint32_t {
      // Asks the host for musical position, bar, cycle, time signature, tempo and transport state,
      // which are the fields StoreContext keeps.
      return kNeedProjectTimeMusic | kNeedBarPositionMusic | kNeedCycleMusic | kNeedTimeSignature | kNeedTempo |
             kNeedTransportState;
    },
};

// ---- Connection between our two classes ----------------------------------------------------------
// Hosts connect the processor and the controller; when both are ours (the
// usual case: the host hands over the interfaces it got from us) they know
// each other directly, for the latency notice and the link of the
// controller's instance to the processor's (below). Messages are not used.

const ConnectionPointVtbl Vst3Processor::kConnectionVtbl = {
    &Vst3Processor::QueryInterface,
    &Vst3Processor::AddRef,
    &Vst3Processor::ReleaseRef,
    [](void* self, IConnectionPoint* other) OVRA_VST3_CALL -> tresult {
      if (!other) return kInvalidArgument;
      // Only a peer that uses our controller's own table is linked. A host proxy has a different
      // table and is accepted without a link.
      if (other->vtbl == &Vst3Controller::kConnectionVtbl) OwnerOf<Vst3Controller>(other)->Link(P(self));
      return kResultOk;
    },
    [](void* self, IConnectionPoint*) OVRA_VST3_CALL -> tresult {
      // Disconnect unlinks whichever controller is linked, regardless of the object passed.
      if (Vst3Controller* c = P(self)->peer) c->Unlink();
      return kResultOk;
    },
    [](void*, FUnknown*) OVRA_VST3_CALL -> tresult { return kResultFalse; },
};

// The controller's instance edits; the processor's processes. Linked, the
// editor's head-tracking entries act on the processor's instance (a port
// opened in the controller's would turn nothing). Connected through a
// host's proxies, the two cannot reach each other and the entries are
// unavailable.
void Vst3Controller::Link(Vst3Processor* p) {
  // A controller that was linked to a different processor unlinks from it first, clearing that
  // processor's back pointer.
  if (peer && peer != p) Unlink();
  peer = p;
  p->peer = this;
  // p->plugin may still be null here; the processor's Initialize calls Link again once it has an
  // instance, and the controller's Initialize links its own instance when it comes later.
  if (plugin) plugin->HostLinkEditingCopy(p->plugin.get());
}

// With no peer, this only clears the instance's link.
void Vst3Controller::Unlink() {
  if (plugin) plugin->HostLinkEditingCopy(nullptr);
  if (peer) peer->peer = nullptr;
  peer = nullptr;
}

// ---- Controller --------------------------------------------------------------------------------

namespace {
Vst3Controller* C(void* self) { return OwnerOf<Vst3Controller>(self); }

// The group a parameter belongs to ("Source 3" for "Source 3 Azimuth").
std::string ShortTitle(const std::string& name) { return name.size() <= 16 ? name : name.substr(0, 16); }
}  // namespace

tresult Vst3Controller::GetParameterInfo(int32_t index, ParameterInfo& info) const {
  ParamID id = 0;
  // No instance, or an index outside 0..NParams()+1, gives kInvalidArgument.
  if (!plugin || !ParamMap::IdOfIndex(*plugin, index, id)) return kInvalidArgument;
  // Zeroed first, so any text field left unset reads as an empty string.
  std::memset(&info, 0, sizeof info);
  info.id = id;
  info.unitId = kRootUnitId;
  if (id == kVst3BypassId) {
    CopyUtf16(info.title, "Bypass", 128);
    CopyUtf16(info.shortTitle, "Bypass", 128);
    // One step makes it a two-state switch.
    info.stepCount = 1;
    info.defaultNormalizedValue = 0.0;
    info.flags = kParamCanAutomate | kParamIsBypass;
    return kResultOk;
  }
  if (id == kVst3ProgramId) {
    CopyUtf16(info.title, "Program", 128);
    CopyUtf16(info.shortTitle, "Program", 128);
    // With 5 presets there are 4 steps, matching ProgramFromNormalized's spacing. With one preset
    // or none there are 0 steps.
    info.stepCount = std::max(0, plugin->NPresets() - 1);
    info.defaultNormalizedValue = 0.0;
    // Program has no automate flag; only the program-change and list flags are set.
    info.flags = kParamIsProgramChange | kParamIsList;
    return kResultOk;
  }
  const Parameter* param = plugin->GetParam(static_cast<int>(id));
  CopyUtf16(info.title, param->Name(), 128);
  // The short title is the name's first 16 bytes.
  CopyUtf16(info.shortTitle, ShortTitle(param->Name()), 128);
  const std::string& label = param->Label();
  // Units are shown only for a real label on a parameter without display texts; "none" counts as
  // no label.
  if (!label.empty() && label != "none" && param->Info().displayTexts.empty()) CopyUtf16(info.units, label, 128);
  if (param->Type() != ParamType::Double && param->Step() > 0.0) {
    // Stepped non-double parameters report their step count: min 0, max 10 and step 0.5 give
    // lround(20) = 20 steps. Double parameters keep 0, meaning continuous.
    info.stepCount = static_cast<int32_t>(std::lround((param->Max() - param->Min()) / param->Step()));
  }
  info.defaultNormalizedValue = param->ToNormalized(param->Default());
  info.flags = kParamCanAutomate;
  // Parameters with display texts are offered as lists of those texts.
  if (!param->Info().displayTexts.empty()) info.flags |= kParamIsList;
  return kResultOk;
}

bool Vst3Controller::ToText(ParamID id, double normalized, std::string& text) const {
  if (!plugin) return false;
  if (id == kVst3BypassId) {
    text = normalized >= 0.5 ? "On" : "Off";
    return true;
  }
  if (id == kVst3ProgramId) {
    // The name of the program the value rounds to.
    text = plugin->GetPresetName(ProgramFromNormalized(*plugin, normalized));
    return true;
  }
  // An id above 0x7fffffff cannot be a plug-in index and gets no text.
  const Parameter* param = id <= 0x7fffffffu ? plugin->GetParam(static_cast<int>(id)) : nullptr;
  if (!param) return false;
  text = param->DisplayText(param->FromNormalized(std::clamp(normalized, 0.0, 1.0)));
  return true;
}

bool Vst3Controller::FromText(ParamID id, const std::string& text, double& normalized) const {
  if (!plugin) return false;
  if (id == kVst3BypassId) {
    // Accepts On, on or 1, and Off, off or 0; anything else fails.
    if (text == "On" || text == "on" || text == "1")
      normalized = 1.0;
    else if (text == "Off" || text == "off" || text == "0")
      normalized = 0.0;
    else
      return false;
    return true;
  }
  if (id == kVst3ProgramId) {
    // The first preset whose name equals the text exactly wins, so when names repeat the later
    // ones are never chosen.
    for (int k = 0; k < plugin->NPresets(); ++k) {
      if (plugin->GetPresetName(k) == text) {
        normalized = ProgramToNormalized(*plugin, k);
        return true;
      }
    }
    return false;
  }
  const Parameter* param = id <= 0x7fffffffu ? plugin->GetParam(static_cast<int>(id)) : nullptr;
  if (!param) return false;
  double plain = 0.0;
  if (!param->FromText(text, plain)) return false;
  // A parsed plain value is clamped to the parameter's range before it is normalised.
  normalized = param->ToNormalized(param->Clamp(plain));
  return true;
}

double Vst3Controller::ToPlain(ParamID id, double normalized) const {
  // With no instance, or for an unknown id, the value passes through unchanged.
  if (!plugin) return normalized;
  if (id == kVst3BypassId) return normalized >= 0.5 ? 1.0 : 0.0;
  // For the program, the plain value is the program index.
  if (id == kVst3ProgramId) return ProgramFromNormalized(*plugin, normalized);
  const Parameter* param = id <= 0x7fffffffu ? plugin->GetParam(static_cast<int>(id)) : nullptr;
  return param ? param->FromNormalized(std::clamp(normalized, 0.0, 1.0)) : normalized;
}

double Vst3Controller::ToNormalized(ParamID id, double plain) const {
  if (!plugin) return plain;
  if (id == kVst3BypassId) return plain >= 0.5 ? 1.0 : 0.0;
  // The plain program number is rounded first: 2.4 with 5 presets becomes 2, which gives 0.5.
  if (id == kVst3ProgramId) return ProgramToNormalized(*plugin, static_cast<int>(std::lround(plain)));
  const Parameter* param = id <= 0x7fffffffu ? plugin->GetParam(static_cast<int>(id)) : nullptr;
  return param ? param->ToNormalized(param->Clamp(plain)) : plain;
}

double Vst3Controller::GetNormalized(ParamID id) const {
  if (!plugin) return 0.0;
  // Returns the value last set through SetNormalized, 0.0 until then.
  if (id == kVst3BypassId) return bypass;
  if (id == kVst3ProgramId) return ProgramToNormalized(*plugin, plugin->CurrentPresetIdx());
  const Parameter* param = id <= 0x7fffffffu ? plugin->GetParam(static_cast<int>(id)) : nullptr;
  return param ? param->GetNormalized() : 0.0;
}

tresult Vst3Controller::SetNormalized(ParamID id, double value) {
  // NaN and infinite values are refused before clamping.
  if (!plugin || !std::isfinite(value)) return kInvalidArgument;
  value = std::clamp(value, 0.0, 1.0);
  if (id == kVst3BypassId) {
    // Stored only on the controller; the processor learns of bypass from its own parameter queue.
    bypass = value >= 0.5 ? 1.0 : 0.0;
    return kResultOk;
  }
  if (id == kVst3ProgramId) {
    const int program = ProgramFromNormalized(*plugin, value);
    // Choosing the current program again changes nothing and asks for no restart.
    if (program == plugin->CurrentPresetIdx()) return kResultOk;
    // The preset's values take the controller's parameters; the host reads
    // them again (the processor gets the same program change from the host).
    if (!plugin->HostSetProgram(program)) return kResultFalse;
    // Announced later; see DeferRestart.
    DeferRestart(kParamValuesChanged);
    return kResultOk;
  }
  if (id > 0x7fffffffu || !plugin->GetParam(static_cast<int>(id))) return kInvalidArgument;
  // The value, already clamped to 0..1, is passed on as normalised.
  plugin->HostSetParameter(static_cast<int>(id), value);
  return kResultOk;
}

// ---- Editor view -------------------------------------------------------------------------------
// IPlugView and IPlugViewContentScaleSupport over the controller's editor.
// All calls come on the host's user-interface thread. On Linux the editor
// runs on that thread too, driven by the host's run loop (a timer and a
// watch on the X connection), when the host offers one; otherwise, and on
// Windows, the editor's window runs as it does for the other formats.

class Vst3View {
 public:
  // Holds one controller reference for its whole life, released in the destructor, so the
  // controller stays alive while the view exists.
  explicit Vst3View(Vst3Controller* c) : controller(c) {
    view = {&kViewVtbl, this};
    scale = {&kScaleVtbl, this};
    timer = {&kTimerVtbl, this};
    events = {&kEventsVtbl, this};
    controller->refs.fetch_add(1);
  }
  // Detaches before the editor goes. The controller reference is dropped last, after the editor
  // that came from the controller's instance.
  ~Vst3View() {
    Detach();
    editor.reset();
    Vst3Controller::ReleaseRef(&controller->controller);
  }

  // Fails when the instance offers no editor view.
  bool Create() {
    editor = controller->plugin->CreateEditorView();
    if (!editor) return false;
    // Resize requests from the editor go to RequestResize. The editor is destroyed in ~Vst3View,
    // which ends the callback's use of this.
    editor->SetHostResize([this](int w, int h) { return RequestResize(w, h); });
    return true;
  }

  void* Interface(const char* iid) {
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidPlugView)) return &view;
    if (SameUid(iid, kIidPlugViewContentScaleSupport)) return &scale;
    if (SameUid(iid, kIidTimerHandler)) return &timer;
    if (SameUid(iid, kIidEventHandler)) return &events;
    return nullptr;
  }
  static Vst3View* V(void* self) { return OwnerOf<Vst3View>(self); }
  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    *obj = V(self)->Interface(iid);
    if (!*obj) return kNoInterface;
    V(self)->refs.fetch_add(1);
    return kResultOk;
  }
  static uint32_t OVRA_VST3_CALL AddRef(void* self) { return V(self)->refs.fetch_add(1) + 1; }
  // Same counting rules as the processor and the controller; the last release deletes the view.
  static uint32_t OVRA_VST3_CALL ReleaseRef(void* self) {
    Vst3View* v = V(self);
    const uint32_t left = v->refs.fetch_sub(1) - 1;
    if (left == 0) delete v;
    return left;
  }

  // Accepts a HWND on Windows and an X11 window id elsewhere; a null type is refused.
  static bool Supported(FIDString type) {
    if (!type) return false;
#ifdef _WIN32
    return std::strcmp(type, kPlatformTypeHWND) == 0;
#else
    return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0;
#endif
  }

  tresult Attach(void* parent, FIDString type) {
    // Fails without an editor, a parent or a supported type. Attaching again closes the earlier
    // window first.
    if (!editor || !parent || !Supported(type)) return kResultFalse;
    if (open) Detach();
    // Recorded so RequestResize asks the frame only from this thread.
    uiThread = std::this_thread::get_id();
#ifndef _WIN32
    // The run loop: the frame's, else the host context's.
    runLoop = frame ? QueryOf<IRunLoop>(frame, kIidRunLoop) : nullptr;
    if (!runLoop) runLoop = QueryOf<IRunLoop>(controller->hostContext, kIidRunLoop);
    // With a run loop, the editor opens pumped, driven by the host's timer and, where possible,
    // its watch on the editor's descriptor.
    if (runLoop && editor->OpenPumped(parent)) {
      open = true;
      // The timer calls Pump every 40 ms.
      if (runLoop->vtbl->registerTimer(runLoop, reinterpret_cast<ITimerHandler*>(&timer), 40) != kResultOk) {
        // No timer after all: the editor's own thread.
        editor->Close();
        open = editor->Open(parent);
        return open ? kResultOk : kResultFalse;
      }
      timerOn = true;
      // The X connection's descriptor, if the editor has one. When it cannot be watched, the 40 ms
      // timer alone drives the editor.
      const int fd = editor->PumpFd();
      if (fd >= 0 &&
          runLoop->vtbl->registerEventHandler(runLoop, reinterpret_cast<IEventHandler*>(&events), fd) == kResultOk) {
        fdOn = true;
      }
      pumped = true;
      // Pumped once straight away instead of waiting for the first tick.
      editor->Pump();
      return kResultOk;
    }
#endif
    // Reached on Windows, with no run loop, or when the pumped open failed: the editor then runs
    // its own window.
    open = editor->Open(parent);
    return open ? kResultOk : kResultFalse;
  }

  void Detach() {
    // The timer and the watch are unregistered before the run loop is released, so the host stops
    // calling into a closed view. On a view never attached, only the flags are cleared.
    if (runLoop) {
      if (timerOn) runLoop->vtbl->unregisterTimer(runLoop, reinterpret_cast<ITimerHandler*>(&timer));
      if (fdOn) runLoop->vtbl->unregisterEventHandler(runLoop, reinterpret_cast<IEventHandler*>(&events));
      Release(runLoop);
    }
    runLoop = nullptr;
    timerOn = fdOn = pumped = false;
    if (open && editor) editor->Close();
    open = false;
  }

  // The editor changed its size (its scale menu, or the host's scale): the
  // host's frame follows, asked on the user-interface thread only.
  bool RequestResize(int w, int h) {
    // Refused without a frame, for a non-positive size, or on any thread other than the one
    // recorded at attach.
    if (!frame || w <= 0 || h <= 0 || std::this_thread::get_id() != uiThread) return false;
    ViewRect rect{0, 0, w, h};
    return frame->vtbl->resizeView(frame, reinterpret_cast<IPlugView*>(&view), &rect) == kResultOk;
  }

  void Pump() {
    // Runs any restart the controller deferred, then, only when pumped, the editor's own event
    // handling.
    controller->RunDeferredRestart();
    if (editor && open && pumped) editor->Pump();
  }

  template <typename T>
  static T* QueryOf(void* unknown, const Uid& iid) {
    // Returns an interface holding a reference, or null; the caller releases it, as Detach does
    // for the run loop.
    if (!unknown) return nullptr;
    auto* u = static_cast<FUnknown*>(unknown);
    if (!u->vtbl) return nullptr;
    void* obj = nullptr;
    if (u->vtbl->queryInterface(u, reinterpret_cast<const char*>(iid.bytes), &obj) != kResultOk) return nullptr;
    return static_cast<T*>(obj);
  }

  static const PlugViewVtbl kViewVtbl;
  static const PlugViewContentScaleSupportVtbl kScaleVtbl;
  static const TimerHandlerVtbl kTimerVtbl;
  static const EventHandlerVtbl kEventsVtbl;

  std::atomic<uint32_t> refs{1};
  Face<PlugViewVtbl, Vst3View> view;
  Face<PlugViewContentScaleSupportVtbl, Vst3View> scale;
  Face<TimerHandlerVtbl, Vst3View> timer;
  Face<EventHandlerVtbl, Vst3View> events;
  Vst3Controller* controller;
  std::unique_ptr<EditorView> editor;
  IPlugFrame* frame = nullptr;  // the host's, not owned
  // Holds a reference from QueryOf until Detach releases it.
  IRunLoop* runLoop = nullptr;
  bool open = false;
  // True only while the run loop drives the editor; Pump leaves the editor alone otherwise.
  bool pumped = false;
  bool timerOn = false;
  bool fdOn = false;
  std::thread::id uiThread{};
};

const PlugViewVtbl Vst3View::kViewVtbl = {
    &Vst3View::QueryInterface,
    &Vst3View::AddRef,
    &Vst3View::ReleaseRef,
    // isPlatformTypeSupported
    [](void*, FIDString type) OVRA_VST3_CALL -> tresult { return Supported(type) ? kResultTrue : kResultFalse; },
    // attached
    [](void* self, void* parent, FIDString type) OVRA_VST3_CALL -> tresult {
      try {
        return V(self)->Attach(parent, type);
      } catch (...) {
        return kInternalError;
      }
    },
    // removed
    [](void* self) OVRA_VST3_CALL -> tresult {
      try {
        V(self)->Detach();
        return kResultOk;
      } catch (...) {
        return kInternalError;
      }
    },
    // onWheel, onKeyDown, onKeyUp: the editor's window takes its own input.
    [](void*, float) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    [](void*, char16, int16_t, int16_t) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    [](void*, char16, int16_t, int16_t) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    // getSize
    [](void* self, ViewRect* size) OVRA_VST3_CALL -> tresult {
      Vst3View* v = V(self);
      if (!size || !v->editor) return kInvalidArgument;
      *size = {0, 0, v->editor->Width(), v->editor->Height()};
      return kResultOk;
    },
    // onSize: the size follows the editor's scale; the host's window took it.
    [](void* self, ViewRect* size) OVRA_VST3_CALL -> tresult {
      Vst3View* v = V(self);
      if (!size || !v->editor) return kInvalidArgument;
      // Only a rect of the editor's current size is accepted; any other size is refused, since the
      // editor sets its own size.
      return size->right - size->left == v->editor->Width() && size->bottom - size->top == v->editor->Height()
                 ? kResultOk
                 : kResultFalse;
    },
    // onFocus
    [](void*, TBool) OVRA_VST3_CALL -> tresult { return kResultOk; },
    // setFrame
    [](void* self, IPlugFrame* frame) OVRA_VST3_CALL -> tresult {
      // Kept without a reference. A null frame turns RequestResize off.
      V(self)->frame = frame;
      return kResultOk;
    },
    // canResize: only through the editor's scale.
    [](void*) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    // checkSizeConstraint: the one usable size is the current one.
    [](void* self, ViewRect* rect) OVRA_VST3_CALL -> tresult {
      Vst3View* v = V(self);
      if (!rect || !v->editor) return kInvalidArgument;
      // Any proposed rect becomes the editor's size at the same top-left corner: left 10 with a
      // width of 600 gives right 610.
      rect->right = rect->left + v->editor->Width();
      rect->bottom = rect->top + v->editor->Height();
      return kResultTrue;
    },
};

// The host's scale factor sets the editor's scale (snapped to the offered
// ones) unless the user chose one, as in the other formats.
const PlugViewContentScaleSupportVtbl Vst3View::kScaleVtbl = {
    &Vst3View::QueryInterface,
    &Vst3View::AddRef,
    &Vst3View::ReleaseRef,
    [](void* self, float factor) OVRA_VST3_CALL -> tresult {
      Vst3View* v = V(self);
      // A NaN, infinite or non-positive factor is refused, as is any factor before an editor
      // exists.
      if (!std::isfinite(factor) || factor <= 0.0f || !v->editor) return kInvalidArgument;
      try {
        return v->editor->SetHostScale(static_cast<double>(factor)) ? kResultOk : kResultFalse;
      } catch (...) {
        return kInternalError;
      }
    },
};

const TimerHandlerVtbl Vst3View::kTimerVtbl = {
    &Vst3View::QueryInterface,
    &Vst3View::AddRef,
    &Vst3View::ReleaseRef,
    [](void* self) OVRA_VST3_CALL {
      try {
        // Exceptions stop here because the timer callback has no result to report them in.
        V(self)->Pump();
      } catch (...) {
      }
    },
};

const EventHandlerVtbl Vst3View::kEventsVtbl = {
    &Vst3View::QueryInterface,
    &Vst3View::AddRef,
    &Vst3View::ReleaseRef,
    [](void* self, int) OVRA_VST3_CALL {
      try {
        // Any activity on the watched descriptor pumps the editor just as a timer tick does.
        V(self)->Pump();
      } catch (...) {
      }
    },
};

// Most host calls first flush any deferred restart, so a restart held back during one call reaches
// the host at the start of a later one.
const EditControllerVtbl Vst3Controller::kControllerVtbl = {
    &Vst3Controller::QueryInterface,
    &Vst3Controller::AddRef,
    &Vst3Controller::ReleaseRef,
    // initialize
    [](void* self, FUnknown* context) OVRA_VST3_CALL -> tresult {
      try {
        return C(self)->Initialize(context);
      } catch (...) {
        C(self)->plugin.reset();
        return kInternalError;
      }
    },
    // terminate
    [](void* self) OVRA_VST3_CALL -> tresult {
      try {
        return C(self)->Terminate();
      } catch (...) {
        return kInternalError;
      }
    },
    // setComponentState: the processor's state, as it wrote it.
    [](void* self, IBStream* state) OVRA_VST3_CALL -> tresult {
      Vst3Controller* c = C(self);
      c->RunDeferredRestart();
      if (!c->plugin) return kNotInitialized;
      try {
        std::vector<uint8_t> bytes;
        // Same checks as the processor's SetState, applied to the controller's own instance.
        if (!ReadAll(state, bytes) || !HasChunkHeader(bytes)) return kResultFalse;
        if (!c->plugin->HostSetChunk(bytes.data(), static_cast<int>(bytes.size()), false)) return kResultFalse;
        return kResultOk;
      } catch (...) {
        return kInternalError;
      }
    },
    // setState, getState: the controller keeps nothing of its own.
    [](void* self, IBStream*) OVRA_VST3_CALL -> tresult {
      C(self)->RunDeferredRestart();
      return C(self)->plugin ? kResultOk : kNotInitialized;
    },
    [](void* self, IBStream*) OVRA_VST3_CALL -> tresult {
      C(self)->RunDeferredRestart();
      return C(self)->plugin ? kResultOk : kNotInitialized;
    },
    // getParameterCount
    [](void* self) OVRA_VST3_CALL -> int32_t {
      Vst3Controller* c = C(self);
      // Two more than the plug-in's parameter count (bypass and program), or 0 before initialise.
      return c->plugin ? ParamMap::Count(*c->plugin) : 0;
    },
    // getParameterInfo
    [](void* self, int32_t index, ParameterInfo* info) OVRA_VST3_CALL -> tresult {
      if (!info) return kInvalidArgument;
      try {
        C(self)->RunDeferredRestart();
        return C(self)->GetParameterInfo(index, *info);
      } catch (...) {
        return kInternalError;
      }
    },
    // getParamStringByValue
    [](void* self, ParamID id, ParamValue value, String128 string) OVRA_VST3_CALL -> tresult {
      if (!string) return kInvalidArgument;
      try {
        std::string text;
        // An unknown id is reported as kInvalidArgument.
        if (!C(self)->ToText(id, value, text)) return kInvalidArgument;
        CopyUtf16(string, text, 128);
        return kResultOk;
      } catch (...) {
        return kInternalError;
      }
    },
    // getParamValueByString
    [](void* self, ParamID id, char16* string, ParamValue* value) OVRA_VST3_CALL -> tresult {
      if (!string || !value) return kInvalidArgument;
      try {
        double x = 0.0;
        // Host text is read up to 128 units, the size of a String128.
        if (!C(self)->FromText(id, FromUtf16(string, 128), x)) return kResultFalse;
        *value = x;
        return kResultOk;
      } catch (...) {
        return kInternalError;
      }
    },
    // normalizedParamToPlain
    [](void* self, ParamID id, ParamValue value) OVRA_VST3_CALL -> ParamValue { return C(self)->ToPlain(id, value); },
    // plainParamToNormalized
    [](void* self, ParamID id, ParamValue value)
        OVRA_VST3_CALL -> ParamValue { return C(self)->ToNormalized(id, value); },
    // getParamNormalized
    [](void* self, ParamID id) OVRA_VST3_CALL -> ParamValue {
      C(self)->RunDeferredRestart();
      return C(self)->GetNormalized(id);
    },
    // setParamNormalized
    [](void* self, ParamID id, ParamValue value) OVRA_VST3_CALL -> tresult {
      try {
        C(self)->RunDeferredRestart();
        return C(self)->SetNormalized(id, value);
      } catch (...) {
        return kInternalError;
      }
    },
    // setComponentHandler
    [](void* self, IComponentHandler* handler) OVRA_VST3_CALL -> tresult {
      Vst3Controller* c = C(self);
      // Setting the handler already held changes nothing. Otherwise the new handler gains a
      // reference before the old one loses its own, and null clears it.
      if (handler == c->handler) return kResultOk;
      if (handler) handler->vtbl->addRef(handler);
      if (c->handler) Release(c->handler);
      c->handler = handler;
      return kResultOk;
    },
    // createView: the editor, when the plug-in has one.
    [](void* self, FIDString name) OVRA_VST3_CALL -> IPlugView* {
      Vst3Controller* c = C(self);
      c->RunDeferredRestart();
      // Only the editor view type, and only when the instance has an editor.
      if (!c->plugin || !name || std::strcmp(name, kViewTypeEditor) != 0 || !c->plugin->HasEditor()) return nullptr;
      try {
        auto* v = new Vst3View(c);
        if (!v->Create()) {
          // A view whose editor could not be created drops its only reference, which deletes it
          // and returns the controller reference it took.
          Vst3View::ReleaseRef(&v->view);
          return nullptr;
        }
        return reinterpret_cast<IPlugView*>(&v->view);
      } catch (...) {
        return nullptr;
      }
    },
};

const UnitInfoVtbl Vst3Controller::kUnitsVtbl = {
    &Vst3Controller::QueryInterface,
    &Vst3Controller::AddRef,
    &Vst3Controller::ReleaseRef,
    // getUnitCount: the root unit only, holding the program list.
    [](void*) OVRA_VST3_CALL -> int32_t { return 1; },
    // getUnitInfo
    [](void*, int32_t index, UnitInfo* info) OVRA_VST3_CALL -> tresult {
      if (!info || index != 0) return kInvalidArgument;
      std::memset(info, 0, sizeof *info);
      info->id = kRootUnitId;
      info->parentUnitId = kNoParentUnitId;
      CopyUtf16(info->name, "Root", 128);
      // The root unit carries the one program list, whose entries are the presets.
      info->programListId = kVst3ProgramListId;
      return kResultOk;
    },
    // getProgramListCount
    [](void*) OVRA_VST3_CALL -> int32_t { return 1; },
    // getProgramListInfo
    [](void* self, int32_t index, ProgramListInfo* info) OVRA_VST3_CALL -> tresult {
      Vst3Controller* c = C(self);
      if (!info || index != 0 || !c->plugin) return kInvalidArgument;
      std::memset(info, 0, sizeof *info);
      info->id = kVst3ProgramListId;
      CopyUtf16(info->name, "Factory Presets", 128);
      // One program per preset slot, so the count matches the program parameter's steps plus one.
      info->programCount = c->plugin->NPresets();
      return kResultOk;
    },
    // getProgramName
    [](void* self, ProgramListID list, int32_t program, String128 name) OVRA_VST3_CALL -> tresult {
      Vst3Controller* c = C(self);
      if (!name || list != kVst3ProgramListId || !c->plugin || program < 0 || program >= c->plugin->NPresets()) {
        return kInvalidArgument;
      }
      try {
        CopyUtf16(name, c->plugin->GetPresetName(program), 128);
        return kResultOk;
      } catch (...) {
        return kInternalError;
      }
    },
    // getProgramInfo: the program's name, category and the plug-in's.
    [](void* self, ProgramListID list, int32_t program, const char* attribute, String128 value)
        OVRA_VST3_CALL -> tresult {
          Vst3Controller* c = C(self);
          if (!attribute || !value || list != kVst3ProgramListId || !c->plugin || program < 0 ||
              program >= c->plugin->NPresets()) {
            return kInvalidArgument;
          }
          try {
            std::string text;
            // Four attributes are answered. Any other attribute, or an empty answer (a module with
            // no category function, say), gives kResultFalse.
            if (std::strcmp(attribute, "Name") == 0) {
              text = c->plugin->GetPresetName(program);
            } else if (std::strcmp(attribute, "MusicalCharacter") == 0 && c->module->programCategory) {
              text = c->module->programCategory(program);
            } else if (std::strcmp(attribute, "PlugInName") == 0) {
              text = c->module->info.effectName;
            } else if (std::strcmp(attribute, "PlugInCategory") == 0) {
              text = c->module->subCategories;
            }
            if (text.empty()) return kResultFalse;
            CopyUtf16(value, text, 128);
            return kResultOk;
          } catch (...) {
            return kInternalError;
          }
        },
    // hasProgramPitchNames, getProgramPitchName
    [](void*, ProgramListID, int32_t) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    [](void*, ProgramListID, int32_t, int16_t, String128) OVRA_VST3_CALL -> tresult { return kResultFalse; },
    // getSelectedUnit, selectUnit
    [](void*) OVRA_VST3_CALL -> UnitID { return kRootUnitId; },
    [](void*, UnitID unit) OVRA_VST3_CALL -> tresult { return unit == kRootUnitId ? kResultOk : kResultFalse; },
    // getUnitByBus
    [](void*, MediaType, BusDirection, int32_t, int32_t, UnitID* unit) OVRA_VST3_CALL -> tresult {
      if (!unit) return kInvalidArgument;
      *unit = kRootUnitId;
      return kResultOk;
    },
    // setUnitProgramData
    [](void*, int32_t, int32_t, IBStream*) OVRA_VST3_CALL -> tresult { return kNotImplemented; },
};

const ConnectionPointVtbl Vst3Controller::kConnectionVtbl = {
    &Vst3Controller::QueryInterface,
    &Vst3Controller::AddRef,
    &Vst3Controller::ReleaseRef,
    [](void* self, IConnectionPoint* other) OVRA_VST3_CALL -> tresult {
      if (!other) return kInvalidArgument;
      // Mirrors the processor's connect: only our own processor is linked.
      if (other->vtbl == &Vst3Processor::kConnectionVtbl) C(self)->Link(OwnerOf<Vst3Processor>(other));
      return kResultOk;
    },
    [](void* self, IConnectionPoint*) OVRA_VST3_CALL -> tresult {
      C(self)->Unlink();
      return kResultOk;
    },
    [](void*, FUnknown*) OVRA_VST3_CALL -> tresult { return kResultFalse; },
};

// =============================================================================================
// Factory
// =============================================================================================

namespace {

// A static object laid out as an interface, with the table pointer first.
struct Factory {
  const PluginFactoryVtbl* vtbl;
  const Vst3Module* module;
  FUnknown* hostContext;
};

const Vst3Module* M(void* self) { return static_cast<Factory*>(self)->module; }

// Index 0 is the processor, of the audio-effect class; index 1 is the controller, whose name gets
// " Controller" appended.
void FillClass(const Vst3Module& m, int32_t index, TUID cid, int32_t& cardinality, char* category, std::string& name) {
  std::memcpy(cid, (index == 0 ? m.processorId : m.controllerId).bytes, 16);
  cardinality = kManyInstances;
  // Category fields hold 32 bytes, terminator included.
  CopyAscii(category, index == 0 ? kAudioEffectClass : kComponentControllerClass, 32);
  name = index == 0 ? m.info.effectName : m.info.effectName + " Controller";
}

// Reported as the SDK version in both extended class-info calls.
constexpr const char* kSdkVersion = "VST 3.7.14";

const PluginFactoryVtbl kFactoryVtbl = {
    // queryInterface: the factory answers for all three of its versions.
    [](void* self, const TUID iid, void** obj) OVRA_VST3_CALL -> tresult {
      if (!obj) return kInvalidArgument;
      // All three factory versions answer with the same object, whose table holds the entries of
      // every version in order.
      if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidPluginFactory) || SameUid(iid, kIidPluginFactory2) ||
          SameUid(iid, kIidPluginFactory3)) {
        *obj = self;
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    },
    // addRef, release: the factory lives as long as the module.
    [](void*) OVRA_VST3_CALL -> uint32_t { return 1; },
    [](void*) OVRA_VST3_CALL -> uint32_t { return 1; },
    // getFactoryInfo
    [](void* self, PFactoryInfo* info) OVRA_VST3_CALL -> tresult {
      if (!info) return kInvalidArgument;
      const Vst3Module& m = *M(self);
      std::memset(info, 0, sizeof *info);
      CopyAscii(info->vendor, m.info.vendorName, sizeof info->vendor);
      CopyAscii(info->url, m.url, sizeof info->url);
      CopyAscii(info->email, m.email, sizeof info->email);
      info->flags = kFactoryUnicode;
      return kResultOk;
    },
    // countClasses
    [](void*) OVRA_VST3_CALL -> int32_t { return 2; },
    // getClassInfo
    [](void* self, int32_t index, PClassInfo* info) OVRA_VST3_CALL -> tresult {
      // Indices 0 and 1 are the only classes.
      if (!info || index < 0 || index > 1) return kInvalidArgument;
      std::memset(info, 0, sizeof *info);
      std::string name;
      FillClass(*M(self), index, info->cid, info->cardinality, info->category, name);
      CopyAscii(info->name, name, sizeof info->name);
      return kResultOk;
    },
    // createInstance
    [](void* self, FIDString cid, FIDString iid, void** obj) OVRA_VST3_CALL -> tresult {
      // *obj is cleared before any check, so a failing call leaves no stale pointer behind.
      if (!obj) return kInvalidArgument;
      *obj = nullptr;
      if (!cid || !iid) return kInvalidArgument;
      const Vst3Module* m = M(self);
      try {
        if (SameUid(cid, m->processorId)) {
          auto* p = new Vst3Processor(m);
          // An unknown interface id leaves face null, and dropping the creator's reference then
          // deletes the new object.
          void* face = p->Interface(iid);
          // With a face, refs goes 1 to 2 and back to 1, leaving the caller with the single
          // reference.
          if (face) p->refs.fetch_add(1);
          Vst3Processor::ReleaseRef(&p->component);
          *obj = face;
        } else if (SameUid(cid, m->controllerId)) {
          auto* c = new Vst3Controller(m);
          void* face = c->Interface(iid);
          if (face) c->refs.fetch_add(1);
          Vst3Controller::ReleaseRef(&c->controller);
          *obj = face;
        } else {
          return kInvalidArgument;
        }
      } catch (...) {
        // Any exception here is reported as out of memory.
        return kOutOfMemory;
      }
      return *obj ? kResultOk : kNoInterface;
    },
    // getClassInfo2
    [](void* self, int32_t index, PClassInfo2* info) OVRA_VST3_CALL -> tresult {
      if (!info || index < 0 || index > 1) return kInvalidArgument;
      const Vst3Module& m = *M(self);
      std::memset(info, 0, sizeof *info);
      std::string name;
      FillClass(m, index, info->cid, info->cardinality, info->category, name);
      CopyAscii(info->name, name, sizeof info->name);
      info->classFlags = 0;
      // Only the processor class carries sub-categories.
      if (index == 0) CopyAscii(info->subCategories, m.subCategories, sizeof info->subCategories);
      CopyAscii(info->vendor, m.info.vendorName, sizeof info->vendor);
      CopyAscii(info->version, VersionText(m.info.vendorVersion), sizeof info->version);
      CopyAscii(info->sdkVersion, kSdkVersion, sizeof info->sdkVersion);
      return kResultOk;
    },
    // getClassInfoUnicode
    [](void* self, int32_t index, PClassInfoW* info) OVRA_VST3_CALL -> tresult {
      if (!info || index < 0 || index > 1) return kInvalidArgument;
      const Vst3Module& m = *M(self);
      std::memset(info, 0, sizeof *info);
      std::string name;
      FillClass(m, index, info->cid, info->cardinality, info->category, name);
      // The wide name, vendor, version and SDK fields each take 64 units.
      CopyUtf16(info->name, name, 64);
      info->classFlags = 0;
      if (index == 0) CopyAscii(info->subCategories, m.subCategories, sizeof info->subCategories);
      CopyUtf16(info->vendor, m.info.vendorName, 64);
      CopyUtf16(info->version, VersionText(m.info.vendorVersion), 64);
      CopyUtf16(info->sdkVersion, kSdkVersion, 64);
      return kResultOk;
    },
    // setHostContext: kept for the editor's run loop.
    [](void* self, FUnknown* context) OVRA_VST3_CALL -> tresult {
      // Stored on the factory only; the controller takes its own context from its initialize call.
      static_cast<Factory*>(self)->hostContext = context;
      return kResultOk;
    },
};

}  // namespace

// One static factory serves the process. Each call points it at the given module and returns it,
// so every entry uses the module passed last.
IPluginFactory* Vst3Factory(const Vst3Module* module) {
  static Factory factory{&kFactoryVtbl, nullptr, nullptr};
  factory.module = module;
  return reinterpret_cast<IPluginFactory*>(&factory);
}

}  // namespace ovra
