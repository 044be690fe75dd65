/*
 * Hosts a VST 3 module through its C vtables: it loads the bundle's binary, reads the factory's
 * class list, creates a component with its processor and controller, and drives setup, processing,
 * state, programs and the editor. Host-side interfaces are plain structs whose first member is a
 * vtable pointer, so a struct's address can be handed out as the interface. Impl holds what those
 * callbacks share: edits queued for the next block, restart flags, and the view with its run-loop
 * registrations. Calls go constructor, Create, SetChannels and Setup, Activate, StartProcessing,
 * then Process; Destroy undoes them in reverse.
 */
#include "Vst3Host.h"

#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace ovra {

using namespace vst3;

namespace {

// Each UTF-16 unit becomes 1 to 3 UTF-8 bytes. Reading stops at the first 0 unit or after `max`
// units, because the fixed String128 fields need not be terminated. For example, 0x00E9 becomes
// 0xC3 0xA9.
std::string FromUtf16(const char16* s, size_t max) {
  std::string out;
  for (size_t i = 0; s && i < max && s[i]; ++i) {
    const uint32_t c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Decodes UTF-8 sequences of 1 to 3 bytes into one UTF-16 unit each, and ends the output with a 0.
// At most size - 1 units are written, so with 128 the text is cut after 127.
void ToUtf16(const std::string& text, char16* out, size_t size) {
  size_t o = 0;
  for (size_t i = 0; i < text.size() && o + 1 < size;) {
    const auto c = static_cast<unsigned char>(text[i]);
    uint32_t cp = c;
    // A lead byte of 0xE0 or above takes two continuation bytes, and 0xC0 to 0xDF takes one. For
    // "é" (0xC3 0xA9): cp = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    int extra = c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra == 2) cp = c & 0x0F;
    if (extra == 1) cp = c & 0x1F;
    ++i;
    // The loop also stops at the end of the text, so a sequence cut short yields its partial value
    // instead of reading past the string.
    for (int k = 0; k < extra && i < text.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    out[o++] = static_cast<char16>(cp);
  }
  out[o] = 0;
}

// Fixed-size char fields from the factory need not end in 0, so the length is bounded by the
// field's size.
std::string Text(const char* s, size_t max) { return std::string(s, strnlen(s, max)); }

template <typename T>
T* Query(void* unknown, const Uid& iid) {
  if (!unknown) return nullptr;
  void* obj = nullptr;
  auto* u = static_cast<FUnknown*>(unknown);
  if (u->vtbl->queryInterface(u, reinterpret_cast<const char*>(iid.bytes), &obj) != kResultOk) return nullptr;
  return static_cast<T*>(obj);
}

// Accepts null, so cleanup can release pointers that were never obtained.
void Release(void* iface) {
  if (iface) static_cast<FUnknown*>(iface)->vtbl->release(iface);
}

// Host-side objects live as long as the host: reference counts are kept
// only so that plug-ins may call them.
uint32_t OVRA_VST3_CALL NoRef(void*) { return 1; }

// A growable byte stream (IBStream).
struct MemoryStream {
  const BStreamVtbl* vtbl;
  std::vector<uint8_t> bytes;
  // Read and write position. Seek may move it past the end.
  int64_t pos = 0;
  // Hands out at most this many bytes per read, to test plug-ins' loops.
  int32_t readLimit = 0x7fffffff;

  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidBStream)) {
      *obj = self;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  static tresult OVRA_VST3_CALL Read(void* self, void* buffer, int32_t n, int32_t* got) {
    auto* s = static_cast<MemoryStream*>(self);
    if (n < 0 || (!buffer && n > 0)) return kInvalidArgument;
    // Past the end, `left` is negative and clamps to 0, so the read succeeds with 0 bytes. With 10
    // bytes, pos 8 and a request of 5: left is 2, 2 bytes are taken, and pos becomes 10.
    const int64_t left = static_cast<int64_t>(s->bytes.size()) - s->pos;
    const int32_t take =
        static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(n, s->readLimit), 0, std::max<int64_t>(left, 0)));
    if (take > 0) std::memcpy(buffer, s->bytes.data() + s->pos, static_cast<size_t>(take));
    s->pos += take;
    if (got) *got = take;
    return kResultOk;
  }
  static tresult OVRA_VST3_CALL Write(void* self, void* buffer, int32_t n, int32_t* put) {
    auto* s = static_cast<MemoryStream*>(self);
    if (n < 0 || (!buffer && n > 0)) return kInvalidArgument;
    // Writing past the end grows the vector, and resize fills any gap left by a seek beyond the
    // end with zeros.
    if (s->pos + n > static_cast<int64_t>(s->bytes.size())) s->bytes.resize(static_cast<size_t>(s->pos + n));
    if (n > 0) std::memcpy(s->bytes.data() + s->pos, buffer, static_cast<size_t>(n));
    s->pos += n;
    if (put) *put = n;
    return kResultOk;
  }
  static tresult OVRA_VST3_CALL Seek(void* self, int64_t to, int32_t mode, int64_t* result) {
    auto* s = static_cast<MemoryStream*>(self);
    // Mode 0 counts from the start, 1 from the current position, and any other mode from the end.
    // Only a negative result is refused.
    const int64_t base = mode == 0 ? 0 : mode == 1 ? s->pos : static_cast<int64_t>(s->bytes.size());
    if (base + to < 0) return kInvalidArgument;
    s->pos = base + to;
    if (result) *result = s->pos;
    return kResultOk;
  }
  static tresult OVRA_VST3_CALL Tell(void* self, int64_t* at) {
    if (!at) return kInvalidArgument;
    *at = static_cast<MemoryStream*>(self)->pos;
    return kResultOk;
  }
  // The order of the entries must follow the interface's function order, because plug-ins call by
  // slot.
  static constexpr BStreamVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Read, &Write, &Seek, &Tell};
  MemoryStream() : vtbl(&kVtbl) {}
  // The cast holds because vtbl is the first member, so the struct's address is the interface's
  // address.
  IBStream* Stream() { return reinterpret_cast<IBStream*>(this); }
};

