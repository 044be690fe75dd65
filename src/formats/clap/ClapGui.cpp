#include "formats/clap/ClapGui.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "formats/clap/ClapPlugin.h"

namespace ovra {

// ---- Extension thunks ----------------------------------------------------------------------

struct ClapGuiEntryPoints {
  // ---- gui (main thread) ----
  static bool OVRA_CLAP_CALL GuiIsApiSupported(const clap::Plugin* p, const char* api, bool floating) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || !api || floating || !self->plugin->HasEditor()) return false;
#ifdef _WIN32
    return std::strcmp(api, clap::kWindowApiWin32) == 0;
#else
    return std::strcmp(api, clap::kWindowApiX11) == 0;
#endif
  }
  static bool OVRA_CLAP_CALL GuiPreferredApi(const clap::Plugin* p, const char** api, bool* floating) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || !self->plugin->HasEditor()) return false;
#ifdef _WIN32
    if (api) *api = clap::kWindowApiWin32;
#else
    if (api) *api = clap::kWindowApiX11;
#endif
    if (floating) *floating = false;
    return true;
  }
  static bool OVRA_CLAP_CALL GuiCreate(const clap::Plugin* p, const char* api, bool floating) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || !GuiIsApiSupported(p, api, floating)) return false;
    try {
      return self->GuiCreate(api, floating);
    } catch (...) {
      return false;
    }
  }
  static void OVRA_CLAP_CALL GuiDestroy(const clap::Plugin* p) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self) return;
    try {
      self->GuiDestroy();
    } catch (...) {
    }
  }
  // X11 and Win32 windows are sized in physical pixels: the host's absolute
  // scale factor sets the editor's scale (snapped to the offered ones)
  // unless the user chose one. May come before create: kept for it.
  static bool OVRA_CLAP_CALL GuiSetScale(const clap::Plugin* p, double scale) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    try {
      return self && self->GuiSetScale(scale);
    } catch (...) {
      return false;
    }
  }
  static bool OVRA_CLAP_CALL GuiGetSize(const clap::Plugin* p, uint32_t* width, uint32_t* height) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || !self->editor || !width || !height) return false;
    *width = static_cast<uint32_t>(self->editor->Width());
    *height = static_cast<uint32_t>(self->editor->Height());
    return true;
  }
  // The editor's size follows its scale (the menu on its background, or the
  // host's set_scale), and the editor asks the host to follow it: the host
  // cannot drag it to other sizes. Only the current size is a usable one.
  static bool OVRA_CLAP_CALL GuiCanResize(const clap::Plugin*) { return false; }
  static bool OVRA_CLAP_CALL GuiResizeHints(const clap::Plugin*, clap::GuiResizeHints*) { return false; }
  static bool OVRA_CLAP_CALL GuiAdjustSize(const clap::Plugin* p, uint32_t* width, uint32_t* height) {
    return GuiGetSize(p, width, height);
  }
  static bool OVRA_CLAP_CALL GuiSetSize(const clap::Plugin* p, uint32_t width, uint32_t height) {
    uint32_t w = 0;
    uint32_t h = 0;
    return GuiGetSize(p, &w, &h) && w == width && h == height;
  }
  static bool OVRA_CLAP_CALL GuiSetParent(const clap::Plugin* p, const clap::Window* window) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    try {
      return self && self->GuiSetParent(window);
    } catch (...) {
      return false;
    }
  }
  static bool OVRA_CLAP_CALL GuiSetTransient(const clap::Plugin*, const clap::Window*) { return false; }
  static void OVRA_CLAP_CALL GuiSuggestTitle(const clap::Plugin*, const char*) {}
  static bool OVRA_CLAP_CALL GuiShow(const clap::Plugin* p) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    try {
      return self && self->GuiShow();
    } catch (...) {
      return false;
    }
  }
  // The embedded window goes out of sight with the host's parent window.
  static bool OVRA_CLAP_CALL GuiHide(const clap::Plugin* p) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    return self && self->editor;
  }

  // ---- timer-support, posix-fd-support (main thread): the pumped editor ----
  static void OVRA_CLAP_CALL OnTimer(const clap::Plugin* p, clap::Id id) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || id != self->editorTimer) return;
    try {
      self->PumpEditor();
    } catch (...) {
    }
  }
  static void OVRA_CLAP_CALL OnFd(const clap::Plugin* p, int fd, uint32_t) {
    ClapGui* self = ClapPlugin::GuiOf(p);
    if (!self || fd < 0 || fd != self->editorFd) return;
    try {
      self->PumpEditor();
    } catch (...) {
    }
  }

  static constexpr clap::PluginTimerSupport kTimerSupport{&OnTimer};
  static constexpr clap::PluginPosixFdSupport kPosixFdSupport{&OnFd};
  static constexpr clap::PluginGui kGui{&GuiIsApiSupported, &GuiPreferredApi, &GuiCreate,    &GuiDestroy,
                                        &GuiSetScale,       &GuiGetSize,      &GuiCanResize, &GuiResizeHints,
                                        &GuiAdjustSize,     &GuiSetSize,      &GuiSetParent, &GuiSetTransient,
                                        &GuiSuggestTitle,   &GuiShow,         &GuiHide};
};

// ---- Editor ------------------------------------------------------------------------------------

ClapGui::ClapGui(const clap::Host* hostRecord, std::function<void()> askMain)
    : host(hostRecord), askMainThread(std::move(askMain)) {}

ClapGui::~ClapGui() { editor.reset(); }

