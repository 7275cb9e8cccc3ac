// SPDX-License-Identifier: MIT
// Under AddressSanitizer every test binary keeps its shared objects loaded:
// eglTerminate unloads the GL driver, and leak reports at exit can then not
// name the driver's own allocations, which the suppressions refer to by library.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int dlclose(void *)
{
    return 0;
}
#endif
