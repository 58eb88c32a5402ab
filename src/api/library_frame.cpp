// What the library does when it is loaded and unloaded. The entry-point
// routine only reports success; all set-up is static initialisation: the
// socket-layer start-up, undone when the library is unloaded.
#include "platform/load_objects.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

namespace {

const yot::platform::SocketLayerStartup socketLayer;

}  // namespace