// One parameter's points in a block (IParamValueQueue).
struct Queue {
  const ParamValueQueueVtbl* vtbl;
  // Set by Changes::For each time a slot is taken for a parameter.
  ParamID id = 0;
  // Pairs of sample offset in the block and normalized value, kept in the order they were added;
  // nothing sorts them or merges equal offsets.
  std::vector<std::pair<int32_t, double>> points;

  static Queue* Of(void* self) { return static_cast<Queue*>(self); }
  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidParamValueQueue)) {
      *obj = self;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  static ParamID OVRA_VST3_CALL Id(void* self) { return Of(self)->id; }
  static int32_t OVRA_VST3_CALL Count(void* self) { return static_cast<int32_t>(Of(self)->points.size()); }
  static tresult OVRA_VST3_CALL Get(void* self, int32_t index, int32_t* offset, ParamValue* value) {
    Queue* q = Of(self);
    // Out-of-range indices and null outputs are refused before anything is read.
    if (index < 0 || index >= static_cast<int32_t>(q->points.size()) || !offset || !value) return kInvalidArgument;
    *offset = q->points[static_cast<size_t>(index)].first;
    *value = q->points[static_cast<size_t>(index)].second;
    return kResultOk;
  }
  static tresult OVRA_VST3_CALL Add(void* self, int32_t offset, ParamValue value, int32_t* index) {
    Queue* q = Of(self);
    q->points.emplace_back(offset, value);
    // The new point's index is its position at the end of the list.
    if (index) *index = static_cast<int32_t>(q->points.size()) - 1;
    return kResultOk;
  }
  static constexpr ParamValueQueueVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Id, &Count, &Get, &Add};
  Queue() : vtbl(&kVtbl) {}
};

// The changes of a block (IParameterChanges); queues are kept between blocks.
struct Changes {
  const ParameterChangesVtbl* vtbl;
  // Queue objects outlive blocks; only the first `used` belong to the current block.
  std::vector<std::unique_ptr<Queue>> queues;
  size_t used = 0;

  static Changes* Of(void* self) { return static_cast<Changes*>(self); }
  // Returns this block's queue for the id, or takes the next free slot and empties it. For
  // example, after Clear, For(7) reuses queues[0], sets id 7 and drops its old points, while a
  // second For(7) in the same block returns that queue with its points kept. The search is linear
  // over the used slots.
  Queue* For(ParamID id) {
    for (size_t i = 0; i < used; ++i) {
      if (queues[i]->id == id) return queues[i].get();
    }
    // A new Queue is allocated only when every kept slot is in use.
    if (used == queues.size()) queues.push_back(std::make_unique<Queue>());
    Queue* q = queues[used++].get();
    q->id = id;
    q->points.clear();
    return q;
  }
  // Only resets the count; queues and their reserved capacity stay for later blocks.
  void Clear() { used = 0; }
  static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
    if (!obj) return kInvalidArgument;
    if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidParameterChanges)) {
      *obj = self;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  static int32_t OVRA_VST3_CALL Count(void* self) { return static_cast<int32_t>(Of(self)->used); }
  static IParamValueQueue* OVRA_VST3_CALL Get(void* self, int32_t index) {
    Changes* c = Of(self);
    if (index < 0 || static_cast<size_t>(index) >= c->used) return nullptr;
    return reinterpret_cast<IParamValueQueue*>(c->queues[static_cast<size_t>(index)].get());
  }
  static IParamValueQueue* OVRA_VST3_CALL Add(void* self, const ParamID* id, int32_t* index) {
    if (!id) return nullptr;
    Changes* c = Of(self);
    Queue* q = c->For(*id);
    if (index) {
      // Reports the slot that For chose, found by searching the used slots for that queue.
      for (size_t i = 0; i < c->used; ++i) {
        if (c->queues[i].get() == q) *index = static_cast<int32_t>(i);
      }
    }
    return reinterpret_cast<IParamValueQueue*>(q);
  }
  static constexpr ParameterChangesVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Count, &Get, &Add};
  Changes() : vtbl(&kVtbl) {}
  IParameterChanges* Interface() { return reinterpret_cast<IParameterChanges*>(this); }
};

}  // namespace

