/*
 * Declares, for each build, one factory per platform service plus the native window factory. The
 * `_WIN32` test compiles only one set of makers. Each maker returns a new instance owned by the
 * caller. The window maker is given the client that will receive its frame and mouse callbacks.
 */
#pragma once
// Factories of the per-system service implementations (used only by
// PlatformServices.cpp).
#include <memory>

#include "gui/PlatformServices.h"

namespace ovra {

#ifdef _WIN32
std::unique_ptr<ImageCodec> MakeWin32ImageCodec();
std::unique_ptr<TextRasterizer> MakeWin32TextRasterizer();
std::unique_ptr<ModuleResources> MakeWin32ModuleResources();
std::unique_ptr<LinkOpener> MakeWin32LinkOpener();
std::unique_ptr<PlatformWindow> MakeWin32Window(WindowClient& client);
#else
std::unique_ptr<ImageCodec> MakeLibpngImageCodec();
std::unique_ptr<TextRasterizer> MakeFreeTypeTextRasterizer();
std::unique_ptr<ModuleResources> MakeLinuxModuleResources();
std::unique_ptr<LinkOpener> MakeXdgLinkOpener();
std::unique_ptr<PlatformWindow> MakeX11Window(WindowClient& client);
#endif

}  // namespace ovra
