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

# Stricter warnings on our own sources, GCC only (the compiler of the
# release, Windows and CI builds): a local name hiding another local (a
# constructor's parameter named after the member it sets stays allowed), polymorphic
# classes without a virtual destructor, virtual functions hidden by an
# overload, case fallthrough without [[fallthrough]], functions with external
# linkage and no prior declaration, casts that drop const, missing override,
# and suspicious logical expressions or repeated conditions. They go where
# -Wall -Wextra go, so OVRA_WERROR makes them errors too. Third-party headers
# come in as system headers and stay quiet; generated sources opt out with
# ovra_generated_source.
set(OVRA_STRICT_WARNING_FLAGS
  -Wshadow=local
  -Wnon-virtual-dtor
  -Woverloaded-virtual
  -Wimplicit-fallthrough
  -Wmissing-declarations
  -Wcast-qual
  -Wsuggest-override
  -Wlogical-op
  -Wduplicated-cond
)
if(OVRA_STRICT_WARNINGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(ovra_options INTERFACE "$<$<COMPILE_LANGUAGE:CXX>:${OVRA_STRICT_WARNING_FLAGS}>")
endif()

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

# ovra_generated_source(<file>...): exempts generated sources of the calling
# directory from the strict warnings (-Wall -Wextra still apply).
function(ovra_generated_source)
  if(OVRA_STRICT_WARNINGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(TRANSFORM OVRA_STRICT_WARNING_FLAGS REPLACE "^-W" "-Wno-" OUTPUT_VARIABLE quiet)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${quiet})
  endif()
endfunction()