// The host's own objects: application, component handler, the block's
// parameter changes.
struct Vst3Host::Impl {
  // Handed to the factory and to the component and controller as the host context.
  struct Application {
    const HostApplicationVtbl* vtbl;
    static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
      if (!obj) return kInvalidArgument;
      if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidHostApplication)) {
        *obj = self;
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    }
    // The host's name goes out as UTF-16, cut to at most 127 units.
    static tresult OVRA_VST3_CALL Name(void*, String128 name) {
      if (!name) return kInvalidArgument;
      ToUtf16("ovra-render", name, 128);
      return kResultOk;
    }
    // No messages or attribute lists: plug-ins that need them talk without.
    static tresult OVRA_VST3_CALL CreateInstance(void*, TUID, TUID, void** obj) {
      if (obj) *obj = nullptr;
      return kResultFalse;
    }
    static constexpr HostApplicationVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Name, &CreateInstance};
    Application() : vtbl(&kVtbl) {}
  } application;

  // Installed as the controller's component handler. It reaches Impl through the back pointer the
  // constructor sets.
  struct Handler {
    const ComponentHandlerVtbl* vtbl;
    Impl* impl = nullptr;
    static Impl* Of(void* self) { return static_cast<Handler*>(self)->impl; }
    static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
      if (!obj) return kInvalidArgument;
      if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidComponentHandler)) {
        *obj = self;
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    }
    // Edit gestures are not tracked; only the values from Perform matter.
    static tresult OVRA_VST3_CALL Begin(void*, ParamID) { return kResultOk; }
    static tresult OVRA_VST3_CALL Perform(void* self, ParamID id, ParamValue value) {
      Impl* impl = Of(self);
      ++impl->edits;
      // As a DAW does: the edit reaches the processor with the next block.
      impl->input.For(id)->points.emplace_back(0, value);
      return kResultOk;
    }
    static tresult OVRA_VST3_CALL End(void*, ParamID) { return kResultOk; }
    // Flags accumulate with a bitwise OR until ClearRestartFlags, so a caller sees every restart
    // asked for since then.
    static tresult OVRA_VST3_CALL Restart(void* self, int32_t flags) {
      Of(self)->restartFlags |= flags;
      return kResultOk;
    }
    static constexpr ComponentHandlerVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Begin, &Perform, &End, &Restart};
    Handler() : vtbl(&kVtbl) {}
  } handler;

  // The editor's frame, with the run loop it offers.
  struct Frame {
    const PlugFrameVtbl* vtbl;
    Impl* impl = nullptr;
    static Impl* Of(void* self) { return static_cast<Frame*>(self)->impl; }
    static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
      if (!obj) return kInvalidArgument;
      Impl* impl = Of(self);
      if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidPlugFrame)) {
        *obj = self;
        return kResultOk;
      }
      // The run loop is offered only while offerRunLoop is set, which OpenEditor copies from the
      // host.
      if (SameUid(iid, kIidRunLoop) && impl->offerRunLoop) {
        *obj = &impl->runLoop;
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    }
    static tresult OVRA_VST3_CALL Resize(void* self, IPlugView* view, ViewRect* rect) {
      Impl* impl = Of(self);
      if (!view || !rect) return kInvalidArgument;
      // Recorded for LastResizeRequest before the view is told its new size.
      impl->resizeW = rect->right - rect->left;
      impl->resizeH = rect->bottom - rect->top;
      // As a host does: its window takes the size, then tells the view.
      view->vtbl->onSize(view, rect);
      return kResultOk;
    }
    static constexpr PlugFrameVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &Resize};
    Frame() : vtbl(&kVtbl) {}
  } frame;

  struct RunLoop {
    const RunLoopVtbl* vtbl;
    Impl* impl = nullptr;
    static Impl* Of(void* self) { return static_cast<RunLoop*>(self)->impl; }
    static tresult OVRA_VST3_CALL QueryInterface(void* self, const TUID iid, void** obj) {
      if (!obj) return kInvalidArgument;
      if (SameUid(iid, kIidUnknown) || SameUid(iid, kIidRunLoop)) {
        *obj = self;
        return kResultOk;
      }
      *obj = nullptr;
      return kNoInterface;
    }
    static tresult OVRA_VST3_CALL AddFd(void* self, IEventHandler* handler, int fd) {
      // Negative descriptors are refused. Registrations stay until removed, and IdleEditor polls
      // them.
      if (!handler || fd < 0) return kInvalidArgument;
      Of(self)->fds.emplace_back(handler, fd);
      return kResultOk;
    }
    static tresult OVRA_VST3_CALL RemoveFd(void* self, IEventHandler* handler) {
      auto& fds = Of(self)->fds;
      const auto before = fds.size();
      fds.erase(std::remove_if(fds.begin(), fds.end(), [&](const auto& f) { return f.first == handler; }), fds.end());
      // Drops every registration of that handler, and answers kInvalidArgument when it had none.
      return fds.size() < before ? kResultOk : kInvalidArgument;
    }
    // The interval is ignored, because IdleEditor fires every timer on each call.
    static tresult OVRA_VST3_CALL AddTimer(void* self, ITimerHandler* handler, uint64_t) {
      if (!handler) return kInvalidArgument;
      Of(self)->timers.push_back(handler);
      return kResultOk;
    }
    static tresult OVRA_VST3_CALL RemoveTimer(void* self, ITimerHandler* handler) {
      auto& timers = Of(self)->timers;
      const auto before = timers.size();
      timers.erase(std::remove(timers.begin(), timers.end(), handler), timers.end());
      return timers.size() < before ? kResultOk : kInvalidArgument;
    }
    static constexpr RunLoopVtbl kVtbl{&QueryInterface, &NoRef, &NoRef, &AddFd, &RemoveFd, &AddTimer, &RemoveTimer};
    RunLoop() : vtbl(&kVtbl) {}
  } runLoop;

  bool offerRunLoop = true;
  std::vector<std::pair<IEventHandler*, int>> fds;
  std::vector<ITimerHandler*> timers;
  // Created lazily by HasEditor and released by CloseEditor.
  IPlugView* view = nullptr;
  bool viewAttached = false;
  int resizeW = 0;
  int resizeH = 0;

  // Collects SetParameter, QueueChange and handler edits for the next process call, which clears
  // it afterwards.
  Changes input;
  // Room for the plug-in to report its own changes; it is cleared before each block.
  Changes output;
  int32_t restartFlags = 0;
  int edits = 0;
  // Reused for every block and reset at the start of ProcessAny.
  ProcessContext context{};
};

