// windows_editor_probe: a minimal Windows host that opens Ovra's editor in a
// window of its own, many times in a row, for a test driver outside the
// process (scripts/windows.sh) that clicks with the X server's synthetic input
// (xdotool) while the program runs under wine.
//
//   windows_editor_probe.exe --plugin Ovra.dll --rounds N --shots DIR
//   windows_editor_probe.exe --plugin Ovra.vst3 ...   (the VST3 bundle or its module)
//
// Each round: open the editor at a fixed screen position, print
// "click <round> <x> <y>" (screen pixels of the selected source's Mute
// switch), wait until that parameter changes through the editor, take a
// screenshot of the window (DIR/editor-<round>.bmp), close the editor and
// print "closed <round>". Exit code 0 when every round saw its change and a
// drawn editor; 1 otherwise (2 for usage errors).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Vst3Host.h"
#include "VstHost.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWindowX = 40, kWindowY = 30;        // screen position of the editor's top-left pixel
constexpr int kMuteParam = 15;                     // "Source * Mute", shown for the selected source
constexpr int kMuteX = 252 + 8, kMuteY = 463 + 6;  // inside its switch, window pixels

LRESULT CALLBACK HostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

// The editor of either format, as the probe drives it.
class EditorHost {
 public:
  virtual ~EditorHost() = default;
  virtual bool Size(int& w, int& h) = 0;
  virtual bool Open(HWND parent) = 0;
  virtual void Idle() = 0;
  virtual void Close() = 0;
  virtual double Get(int param) = 0;
};

class Vst2EditorHost : public EditorHost {
 public:
  explicit Vst2EditorHost(const std::string& path) : host(path) {
    host.Open();
    host.SetSampleRate(44100.0);
    host.SetBlockSize(512);
    host.Resume();
  }
  ~Vst2EditorHost() override { host.Suspend(); }
  bool Size(int& w, int& h) override {
    ovra::vst::Rect* rect = nullptr;
    if (!host.Dispatch(ovra::vst::effEditGetRect, 0, 0, &rect) || !rect) return false;
    w = rect->right - rect->left;
    h = rect->bottom - rect->top;
    return true;
  }
  bool Open(HWND parent) override { return host.Dispatch(ovra::vst::effEditOpen, 0, 0, parent) != 0; }
  void Idle() override { host.Dispatch(ovra::vst::effEditIdle); }
  void Close() override { host.Dispatch(ovra::vst::effEditClose); }
  double Get(int param) override { return host.GetParameter(param); }

 private:
  ovra::VstHost host;
};

// VST3: the view attached as an HWND; edits reach the host through the
// controller's component handler, so the controller's value shows the click.
class Vst3EditorHost : public EditorHost {
 public:
  explicit Vst3EditorHost(const std::string& bundle) : host(bundle) {
    host.Create();
    host.Setup(44100.0, 512, false);
    host.Activate(true);
  }
  ~Vst3EditorHost() override { host.Activate(false); }
  bool Size(int& w, int& h) override { return host.HasEditor() && host.EditorSize(w, h); }
  bool Open(HWND parent) override { return host.OpenEditor(parent); }
  void Idle() override { host.IdleEditor(); }
  void Close() override { host.CloseEditor(); }
  double Get(int param) override { return host.GetNormalized(ovra::vst3::ParamID(param)); }

 private:
  ovra::Vst3Host host;
};

// Serves messages and idles the editor as a host does, for `ms` milliseconds.
void Pump(EditorHost& host, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    host.Idle();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  } while (Clock::now() < end);
}

// Copies the window's screen area and writes it as a 32-bit BMP; returns the
// number of distinct colours seen (a drawn editor has many).
int Screenshot(HWND window, int w, int h, const std::string& path) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY);
  GdiFlush();
  const auto* pixels = static_cast<const uint32_t*>(bits);
  std::vector<uint32_t> seen;
  for (int i = 0; i < w * h && seen.size() < 64; i += 97) {
    const uint32_t p = pixels[i] & 0xFFFFFF;
    bool known = false;
    for (uint32_t s : seen) known = known || s == p;
    if (!known) seen.push_back(p);
  }
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
    fh.bfSize = fh.bfOffBits + DWORD(w * h * 4);
    std::fwrite(&fh, sizeof fh, 1, f);
    std::fwrite(&bi.bmiHeader, sizeof bi.bmiHeader, 1, f);
    std::fwrite(pixels, 4, size_t(w) * size_t(h), f);
    std::fclose(f);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return int(seen.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string plugin, shots = ".";
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--plugin")
      plugin = argv[i + 1];
    else if (a == "--rounds")
      rounds = std::atoi(argv[i + 1]);
    else if (a == "--shots")
      shots = argv[i + 1];
  }
  if (plugin.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: windows_editor_probe --plugin Ovra.dll|Ovra.vst3 [--rounds N] [--shots DIR]\n");
    return 2;
  }
  try {
    const bool vst3 = plugin.size() > 5 && plugin.compare(plugin.size() - 5, 5, ".vst3") == 0;
    std::unique_ptr<EditorHost> editor;
    if (vst3) {
      editor = std::make_unique<Vst3EditorHost>(plugin);
    } else {
      editor = std::make_unique<Vst2EditorHost>(plugin);
    }
    EditorHost& host = *editor;
    int w = 0, h = 0;
    if (!host.Size(w, h)) {
      std::fprintf(stderr, "the plug-in reports no editor\n");
      return 1;
    }

    WNDCLASSW wc{};
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"OvraEditorProbe";
    RegisterClassW(&wc);

    int failures = 0;
    for (int round = 1; round <= rounds; ++round) {
      // A frameless window, so the editor's pixels sit at a known screen position.
      HWND window = CreateWindowExW(0, L"OvraEditorProbe", L"Ovra editor probe", WS_POPUP | WS_VISIBLE, kWindowX,
                                    kWindowY, w, h, nullptr, nullptr, wc.hInstance, nullptr);
      if (!window || !host.Open(window)) {
        std::fprintf(stderr, "round %d: the editor did not open\n", round);
        return 1;
      }
      Pump(host, 400);  // first frames drawn
      const double before = host.Get(kMuteParam);
      POINT click{kMuteX, kMuteY};
      ClientToScreen(window, &click);
      std::printf("click %d %ld %ld\n", round, click.x, click.y);
      std::fflush(stdout);

      bool changed = false;
      for (auto end = Clock::now() + std::chrono::seconds(15); !changed && Clock::now() < end;) {
        Pump(host, 20);
        changed = host.Get(kMuteParam) != before;
      }
      Pump(host, 200);  // the switch redrawn in its new state
      char name[64];
      std::snprintf(name, sizeof name, "/editor-%02d.bmp", round);
      const int colours = Screenshot(window, w, h, shots + name);
      host.Close();
      DestroyWindow(window);
      Pump(host, 50);
      std::printf("closed %d changed=%d mute=%g colours=%d\n", round, changed ? 1 : 0, host.Get(kMuteParam), colours);
      std::fflush(stdout);
      if (!changed || colours < 8) ++failures;
    }
    editor.reset();
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
