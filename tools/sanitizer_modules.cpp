// SPDX-License-Identifier: MIT
// Only in AddressSanitizer builds: keep every shared object loaded. The GL
// driver is unloaded by eglTerminate, and the allocations it keeps for the
// life of the process would then be reported as leaks in a module that can
// no longer be named, nor suppressed by name.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int dlclose(void *)
{
    return 0;
}
#endif