// Resolves a bundle directory to the binary inside it. For example, "/x/Gain.vst3" gives
// "/x/Gain.vst3/Contents/x86_64-linux/Gain.so" on Linux.
std::string Vst3Host::ModulePath(const std::string& bundle) {
  namespace fs = std::filesystem;
  const fs::path path(bundle);
  std::error_code ec;
  // A path that is not a directory is returned as given, such as a plain module file or a path
  // that cannot be read. The error_code keeps is_directory from throwing.
  if (!fs::is_directory(path, ec)) return bundle;
  std::string stem = path.filename().string();
  // A trailing separator leaves filename() empty, so the stem is taken from the parent.
  // "/x/Gain.vst3/" also gives "Gain".
  if (stem.empty()) stem = path.parent_path().filename().string();
  stem = fs::path(stem).stem().string();
#ifdef _WIN32
  return (path / "Contents" / "x86_64-win" / (stem + ".vst3")).string();
#else
  return (path / "Contents" / "x86_64-linux" / (stem + ".so")).string();
#endif
}

// The back pointers are set before any plug-in call could reach the handler, frame or run loop.
// Impl lives on the heap, so the address they hold stays fixed for the host's life.
Vst3Host::Vst3Host(const std::string& bundle) : impl(std::make_unique<Impl>()) {
  impl->handler.impl = impl.get();
  impl->frame.impl = impl.get();
  impl->runLoop.impl = impl.get();
  const std::string path = ModulePath(bundle);
  std::string error;
  library = hosts::Module::Open(path, error);
  if (!library) throw Vst3HostError(error);
#ifdef _WIN32
  auto init = library->Function<InitDllProc>("InitDll");
  // On Windows, a module without InitDll is accepted, while one whose InitDll returns false is
  // dropped.
  if (init && !init()) {
    library = nullptr;
    throw Vst3HostError(path + ": InitDll failed");
  }
#else
  auto entry = library->Function<ModuleEntryProc>("ModuleEntry");
  // On Linux, ModuleEntry is required and receives the dlopen handle.
  if (!entry || !entry(library->Handle())) {
    library = nullptr;
    throw Vst3HostError(path + (entry ? ": ModuleEntry failed" : ": no ModuleEntry"));
  }
#endif
  auto get = library->Function<GetFactoryProc>("GetPluginFactory");
  factory = get ? get() : nullptr;
  if (!factory) {
    // A throw from the constructor skips the destructor, so Destroy runs here to call the module's
    // exit function and drop the module.
    Destroy();
    throw Vst3HostError(path + ": no plug-in factory");
  }
  ReadFactory();
}

// Uses a factory already linked into the process, so no module is loaded or unloaded here; Destroy
// still releases the factory.
Vst3Host::Vst3Host(IPluginFactory* inProcess) : impl(std::make_unique<Impl>()) {
  impl->handler.impl = impl.get();
  impl->frame.impl = impl.get();
  impl->runLoop.impl = impl.get();
  factory = inProcess;
  if (!factory) throw Vst3HostError("no plug-in factory");
  ReadFactory();
}

void Vst3Host::ReadFactory() {
  // Probes from the newest factory interface down. The pointer returned only shows which version
  // is supported and is released at once; later calls go through the base pointer's vtable.
  if (auto* f3 = Query<IPluginFactory>(factory, kIidPluginFactory3)) {
    factoryVersion = 3;
    Release(f3);
  } else if (auto* f2 = Query<IPluginFactory>(factory, kIidPluginFactory2)) {
    factoryVersion = 2;
    Release(f2);
  }
  PFactoryInfo fi{};
  // The vendor is kept only when getFactoryInfo succeeds.
  if (factory->vtbl->getFactoryInfo(factory, &fi) == kResultOk) factoryVendor = Text(fi.vendor, sizeof fi.vendor);
  if (factoryVersion >= 3) {
    // Only version-3 factories are given a host context.
    factory->vtbl->setHostContext(factory, reinterpret_cast<FUnknown*>(&impl->application));
  }
  const int32_t n = factory->vtbl->countClasses(factory);
  for (int32_t i = 0; i < n; ++i) {
    Vst3ClassInfo c;
    if (factoryVersion >= 3) {
      PClassInfoW w{};
      // A class whose info call fails is skipped, so an index into `classes` need not match the
      // factory's index.
      if (factory->vtbl->getClassInfoUnicode(factory, i, &w) != kResultOk) continue;
      std::memcpy(c.cid.bytes, w.cid, 16);
      c.category = Text(w.category, sizeof w.category);
      // Unicode class info holds names, vendors and versions of 64 units.
      c.name = FromUtf16(w.name, 64);
      c.subCategories = Text(w.subCategories, sizeof w.subCategories);
      c.vendor = FromUtf16(w.vendor, 64);
      c.version = FromUtf16(w.version, 64);
    } else if (factoryVersion == 2) {
      PClassInfo2 info{};
      if (factory->vtbl->getClassInfo2(factory, i, &info) != kResultOk) continue;
      std::memcpy(c.cid.bytes, info.cid, 16);
      c.category = Text(info.category, sizeof info.category);
      c.name = Text(info.name, sizeof info.name);
      c.subCategories = Text(info.subCategories, sizeof info.subCategories);
      c.vendor = Text(info.vendor, sizeof info.vendor);
      c.version = Text(info.version, sizeof info.version);
    } else {
      // Version-1 info has no subcategories, vendor or version, so those fields are left as
      // Vst3ClassInfo sets them.
      PClassInfo info{};
      if (factory->vtbl->getClassInfo(factory, i, &info) != kResultOk) continue;
      std::memcpy(c.cid.bytes, info.cid, 16);
      c.category = Text(info.category, sizeof info.category);
      c.name = Text(info.name, sizeof info.name);
    }
    classes.push_back(c);
  }
}

