// What the library does when it is loaded and unloaded. The entry-point
// routine only reports success; all set-up is static initialisation: first
// the process-wide event, then two socket-layer start-ups (one per start-up
// object of the connection engine). Unloading destroys them in reverse order.
#include "platform/load_objects.h"

#if defined(_WIN32)
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

namespace {

const yot::platform::ProcessEvent processEvent;
const yot::platform::SocketLayerStartup engineStartup;
const yot::platform::SocketLayerStartup engineSecondStartup;

}  // namespace
