// Image decoding and PNG encoding with the Windows Imaging Component (WIC).
#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include <cstring>

#include "gui/ImageCodec.h"
#include "gui/PlatformBackends.h"

namespace ovra {

namespace {

// Releases a COM interface at the end of a scope.
template <class T>
struct ComPtr {
  // Owns one reference, released on destruction. operator& hands out the address of p so COM
  // out-parameters fill it directly.
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// COM for the calling thread (whatever model the host chose), undone on exit
// only when this call initialised it.
struct ComScope {
  // If the thread is already in another apartment model, the call returns RPC_E_CHANGED_MODE. COM
  // is still usable then, but that call is not undone. A success result, including an existing
  // init in the same mode, is balanced by CoUninitialize.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
  bool Usable() const { return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE; }
};

bool CreateFactory(ComPtr<IWICImagingFactory>& factory) {
  return SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(&factory)));
}

class WicImageCodec final : public ImageCodec {
 public:
  bool Decode(const uint8_t* data, size_t size, Image& out) override {
    // The size is capped because InitializeFromMemory takes a DWORD length.
    if (!data || size == 0 || size > 0x7FFFFFFF) return false;
    ComScope com;
    if (!com.Usable()) return false;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    // The chain stops at the first failure. The ComPtrs, declared after com, are released before
    // the ComScope destructor runs.
    if (!CreateFactory(factory) || FAILED(factory->CreateStream(&stream)) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), DWORD(size))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)) ||
        FAILED(decoder->GetFrame(0, &frame)) ||
        // Straight (not premultiplied) 8-bit B, G, R, A: the bytes of 0xAARRGGBB.
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.p, &converted))) {
      return false;
    }
    UINT w = 0, h = 0;
    // Dimensions are capped at 16384 per side.
    if (FAILED(converted->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
    Image image;
    image.width = int(w);
    image.height = int(h);
    image.pixels.resize(size_t(w) * h);
    // The stride is w * 4 bytes. BGRA bytes laid into a little-endian uint32 read as 0xAARRGGBB,
    // so the pixels are copied straight into the vector.
    if (FAILED(converted->CopyPixels(nullptr, w * 4, UINT(image.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(image.pixels.data())))) {
      return false;
    }
    // out is assigned only after every step has succeeded.
    out = std::move(image);
    return true;
  }

  bool EncodePng(const Image& image, std::vector<uint8_t>& out) override {
    // The pixel count must match width times height before anything is written.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != size_t(image.width) * image.height) {
      return false;
    }
    ComScope com;
    if (!com.Usable()) return false;
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IStream> memory;
    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    // The HGLOBAL stream frees its memory when released, because of TRUE.
    if (!CreateFactory(factory) || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)) ||
        FAILED(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder)) ||
        FAILED(encoder->Initialize(memory.p, WICBitmapEncoderNoCache)) ||
        FAILED(encoder->CreateNewFrame(&frame, &options)) || FAILED(frame->Initialize(options.p)) ||
        FAILED(frame->SetSize(UINT(image.width), UINT(image.height)))) {
      return false;
    }
    WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
    // SetPixelFormat may swap in the nearest format the encoder supports, so anything other than
    // BGRA is rejected.
    if (FAILED(frame->SetPixelFormat(&format)) || !IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA) ||
        FAILED(frame->WritePixels(UINT(image.height), UINT(image.width) * 4, UINT(image.pixels.size() * 4),
                                  reinterpret_cast<BYTE*>(const_cast<uint32_t*>(image.pixels.data())))) ||
        FAILED(frame->Commit()) || FAILED(encoder->Commit())) {
      return false;
    }
    // Stat gives the encoded size. After the commit the stream position is at its end, so it is
    // rewound before reading.
    STATSTG stat{};
    if (FAILED(memory->Stat(&stat, STATFLAG_NONAME))) return false;
    out.resize(size_t(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    ULONG read = 0;
    if (FAILED(memory->Seek(zero, STREAM_SEEK_SET, nullptr)) ||
        FAILED(memory->Read(out.data(), ULONG(out.size()), &read)) || read != out.size()) {
      out.clear();
      return false;
    }
    return true;
  }
};

}  // namespace

// The factory for the WIC-backed codec.
std::unique_ptr<ImageCodec> MakeWin32ImageCodec() { return std::make_unique<WicImageCodec>(); }

}  // namespace ovra