Vst3Host::~Vst3Host() { Destroy(); }

// Undoes setup in reverse order: editor, processing, activation, connections, handler, controller,
// processor, component, factory, module. Each step clears the pointer or flag it undid, so a
// second call finds nothing left to do.
void Vst3Host::Destroy() {
  if (impl) CloseEditor();
  if (processor && processing) processor->vtbl->setProcessing(processor, 0);
  if (component && active) component->vtbl->setActive(component, 0);
  processing = active = false;
  if (connected) {
    componentPoint->vtbl->disconnect(componentPoint, controllerPoint);
    controllerPoint->vtbl->disconnect(controllerPoint, componentPoint);
    connected = false;
  }
  Release(componentPoint);
  Release(controllerPoint);
  componentPoint = controllerPoint = nullptr;
  if (controller) {
    // The handler is detached first, so the controller keeps no pointer into Impl afterwards.
    controller->vtbl->setComponentHandler(controller, nullptr);
    // A controller that is the component itself is not terminated here; the component's terminate
    // below covers it.
    if (separateController) controller->vtbl->terminate(controller);
    Release(controller);
    controller = nullptr;
  }
  // The processor is a second reference to the component, obtained with Query, so it is released
  // on its own.
  Release(processor);
  processor = nullptr;
  if (component) {
    component->vtbl->terminate(component);
    Release(component);
    component = nullptr;
  }
  if (factory) Release(factory);
  factory = nullptr;
  // The module's exit function runs only after every plug-in object has been released. Dropping
  // `library` then unloads the module unless it was told to stay loaded.
  if (library) {
#ifdef _WIN32
    if (auto exit = library->Function<ExitDllProc>("ExitDll")) exit();
#else
    if (auto exit = library->Function<ModuleExitProc>("ModuleExit")) exit();
#endif
    library = nullptr;
  }
}

void Vst3Host::Create() {
  for (const Vst3ClassInfo& c : classes) {
    // Takes the first class in factory order whose category is the audio effect class.
    if (c.category == kAudioEffectClass) return Create(c.cid);
  }
  throw Vst3HostError("the module offers no audio effect class");
}

void Vst3Host::Create(const Uid& cid) {
  // A host holds one component; a second Create throws.
  if (component) throw Vst3HostError("already created");
  void* obj = nullptr;
  if (factory->vtbl->createInstance(factory, reinterpret_cast<const char*>(cid.bytes),
                                    reinterpret_cast<const char*>(kIidComponent.bytes), &obj) != kResultOk ||
      !obj) {
    throw Vst3HostError("cannot create the component");
  }
  component = static_cast<IComponent*>(obj);
  if (component->vtbl->initialize(component, reinterpret_cast<FUnknown*>(&impl->application)) != kResultOk) {
    throw Vst3HostError("the component refused to initialise");
  }
  processor = Query<IAudioProcessor>(component, kIidAudioProcessor);
  if (!processor) throw Vst3HostError("the component has no audio processor");

  // The controller: its own class, or the component itself.
  controller = Query<IEditController>(component, kIidEditController);
  if (!controller) {
    TUID controllerId{};
    if (component->vtbl->getControllerClassId(component, controllerId) != kResultOk) {
      throw Vst3HostError("the component names no controller");
    }
    obj = nullptr;
    if (factory->vtbl->createInstance(factory, controllerId, reinterpret_cast<const char*>(kIidEditController.bytes),
                                      &obj) != kResultOk ||
        !obj) {
      throw Vst3HostError("cannot create the controller");
    }
    controller = static_cast<IEditController*>(obj);
    separateController = true;
    if (controller->vtbl->initialize(controller, reinterpret_cast<FUnknown*>(&impl->application)) != kResultOk) {
      throw Vst3HostError("the controller refused to initialise");
    }
  }
  controller->vtbl->setComponentHandler(controller, reinterpret_cast<IComponentHandler*>(&impl->handler));
  if (separateController) {
    componentPoint = Query<IConnectionPoint>(component, kIidConnectionPoint);
    controllerPoint = Query<IConnectionPoint>(controller, kIidConnectionPoint);
    // The two are connected only when both offer a connection point; otherwise they run without
    // messages.
    if (componentPoint && controllerPoint) {
      componentPoint->vtbl->connect(componentPoint, controllerPoint);
      controllerPoint->vtbl->connect(controllerPoint, componentPoint);
      connected = true;
    }
    // The controller starts from the processor's state.
    MemoryStream stream;
    if (component->vtbl->getState(component, stream.Stream()) == kResultOk) {
      // Rewinds because getState leaves the position at the end, and setComponentState reads from
      // where the stream stands.
      stream.pos = 0;
      controller->vtbl->setComponentState(controller, stream.Stream());
    }
  }
  // Both buses on, as hosts do for a plain effect.
  for (BusDirection dir : {kInput, kOutput}) {
    // Every audio bus in both directions is switched on.
    const int32_t n = component->vtbl->getBusCount(component, kAudio, dir);
    for (int32_t i = 0; i < n; ++i) component->vtbl->activateBus(component, kAudio, dir, i, 1);
  }
}

bool Vst3Host::SetChannels(int n) {
  // A count of 1 asks for mono; any other count asks for stereo. The same arrangement is used on
  // one input bus and one output bus.
  SpeakerArrangement a = n == 1 ? kSpeakerMono : kSpeakerStereo;
  SpeakerArrangement b = a;
  if (processor->vtbl->setBusArrangements(processor, &a, 1, &b, 1) != kResultTrue) return false;
  // Recorded only when accepted, because ProcessAny passes this count to the buses.
  channels = n;
  return true;
}