void ClapGui::Init(PluginBase& instance, const clap::HostThreadCheck* threadCheck) {
  plugin = &instance;
  hostThreadCheck = threadCheck;
  auto lookup = [this](const char* id) { return host->getExtension(host, id); };
  hostGui = static_cast<const clap::HostGui*>(lookup(clap::kExtGui));
  hostTimers = static_cast<const clap::HostTimerSupport*>(lookup(clap::kExtTimerSupport));
#ifndef _WIN32
  hostFds = static_cast<const clap::HostPosixFdSupport*>(lookup(clap::kExtPosixFdSupport));
#endif
  // A host may offer an extension record with holes: treat it as not offered.
  if (hostTimers && (!hostTimers->registerTimer || !hostTimers->unregisterTimer)) hostTimers = nullptr;
  if (hostFds && (!hostFds->registerFd || !hostFds->unregisterFd)) hostFds = nullptr;
}

bool ClapGui::GuiCreate(const char*, bool) {
  if (editor) return false;  // one editor per instance
  guiThread.store(std::this_thread::get_id());
  editor = plugin->CreateEditorView();
  editorOpen = false;
  parentX11 = 0;
  parentPtr = nullptr;
  if (!editor) return false;
  if (hostScale > 0.0) editor->SetHostScale(hostScale);
  // The editor changed its scale: the host's window follows.
  editor->SetHostResize([this](int w, int h) { return RequestGuiResize(w, h); });
  return true;
}

void ClapGui::GuiDestroy() {
  if (!editor) return;
  StopPump();
  if (editorOpen) editor->Close();
  editorOpen = false;
  editor->SetHostResize(nullptr);
  editor.reset();
  pendingGuiSize.store(0);
}

bool ClapGui::GuiSetScale(double scale) {
  if (!std::isfinite(scale) || scale <= 0.0) return false;
  hostScale = scale;
  // Before create the scale waits for the editor, which takes it unless the
  // user chose one: the answer is only known then.
  return editor ? editor->SetHostScale(scale) : true;
}

bool ClapGui::OnGuiThread() const {
  if (hostThreadCheck) return hostThreadCheck->isMainThread(host);
  return guiThread.load() == std::this_thread::get_id();
}

bool ClapGui::RequestGuiResize(int width, int height) {
  if (!hostGui || !hostGui->requestResize || width <= 0 || height <= 0) return false;
  // Pumped by the host's timer: already on its main thread.
  if (OnGuiThread()) return hostGui->requestResize(host, uint32_t(width), uint32_t(height));
  // From the editor window's own thread: the main thread asks, soon.
  pendingGuiSize.store(uint64_t(uint32_t(width)) << 32 | uint32_t(height));
  askMainThread();
  return true;
}

void ClapGui::SendGuiResize() {
  const uint64_t size = pendingGuiSize.exchange(0);
  if (size == 0 || !editor || !hostGui || !hostGui->requestResize) return;
  // The editor took the size as granted when it asked from its own thread.
  if (!hostGui->requestResize(host, uint32_t(size >> 32), uint32_t(size & 0xFFFFFFFFu))) editor->HostRefusedResize();
}

bool ClapGui::GuiSetParent(const clap::Window* window) {
  if (!editor || !window || !window->api) return false;
#ifdef _WIN32
  if (std::strcmp(window->api, clap::kWindowApiWin32) != 0 || !window->win32) return false;
  parentPtr = window->win32;
  void* parent = parentPtr;
#else
  if (std::strcmp(window->api, clap::kWindowApiX11) != 0 || window->x11 == 0) return false;
  parentX11 = window->x11;
  void* parent = reinterpret_cast<void*>(static_cast<uintptr_t>(parentX11));
#endif
  // Some hosts give a parent twice: reopen in the new one.
  if (editorOpen) {
    StopPump();
    editor->Close();
    editorOpen = false;
  }
#ifndef _WIN32
  // X11: the host's main thread runs the window when the host offers a timer
  // (and, for prompt input, a watch on the display connection).
  if (hostTimers && editor->OpenPumped(parent)) {
    editorOpen = true;
    clap::Id timer = clap::kInvalidId;
    if (!hostTimers->registerTimer(host, 40, &timer)) {
      // No timer after all: the editor's own thread.
      editor->Close();
      editorOpen = editor->Open(parent);
      return editorOpen;
    }
    editorTimer = timer;
    editorPumped = true;
    const int fd = editor->PumpFd();
    if (hostFds && fd >= 0 && hostFds->registerFd(host, fd, clap::kPosixFdRead)) editorFd = fd;
    editor->Pump();
    return true;
  }
#endif
  editorOpen = editor->Open(parent);
  return editorOpen;
}

void ClapGui::StopPump() {
  if (editorFd >= 0 && hostFds) hostFds->unregisterFd(host, editorFd);
  if (editorTimer != clap::kInvalidId && hostTimers) hostTimers->unregisterTimer(host, editorTimer);
  editorFd = -1;
  editorTimer = clap::kInvalidId;
  editorPumped = false;
}

void ClapGui::PumpEditor() {
  if (editor && editorOpen && editorPumped) editor->Pump();
}

bool ClapGui::GuiShow() {
  if (!editor) return false;
  // Embedded: the window is shown with its parent. A show after a hide that
  // closed nothing needs no work.
  return editorOpen;
}

const void* ClapGui::Extension(const char* id) {
  using E = ClapGuiEntryPoints;
  if (std::strcmp(id, clap::kExtGui) == 0) return &E::kGui;
#ifndef _WIN32
  if (std::strcmp(id, clap::kExtTimerSupport) == 0) return &E::kTimerSupport;
  if (std::strcmp(id, clap::kExtPosixFdSupport) == 0) return &E::kPosixFdSupport;
#endif
  return nullptr;
}

}  // namespace ovra
