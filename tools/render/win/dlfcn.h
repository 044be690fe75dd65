#pragma once
// Windows builds of the render host: the POSIX module-loading calls the VST
// host uses, answered with LoadLibrary / GetProcAddress (module_win.cpp).
// Only this directory's Windows targets put it on the include path.

#ifdef __cplusplus
extern "C" {
#endif

#define RTLD_LAZY 0x1
#define RTLD_NOW 0x2
#define RTLD_LOCAL 0x0
#define RTLD_GLOBAL 0x100

// Loads a DLL by path (UTF-8, '/' or '\\'); null on failure (see dlerror).
void* dlopen(const char* path, int mode);
// An exported symbol of a loaded module; null when missing.
void* dlsym(void* module, const char* name);
// Releases the module; 0 on success.
int dlclose(void* module);
// Text of the last failure of the calls above on this thread, or null; reading it clears it.
char* dlerror(void);

#ifdef __cplusplus
}
#endif
