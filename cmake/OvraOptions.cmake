# Compiler settings shared by every target. Results must be reproducible
# across machines and compilers: no fast-math, no FP contraction, SSE2
# baseline so the plug-in runs on any 64-bit x86 processor.
add_library(ovra_options INTERFACE)
target_compile_options(ovra_options INTERFACE
  -O2
  -ffp-contract=off
  -fno-fast-math
  -msse2
  -Wall -Wextra
  $<$<BOOL:${OVRA_WERROR}>:-Werror>
)
if(WIN32)
  # MinGW's <cmath> defines M_PI and its kin in strict C++ modes only on request.
  target_compile_definitions(ovra_options INTERFACE _USE_MATH_DEFINES)
endif()
if(OVRA_SANITIZE)
  target_compile_options(ovra_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ovra_options INTERFACE -fsanitize=address,undefined)
endif()
if(OVRA_TSAN)
  target_compile_options(ovra_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ovra_options INTERFACE -fsanitize=thread)
endif()

# ovra_add_subsystem(<name> [DEPS ...]): a static library from every .cpp in
# the calling directory (recursively), public include root src/.
function(ovra_add_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ovra_options ${ARG_DEPS})
endfunction()
