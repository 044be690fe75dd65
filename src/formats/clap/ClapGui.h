#pragma once
// The CLAP layer's editor: the gui extension (an editor embedded in the
// host's X11 or Win32 window, its size and scale), and on X11 the
// timer-support and posix-fd-support extensions that let the host's main
// thread run the editor's window. One per instance, owned by its
// ClapPlugin, which passes on the calls that are not the extensions' own:
// init, destroy and the main-thread callback.
//
// Threads: the gui, timer and fd calls come on the host's main thread; the
// editor may ask for a resize from its own window thread, which the main
// thread then sends (RunPending).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/PluginBase.h"
#include "formats/clap/ClapAbi.h"

namespace ovra {

class ClapGui {
 public:
  // host: the instance's host record. askMainThread: has the host call the
  // instance's on_main_thread soon, which then calls RunPending (any thread).
  ClapGui(const clap::Host* host, std::function<void()> askMainThread);
  ~ClapGui();
  ClapGui(const ClapGui&) = delete;
  ClapGui& operator=(const ClapGui&) = delete;

  // Main thread (init, once the instance exists): the instance whose editor
  // is shown, the host's thread check (null: none) and the host's gui,
  // timer and fd extensions.
  void Init(PluginBase& plugin, const clap::HostThreadCheck* hostThreadCheck);
  // Main thread (destroy, or the host's gui destroy): closes and drops the editor.
  void GuiDestroy();
  // Main thread, on_main_thread: the resize the editor asked for from its
  // own thread goes to the host.
  void RunPending() { SendGuiResize(); }

  // The extensions offered here (gui; timer-support and posix-fd-support
  // on X11), by identifier; null for others.
  static const void* Extension(const char* id);

 private:
  bool GuiCreate(const char* api, bool floating);
  bool GuiSetParent(const clap::Window* window);
  bool GuiShow();
  bool GuiSetScale(double scale);
  // The editor asks the host for a new size (any thread); the request goes
  // out on the main thread (SendGuiResize from on_main_thread otherwise).
  bool RequestGuiResize(int width, int height);
  void SendGuiResize();
  bool OnGuiThread() const;  // the host's main thread, where the gui calls come
  void StopPump();
  void PumpEditor();

  friend struct ClapGuiEntryPoints;

  const clap::Host* host = nullptr;
  std::function<void()> askMainThread;
  PluginBase* plugin = nullptr;
  const clap::HostThreadCheck* hostThreadCheck = nullptr;
  const clap::HostGui* hostGui = nullptr;
  const clap::HostTimerSupport* hostTimers = nullptr;
  const clap::HostPosixFdSupport* hostFds = nullptr;

  std::unique_ptr<EditorView> editor;
  bool editorOpen = false;
  // Driven by the host's timer (and file-descriptor watch) on its main
  // thread, instead of the editor window's own thread.
  bool editorPumped = false;
  clap::Id editorTimer = clap::kInvalidId;
  int editorFd = -1;
  unsigned long parentX11 = 0;
  void* parentPtr = nullptr;
  double hostScale = 0.0;                    // the host's set_scale, 0: none yet
  std::atomic<std::thread::id> guiThread{};  // the thread of gui create
  std::atomic<uint64_t> pendingGuiSize{0};   // width << 32 | height, 0: none
};

}  // namespace ovra
