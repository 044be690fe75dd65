#pragma once
// Our own format extension through which a host hands head poses directly
// to the plug-in (the render tool's pose tracks), for every format:
//  - CLAP: plugin->get_extension(plugin, kHeadPoseExtensionId) returns a
//    ClapHeadPose;
//  - LV2: extension_data(kHeadPoseExtensionId) returns an Lv2HeadPose,
//    called with the instance handle;
//  - VST 2.4: dispatcher opcode effVendorSpecific with index
//    kHeadPoseVendorIndex and ptr pointing at three floats; returns 1.
// Angles in degrees: yaw (> 0 turned left), pitch (> 0 up), roll (> 0
// towards the right shoulder). Called between process calls, never
// concurrently with another such call; takes effect from the next block.
#include <cstdint>

namespace ovra {

inline constexpr const char* kHeadPoseExtensionId = "com.ovra-audio-works.head-pose/1";
// 'OvHP'
inline constexpr int32_t kHeadPoseVendorIndex = 0x4f764850;

struct ClapHeadPose {
  bool (*setPose)(const void* clapPlugin, float yaw, float pitch, float roll);
};

struct Lv2HeadPose {
  bool (*setPose)(void* lv2Handle, float yaw, float pitch, float roll);
};

}  // namespace ovra