bool Vst3Host::Setup(double rate, int maxBlock, bool wide, bool offline) {
  ProcessSetup setup{};
  setup.processMode = offline ? kOffline : kRealtime;
  setup.symbolicSampleSize = wide ? kSample64 : kSample32;
  setup.maxSamplesPerBlock = maxBlock;
  setup.sampleRate = rate;
  if (processor->vtbl->setupProcessing(processor, &setup) != kResultOk) return false;
  // Rate, mode and sample width are kept only when accepted, since ProcessAny builds each block
  // from them.
  sampleRate = rate;
  processMode = setup.processMode;
  wideSetup = wide;
  return true;
}

bool Vst3Host::Activate(bool on) {
  if (component->vtbl->setActive(component, on ? 1 : 0) != kResultOk) return false;
  // Tracked so that Destroy deactivates only an active component.
  active = on;
  return true;
}

bool Vst3Host::StartProcessing(bool on) {
  // Some plug-ins answer kNotImplemented: that is no refusal.
  const tresult r = processor->vtbl->setProcessing(processor, on ? 1 : 0);
  if (r != kResultOk && r != kNotImplemented) return false;
  processing = on;
  return true;
}

uint32_t Vst3Host::LatencySamples() { return processor->vtbl->getLatencySamples(processor); }
uint32_t Vst3Host::TailSamples() { return processor->vtbl->getTailSamples(processor); }
bool Vst3Host::CanProcess64() { return processor->vtbl->canProcessSampleSize(processor, kSample64) == kResultTrue; }

int Vst3Host::NumParams() { return controller->vtbl->getParameterCount(controller); }

Vst3ParamInfo Vst3Host::ParamInfo(int index) {
  ParameterInfo info{};
  Vst3ParamInfo out;
  if (controller->vtbl->getParameterInfo(controller, index, &info) != kResultOk) {
    // An index the controller refuses raises an exception instead of returning empty info.
    throw Vst3HostError("no parameter " + std::to_string(index));
  }
  out.id = info.id;
  out.title = FromUtf16(info.title, 128);
  out.units = FromUtf16(info.units, 128);
  out.stepCount = info.stepCount;
  out.defaultNormalized = info.defaultNormalizedValue;
  out.flags = info.flags;
  return out;
}

// Makes one getParameterInfo call per index until one matches; returns -1 when no parameter has
// the id.
int Vst3Host::IndexOfId(ParamID id) {
  const int n = NumParams();
  for (int i = 0; i < n; ++i) {
    if (ParamInfo(i).id == id) return i;
  }
  return -1;
}

double Vst3Host::GetNormalized(ParamID id) { return controller->vtbl->getParamNormalized(controller, id); }

std::string Vst3Host::ValueText(ParamID id, double normalized) {
  String128 text{};
  // An empty string means the controller gave no text for that value.
  if (controller->vtbl->getParamStringByValue(controller, id, normalized, text) != kResultOk) return {};
  return FromUtf16(text, 128);
}

bool Vst3Host::TextToValue(ParamID id, const std::string& text, double& normalized) {
  String128 wide{};
  ToUtf16(text, wide, 128);
  // The text is cut to 127 UTF-16 units. The answer is true only when the controller parses it.
  return controller->vtbl->getParamValueByString(controller, id, wide, &normalized) == kResultOk;
}

double Vst3Host::ToPlain(ParamID id, double normalized) {
  return controller->vtbl->normalizedParamToPlain(controller, id, normalized);
}

// The controller takes the value at once, while the processor gets it at sample `frame` of the
// next Process call.
void Vst3Host::SetParameter(ParamID id, double normalized, int frame) {
  controller->vtbl->setParamNormalized(controller, id, normalized);
  impl->input.For(id)->points.emplace_back(frame, normalized);
}

// Sends one input bus and one output bus of `channels` channels, with the sample width chosen by
// Sample's size.
template <typename Sample>
tresult Vst3Host::ProcessAny(Sample** inputs, Sample** outputs, int frames, bool wide) {
  AudioBusBuffers in{};
  AudioBusBuffers out{};
  in.numChannels = channels;
  out.numChannels = channels;
  if constexpr (sizeof(Sample) == 8) {
    in.channelBuffers64 = inputs;
    out.channelBuffers64 = outputs;
  } else {
    in.channelBuffers32 = inputs;
    out.channelBuffers32 = outputs;
  }
  ProcessContext& ctx = impl->context;
  // The context is rebuilt from scratch each block, so no field from an earlier block carries
  // over.
  ctx = {};
  ctx.sampleRate = sampleRate;
  ctx.projectTimeSamples = position;
  // Continuous time equals project time, since the transport here never loops or jumps.
  ctx.continousTimeSamples = position;
  ctx.state = playing ? kCtxPlaying : 0;
  // Musical time is filled in only when a tempo is set, and assumes 4/4 from sample 0. At 48 kHz,
  // 120 bpm and position 144000, that is 3 s = 6 quarter notes, with the bar starting at 4 ×
  // floor(6 / 4) = 4.
  if (tempo > 0.0) {
    ctx.tempo = tempo;
    ctx.projectTimeMusic = static_cast<double>(position) / sampleRate * tempo / 60.0;
    ctx.barPositionMusic = 4.0 * static_cast<double>(static_cast<int64_t>(ctx.projectTimeMusic / 4.0));
    ctx.timeSigNumerator = 4;
    ctx.timeSigDenominator = 4;
    ctx.state |= kCtxTempoValid | kCtxProjectTimeMusicValid | kCtxBarPositionValid | kCtxTimeSigValid;
  }
  ProcessData data{};
  data.processMode = processMode;
  data.symbolicSampleSize = wide ? kSample64 : kSample32;
  data.numSamples = frames;
  data.numInputs = 1;
  data.numOutputs = 1;
  data.inputs = &in;
  data.outputs = &out;
  data.inputParameterChanges = impl->input.Interface();
  // Output is cleared before the call so it holds only this block's changes. Input is cleared
  // after the call so each queued point reaches exactly one block.
  impl->output.Clear();
  data.outputParameterChanges = impl->output.Interface();
  data.processContext = &ctx;
  const tresult r = processor->vtbl->process(processor, &data);
  impl->input.Clear();
  // The position advances by `frames` whatever process returns.
  position += frames;
  return r;
}

