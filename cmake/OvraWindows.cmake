# Windows (MinGW-w64 cross build) specifics, included by the top CMakeLists
# after the libraries are defined:
#  - Ovra.dll: exports exactly VSTPluginMain and main through a module
#    definition file (the ELF version script does not apply to PE), carries the
#    editor images as PNG resources 101-103 and their twice-size versions
#    201-203, and is linked statically against
#    the compiler runtime (toolchain file), so it needs only system DLLs.
#  - Ovra.clap: the CLAP module, a DLL exporting only clap_entry, with the
#    same resources.
#  - the render host ovra-render.exe, from the same sources as on Linux plus
#    the WAV file access in tools/render/*_win.cpp (libsndfile is not built
#    for MinGW-w64), over the host kit (tools/hosts, with Module_win.cpp).
enable_language(RC)

# Linked into every Windows test program (and the render host): a crash ends
# the process with a known exit code instead of a debugger or dialog.
add_library(ovra_crash_exit OBJECT ${PROJECT_SOURCE_DIR}/tests/windows/CrashExit_win.cpp)
target_include_directories(ovra_crash_exit PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(ovra_crash_exit PRIVATE ovra_options)

# The editor kit's Windows services: WIC images, GDI text and drawing, the
# shell for links, COM for both.
target_link_libraries(ovra_gui PRIVATE windowscodecs ole32 shell32 user32 gdi32)

set(ovra_def ${CMAKE_BINARY_DIR}/windows/Ovra.def)
file(WRITE ${ovra_def} "LIBRARY Ovra.dll\nEXPORTS\n  VSTPluginMain\n  main\n")
set(ovra_rc ${CMAKE_BINARY_DIR}/windows/OvraResources.rc)
file(WRITE ${ovra_rc}
  "// Editor images as PNG resources, found through the module handle.\n"
  "101 PNG \"${PROJECT_SOURCE_DIR}/resources/img/Ovra.png\"\n"
  "102 PNG \"${PROJECT_SOURCE_DIR}/resources/img/Ovra_buttons_mute.png\"\n"
  "103 PNG \"${PROJECT_SOURCE_DIR}/resources/img/circle_transparent.png\"\n"
  "201 PNG \"${PROJECT_SOURCE_DIR}/resources/img/Ovra@2x.png\"\n"
  "202 PNG \"${PROJECT_SOURCE_DIR}/resources/img/Ovra_buttons_mute@2x.png\"\n"
  "203 PNG \"${PROJECT_SOURCE_DIR}/resources/img/circle_transparent@2x.png\"\n")
set(ovra_rc_images Ovra Ovra_buttons_mute circle_transparent Ovra@2x Ovra_buttons_mute@2x circle_transparent@2x)
list(TRANSFORM ovra_rc_images PREPEND ${PROJECT_SOURCE_DIR}/resources/img/)
list(TRANSFORM ovra_rc_images APPEND .png)
set_source_files_properties(${ovra_rc} PROPERTIES OBJECT_DEPENDS "${ovra_rc_images}")
target_sources(Ovra PRIVATE ${ovra_def} ${ovra_rc})

# The ELF-only link options of the module (version script, -z defs) give
# way to the definition file; PE links fail on undefined symbols anyway.
get_target_property(ovra_link_options Ovra LINK_OPTIONS)
if(ovra_link_options)
  list(FILTER ovra_link_options EXCLUDE REGEX "version-script|-z,defs")
  set_target_properties(Ovra PROPERTIES LINK_OPTIONS "${ovra_link_options}")
endif()
set_target_properties(Ovra PROPERTIES LINK_DEPENDS ${ovra_def})

# Ovra.clap: the same DLL form, exporting clap_entry only (a data export), with
# the same editor images.
set(ovra_clap_def ${CMAKE_BINARY_DIR}/windows/OvraClap.def)
file(WRITE ${ovra_clap_def} "LIBRARY Ovra.clap\nEXPORTS\n  clap_entry DATA\n")
target_sources(OvraClap PRIVATE ${ovra_clap_def} ${ovra_rc})
set_target_properties(OvraClap PROPERTIES LINK_DEPENDS ${ovra_clap_def})

# Ovra.vst3: the bundle's module Contents/x86_64-win/Ovra.vst3, a DLL exporting
# GetPluginFactory, InitDll and ExitDll, with the same editor images.
set(ovra_vst3_def ${CMAKE_BINARY_DIR}/windows/OvraVst3.def)
file(WRITE ${ovra_vst3_def} "LIBRARY Ovra.vst3\nEXPORTS\n  GetPluginFactory\n  InitDll\n  ExitDll\n")
target_sources(OvraVst3 PRIVATE ${ovra_vst3_def} ${ovra_rc})
set_target_properties(OvraVst3 PROPERTIES LINK_DEPENDS ${ovra_vst3_def})

set(ovra_render_dir ${PROJECT_SOURCE_DIR}/tools/render)

# The render tool: every source of its directory but the other systems' files,
# over the host kit (tools/hosts, which loads VST 2.4, CLAP and VST3 here).
file(GLOB render_sources CONFIGURE_DEPENDS ${ovra_render_dir}/*.cpp)
list(FILTER render_sources EXCLUDE REGEX "_(x11|linux)\\.cpp$")
add_executable(ovra-render ${render_sources})
target_link_libraries(ovra-render PRIVATE ovra_hosts ovra_editor ovra_plugin ovra_gui
                                          ovra_crash_exit)
# win/: the WAV file access that stands in for libsndfile (sndfile_win.cpp).
target_include_directories(ovra-render PRIVATE ${ovra_render_dir} ${ovra_render_dir}/win)
add_dependencies(ovra-render Ovra OvraClap OvraVst3)
