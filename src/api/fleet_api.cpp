// Exported entries of the fleet: runs over many devices.
#include <cmath>
#include <limits>
#include <string>

#include "api/entry.h"
#include "fleet/fleet.h"
#include "yotsync.h"

using yot::api::Guard;
using yot::api::Release;
using yot::api::Unwrap;
using yot::api::Wrap;
using yot::fleet::Fleet;

namespace {

// Gives the C side a plain 1 or 0, and makes the lambdas that use it return int, the type of the
// failure value 0 passed to OnFleet.
int Flag(bool value) { return value ? 1 : 0; }

// Runs `operation` on the fleet behind the handle; `onFailure` for a null
// handle or anything thrown (memory exhausted).
template <typename Result, typename Operation>
Result OnFleet(YOTFleet* handle, Result onFailure, Operation&& operation) noexcept {
  // Unwrap is just a pointer conversion that keeps null as null, so it can run before the test and
  // outside the guard.
  Fleet* fleet = Unwrap(handle);
  if (fleet == nullptr) return onFailure;
  // Result is fixed by onFailure, and what the operation returns is converted to it. The operation
  // receives a reference and needs no null test of its own.
  return Guard<Result>(onFailure, [&] { return operation(*fleet); });
}

}  // namespace

extern "C" {

YOT_API YOTFleet* YOT_CALL Create_YOTFleet(void) {
  return Guard<YOTFleet*>(nullptr, [] { return Wrap<YOTFleet>(new Fleet()); });
}

// The fleet is deleted at once and no lock is taken here, so no other thread may still be inside
// an entry with this handle, YOT_Fleet_Wait included.
YOT_API void YOT_CALL Destroy_YOTFleet(YOTFleet* hFleet) { Release(hFleet); }

YOT_API int YOT_CALL YOT_Fleet_AddDevice(YOTFleet* hFleet, const char* lpszName,
                                         const char* lpszAddress, unsigned int dwPort) {
  return OnFleet(hFleet, 0, [&](Fleet& fleet) {
    // A null name reaches the fleet as an empty one; the address is handed on unchanged, null
    // included.
    return Flag(fleet.AddDevice(lpszName ? lpszName : "", lpszAddress, dwPort));
  });
}

YOT_API int YOT_CALL YOT_Fleet_AddHost(YOTFleet* hFleet, const char* lpszHost) {
  return OnFleet(hFleet, 0, [&](Fleet& fleet) { return Flag(fleet.AddHost(lpszHost)); });
}

YOT_API int YOT_CALL YOT_Fleet_AddHostsText(YOTFleet* hFleet, const char* pText, int iLength,
                                            const char* lpszSourceName) {
  // Failure is -1 here, not the 0 of the entries that return a flag, because the fleet's own int
  // is passed through and 0 may be a regular answer.
  return OnFleet(hFleet, -1, [&](Fleet& fleet) {
    // A null source name is replaced by "hosts"; text and length go on unchecked, so any test of
    // them is up to the fleet.
    return fleet.AddHostsText(pText, iLength, lpszSourceName ? lpszSourceName : "hosts");
  });
}

YOT_API int YOT_CALL YOT_Fleet_AddHostsFile(YOTFleet* hFleet, const char* lpszPath) {
  return OnFleet(hFleet, -1, [&](Fleet& fleet) { return fleet.AddHostsFile(lpszPath); });
}

YOT_API int YOT_CALL YOT_Fleet_GetDeviceCount(YOTFleet* hFleet) {
  // This count falls back to 0, so a null handle looks like a fleet without devices, unlike
  // YOT_Fleet_GetCount, which answers -1.
  return OnFleet(hFleet, 0, [](Fleet& fleet) { return fleet.DeviceCount(); });
}

YOT_API int YOT_CALL YOT_Fleet_CheckDevices(YOTFleet* hFleet) {
  return OnFleet(hFleet, 0, [](Fleet& fleet) { return Flag(fleet.CheckDevices()); });
}

YOT_API int YOT_CALL YOT_Fleet_SetCommand(YOTFleet* hFleet, int iCommand, int iCategory) {
  return OnFleet(hFleet, 0,
                 [&](Fleet& fleet) { return Flag(fleet.SetCommand(iCommand, iCategory)); });
}

YOT_API int YOT_CALL YOT_Fleet_SetFile(YOTFleet* hFleet, const char* lpszPath,
                                       const char* lpszName) {
  return OnFleet(hFleet, 0, [&](Fleet& fleet) { return Flag(fleet.SetFile(lpszPath, lpszName)); });
}

YOT_API int YOT_CALL YOT_Fleet_SetOption(YOTFleet* hFleet, int iOption, double dbValue) {
  return OnFleet(hFleet, 0, [&](Fleet& fleet) { return Flag(fleet.SetOption(iOption, dbValue)); });
}

YOT_API double YOT_CALL YOT_Fleet_GetOption(YOTFleet* hFleet, int iOption) {
  // Any ordinary number could be an option's value, so failure is a quiet NaN. It compares unequal
  // even to itself: the host must test it with isnan, not with ==.
  return OnFleet(hFleet, std::numeric_limits<double>::quiet_NaN(),
                 [&](Fleet& fleet) { return fleet.GetOption(iOption); });
}

YOT_API int YOT_CALL YOT_Fleet_SetCallback(YOTFleet* hFleet, YOTFleetCallback fnCallback,
                                           void* pContext) {
  // The context pointer is passed along with the callback; this entry neither reads nor frees it,
  // so its memory stays the host's concern.
  return OnFleet(hFleet, 0,
                 [&](Fleet& fleet) { return Flag(fleet.SetCallback(fnCallback, pContext)); });
}

YOT_API int YOT_CALL YOT_Fleet_Start(YOTFleet* hFleet) {
  return OnFleet(hFleet, 0, [](Fleet& fleet) { return Flag(fleet.Start()); });
}

YOT_API int YOT_CALL YOT_Fleet_Wait(YOTFleet* hFleet, unsigned int dwMilliseconds) {
  // A 0 can come from the fleet's Wait, from a null handle or from an exception; the result alone
  // doesn't say which.
  return OnFleet(hFleet, 0, [&](Fleet& fleet) { return Flag(fleet.Wait(dwMilliseconds)); });
}

YOT_API int YOT_CALL YOT_Fleet_Stop(YOTFleet* hFleet) {
  return OnFleet(hFleet, 0, [](Fleet& fleet) { return Flag(fleet.Stop()); });
}

YOT_API int YOT_CALL YOT_Fleet_GetState(YOTFleet* hFleet) {
  // A null handle yields state 0, while the counts and values below use -1 for failure.
  return OnFleet(hFleet, 0, [](Fleet& fleet) { return fleet.State(); });
}

YOT_API int YOT_CALL YOT_Fleet_GetCount(YOTFleet* hFleet, int iDeviceState) {
  return OnFleet(hFleet, -1, [&](Fleet& fleet) { return fleet.Count(iDeviceState); });
}

YOT_API int YOT_CALL YOT_Fleet_GetExitCode(YOTFleet* hFleet) {
  return OnFleet(hFleet, -1, [](Fleet& fleet) { return fleet.ExitCode(); });
}

YOT_API int YOT_CALL YOT_Fleet_GetDeviceValue(YOTFleet* hFleet, int iIndex, int iValue) {
  return OnFleet(hFleet, -1, [&](Fleet& fleet) { return fleet.DeviceValue(iIndex, iValue); });
}

YOT_API int YOT_CALL YOT_Fleet_GetDeviceText(YOTFleet* hFleet, int iIndex, int iText,
                                             char* lpszBuffer, int iCapacity) {
  return OnFleet(hFleet, -1, [&](Fleet& fleet) {
    // The text is held in a local optional, so the string stays alive until WriteText has finished
    // with it.
    const std::optional<std::string> text = fleet.DeviceText(iIndex, iText);
    // The test asks whether there is a text, not whether it is empty: an empty string still goes
    // to WriteText and returns its result, and just a missing one gives -1.
    return text ? yot::fleet::WriteText(*text, lpszBuffer, iCapacity) : -1;
  });
}

YOT_API int YOT_CALL YOT_Fleet_GetText(YOTFleet* hFleet, int iText, char* lpszBuffer,
                                       int iCapacity) {
  return OnFleet(hFleet, -1, [&](Fleet& fleet) {
    // Handled as in YOT_Fleet_GetDeviceText: no text for iText gives -1 and leaves the host's
    // buffer untouched.
    const std::optional<std::string> text = fleet.Text(iText);
    return text ? yot::fleet::WriteText(*text, lpszBuffer, iCapacity) : -1;
  });
}

YOT_API const char* YOT_CALL YOT_Fleet_GetLastError(YOTFleet* hFleet) {
  // The result type is spelled out because nullptr alone would deduce std::nullptr_t. The pointer
  // is returned as the fleet gives it, with no copy made here.
  return OnFleet<const char*>(hFleet, nullptr, [](Fleet& fleet) { return fleet.LastError(); });
}

}  // extern "C"