tresult Vst3Host::Process(float** inputs, float** outputs, int frames) {
  return ProcessAny(inputs, outputs, frames, false);
}
tresult Vst3Host::Process(double** inputs, double** outputs, int frames) {
  return ProcessAny(inputs, outputs, frames, true);
}

std::vector<uint8_t> Vst3Host::SaveState() {
  MemoryStream stream;
  // A failed getState raises an exception instead of returning partial bytes.
  if (component->vtbl->getState(component, stream.Stream()) != kResultOk) throw Vst3HostError("getState failed");
  return stream.bytes;
}

bool Vst3Host::LoadState(const std::vector<uint8_t>& bytes) {
  // As hosts whose streams hand out pieces.
  return LoadState(bytes.data(), bytes.size(), 1000);
}

namespace {
// Reads in place (IBStream over bytes it does not own).
struct ViewStream {
  const BStreamVtbl* vtbl;
  // Borrowed bytes, which must outlive the setState call.
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int32_t piece;
  static tresult OVRA_VST3_CALL Read(void* self, void* buffer, int32_t n, int32_t* got) {
    auto* s = static_cast<ViewStream*>(self);
    if (n < 0 || (!buffer && n > 0)) return kInvalidArgument;
    // Each read hands out at most `piece` bytes. With 2500 bytes and a piece of 1000, reads return
    // 1000, 1000 and then 500.
    const size_t take = std::min({static_cast<size_t>(n), static_cast<size_t>(s->piece), s->size - s->pos});
    if (take > 0) std::memcpy(buffer, s->data + s->pos, take);
    s->pos += take;
    if (got) *got = static_cast<int32_t>(take);
    return kResultOk;
  }
  // The stream is read-only: a write is refused with 0 bytes written.
  static tresult OVRA_VST3_CALL Write(void*, void*, int32_t, int32_t* put) {
    if (put) *put = 0;
    return kResultFalse;
  }
  static tresult OVRA_VST3_CALL Seek(void* self, int64_t to, int32_t mode, int64_t* result) {
    auto* s = static_cast<ViewStream*>(self);
    const int64_t base = mode == 0 ? 0 : mode == 1 ? static_cast<int64_t>(s->pos) : static_cast<int64_t>(s->size);
    // Unlike MemoryStream, seeks stay within 0..size.
    if (base + to < 0 || base + to > static_cast<int64_t>(s->size)) return kInvalidArgument;
    s->pos = static_cast<size_t>(base + to);
    if (result) *result = static_cast<int64_t>(s->pos);
    return kResultOk;
  }
  static tresult OVRA_VST3_CALL Tell(void* self, int64_t* at) {
    if (!at) return kInvalidArgument;
    *at = static_cast<int64_t>(static_cast<ViewStream*>(self)->pos);
    return kResultOk;
  }
  // Borrows MemoryStream's QueryInterface, which only compares ids and returns self. That fits
  // here because vtbl is also the first member.
  static constexpr BStreamVtbl kVtbl{&MemoryStream::QueryInterface, &NoRef, &NoRef, &Read, &Write, &Seek, &Tell};
  IBStream* Stream() { return reinterpret_cast<IBStream*>(this); }
};
}  // namespace

bool Vst3Host::LoadState(const void* data, size_t size, int32_t piece) {
  // The piece is at least 1, so any read of n > 0 moves forward.
  ViewStream stream{&ViewStream::kVtbl, static_cast<const uint8_t*>(data), size, 0, std::max(1, piece)};
  if (component->vtbl->setState(component, stream.Stream()) != kResultOk) return false;
  if (separateController) {
    // A second stream starts again at 0, because the first one ends wherever the component stopped
    // reading.
    ViewStream again{&ViewStream::kVtbl, static_cast<const uint8_t*>(data), size, 0, std::max(1, piece)};
    controller->vtbl->setComponentState(controller, again.Stream());
  }
  // Returns true once the component accepts the state; the controller's answer is not checked.
  return true;
}

// Pre-creates at least `params` queue slots with room for 16 points each. Blocks that touch no
// more parameters then reuse slots instead of allocating new ones.
void Vst3Host::ReserveChanges(int params) {
  Changes& in = impl->input;
  while (in.queues.size() < static_cast<size_t>(std::max(0, params))) in.queues.push_back(std::make_unique<Queue>());
  for (auto& q : in.queues) q->points.reserve(16);
}

void Vst3Host::QueueChange(ParamID id, double normalized, int frame) {
  Queue* q = impl->input.For(id);
  // A point is appended only while reserved capacity remains, so after ReserveChanges further
  // points in a block are dropped. A queue with no capacity at all still takes a point.
  if (q->points.size() < q->points.capacity() || q->points.capacity() == 0) q->points.emplace_back(frame, normalized);
}

