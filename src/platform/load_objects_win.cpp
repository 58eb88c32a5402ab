// Windows: the Windows Sockets start-up.
#include <winsock2.h>
// windows.h after winsock2.h: on its own it would bring the old winsock.h
#include <windows.h>

#include "platform/load_objects.h"

namespace yot::platform {

SocketLayerStartup::SocketLayerStartup() noexcept {
  WSADATA data;
  started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLayerStartup::~SocketLayerStartup() {
  if (started_) WSACleanup();
}

}  // namespace yot::platform