// Only the first program list counts. The result is 0 without IUnitInfo or without any list.
int Vst3Host::NumPrograms() {
  auto* units = Query<IUnitInfo>(controller, kIidUnitInfo);
  if (!units) return 0;
  int n = 0;
  ProgramListInfo info{};
  if (units->vtbl->getProgramListCount(units) > 0 && units->vtbl->getProgramListInfo(units, 0, &info) == kResultOk) {
    n = info.programCount;
  }
  Release(units);
  return n;
}

std::string Vst3Host::ProgramName(int index) {
  auto* units = Query<IUnitInfo>(controller, kIidUnitInfo);
  if (!units) return {};
  std::string name;
  ProgramListInfo info{};
  String128 text{};
  // Looks in the first program list; an empty string means no name was given.
  if (units->vtbl->getProgramListInfo(units, 0, &info) == kResultOk &&
      units->vtbl->getProgramName(units, info.id, index, text) == kResultOk) {
    name = FromUtf16(text, 128);
  }
  Release(units);
  return name;
}

std::string Vst3Host::ProgramInfo(int index, const char* attribute) {
  auto* units = Query<IUnitInfo>(controller, kIidUnitInfo);
  if (!units) return {};
  std::string text;
  ProgramListInfo info{};
  String128 value{};
  if (units->vtbl->getProgramListInfo(units, 0, &info) == kResultOk &&
      units->vtbl->getProgramInfo(units, info.id, index, attribute, value) == kResultOk) {
    text = FromUtf16(value, 128);
  }
  Release(units);
  return text;
}

bool Vst3Host::SelectProgram(int index) {
  const int n = NumPrograms();
  if (index < 0 || index >= n) return false;
  const int count = NumParams();
  for (int i = 0; i < count; ++i) {
    const Vst3ParamInfo p = ParamInfo(i);
    if (p.flags & kParamIsProgramChange) {
      // Maps the index onto the program-change parameter's steps. With 8 programs and stepCount 7,
      // index 3 gives 3/7 ≈ 0.4286.
      const double x = p.stepCount > 0 ? static_cast<double>(index) / p.stepCount : 0.0;
      SetParameter(p.id, x, 0);
      return true;
    }
  }
  // False when no parameter carries the program-change flag.
  return false;
}

bool Vst3Host::HasEditor() {
  if (impl->view) return true;
  // The view is created once and cached. If the controller returns null, creation is tried again
  // on the next call.
  impl->view = controller ? controller->vtbl->createView(controller, kViewTypeEditor) : nullptr;
  return impl->view != nullptr;
}

bool Vst3Host::EditorSize(int& width, int& height) {
  if (!HasEditor()) return false;
  ViewRect rect{};
  if (impl->view->vtbl->getSize(impl->view, &rect) != kResultOk) return false;
  width = rect.right - rect.left;
  height = rect.bottom - rect.top;
  return true;
}

bool Vst3Host::OpenEditor(void* parent) {
  // A view that is already attached is not opened a second time.
  if (!HasEditor() || impl->viewAttached) return false;
  impl->offerRunLoop = offerRunLoop;
#ifdef _WIN32
  const char* type = kPlatformTypeHWND;
#else
  const char* type = kPlatformTypeX11EmbedWindowID;
#endif
  IPlugView* view = impl->view;
  if (view->vtbl->isPlatformTypeSupported(view, type) != kResultTrue) return false;
  // The frame is set before attaching, so the view can ask for the run loop or a resize while it
  // attaches.
  view->vtbl->setFrame(view, reinterpret_cast<IPlugFrame*>(&impl->frame));
  impl->viewAttached = view->vtbl->attached(view, parent, type) == kResultOk;
  return impl->viewAttached;
}

void Vst3Host::IdleEditor() {
#ifndef _WIN32
  // Copies: a handler may unregister itself.
  const auto fds = impl->fds;
  for (const auto& [handler, fd] : fds) {
    // A zero timeout never blocks; a handler runs only when its descriptor is readable.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) handler->vtbl->onFDIsSet(handler, fd);
  }
#endif
  const auto timers = impl->timers;
  // Every registered timer fires on every call, whatever interval it asked for.
  for (ITimerHandler* t : timers) t->vtbl->onTimer(t);
}

void Vst3Host::CloseEditor() {
  IPlugView* view = impl->view;
  if (!view) return;
  // removed is sent only to a view that was attached. Releasing the cached view makes the next
  // HasEditor create a new one.
  if (impl->viewAttached) view->vtbl->removed(view);
  view->vtbl->setFrame(view, nullptr);
  impl->viewAttached = false;
  impl->view = nullptr;
  Release(view);
}

bool Vst3Host::SetContentScale(float factor) {
  if (!HasEditor()) return false;
  // False when the view does not support content scaling or refuses the factor.
  auto* scale = Query<IPlugViewContentScaleSupport>(impl->view, kIidPlugViewContentScaleSupport);
  if (!scale) return false;
  const bool ok = scale->vtbl->setContentScaleFactor(scale, factor) == kResultOk;
  Release(scale);
  return ok;
}

int Vst3Host::EditorTimers() const { return static_cast<int>(impl->timers.size()); }
int Vst3Host::EditorFds() const { return static_cast<int>(impl->fds.size()); }
void Vst3Host::LastResizeRequest(int& width, int& height) const {
  // Both read 0 until the plug-in first asks its frame for a resize.
  width = impl->resizeW;
  height = impl->resizeH;
}

int32_t Vst3Host::RestartFlags() const { return impl->restartFlags; }
void Vst3Host::ClearRestartFlags() { impl->restartFlags = 0; }
int Vst3Host::EditsPerformed() const { return impl->edits; }

}  // namespace ovra
