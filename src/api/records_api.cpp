// Exported entries of the record builder and the data pack. A handle is the
// objects' common base pointer, so the one release function deletes either
// kind through its virtual destructor.
#include "api/entry.h"
#include "records/data_pack.h"
#include "records/record_builder.h"
#include "yotsync.h"

using yot::api::Guard;
using yot::api::NoThrow;
using yot::api::Release;
using yot::api::Unwrap;
using yot::api::Wrap;

extern "C" {

// Wrap converts the builder to its HandleObject base before it becomes a handle. Unwrap and
// Release rely on that address, so a handle must not be made by casting the builder directly.
YOT_API VAKData* YOT_CALL Create_VAKData(int code) {
  return Guard<VAKData*>(nullptr, [code] { return Wrap<VAKData>(new yot::RecordBuilder(code)); });
}

YOT_API void YOT_CALL Destroy_VAKData(VAKData* hData) { Release(hData); }

YOT_API int YOT_CALL VAKData_ResetType(VAKData* hData, int code) {
  if (hData == nullptr) return 0;
  // Turns the bool into the C side's 1 or 0; a null handle or a throw also reads as 0.
  return Guard(0, [&] { return Unwrap(hData)->ResetType(code) ? 1 : 0; });
}

// SetItemResult has to stay declared noexcept, or the static_assert in NoThrow stops the build. An
// exception inside it would end in std::terminate and not come back as 0.
YOT_API int YOT_CALL VAKData_SetItem(VAKData* hData, int index, const char* lpszText) {
  if (hData == nullptr) return 0;
  // No guard, so the field's setter ends this call.
  return NoThrow<&yot::RecordBuilder::SetItemResult>(Unwrap(hData), index, lpszText);
}

YOT_API int YOT_CALL VAKData_SetDiscountToPLU(VAKData* hData, unsigned int dwLowerBound,
                                              const char* lpszLowerBound, unsigned int dwUpperBound,
                                              const char* lpszUpperBound) {
  if (hData == nullptr) return 0;
  // The bounds go in pairs, number then text, lower before upper, in the same order as the
  // operation takes them.
  return Guard(0, [&] {
    return Unwrap(hData)->SetDiscountToPLU(dwLowerBound, lpszLowerBound, dwUpperBound,
                                           lpszUpperBound)
               ? 1
               : 0;
  });
}

YOT_API int YOT_CALL VAKData_SetActivityRuleToPLU(VAKData* hData, int dwRuleIndex,
                                                  int dwConditionType, int dwRuleOption,
                                                  const char* lpszUpperBound,
                                                  const char* lpszLowerBound,
                                                  const char* lpszRuleValue) {
  if (hData == nullptr) return 0;
  // Here the upper text comes before the lower one, the reverse of VAKData_SetDiscountToPLU. Both
  // are const char*, so the compiler would not notice a swap.
  return Guard(0, [&] {
    return Unwrap(hData)->SetActivityRuleToPLU(dwRuleIndex, dwConditionType, dwRuleOption,
                                               lpszUpperBound, lpszLowerBound, lpszRuleValue)
               ? 1
               : 0;
  });
}

YOT_API const char* YOT_CALL VAKData_Format(VAKData* hData) {
  if (hData == nullptr) return nullptr;
  // Formatting may throw, so it runs under the guard and failure is null; VAKData_GetLastError
  // below can go without one.
  return Guard<const char*>(nullptr, [&] { return Unwrap(hData)->Format(); });
}

YOT_API const char* YOT_CALL VAKData_GetLastError(VAKData* hData) {
  if (hData == nullptr) return nullptr;
  return NoThrow<&yot::RecordBuilder::GetLastError>(Unwrap(hData));
}

YOT_API VAKDataPack* YOT_CALL Create_VAKDataPack(int code) {
  return Guard<VAKDataPack*>(nullptr,
                             [code] { return Wrap<VAKDataPack>(new yot::DataPack(code)); });
}

#if !defined(_WIN32)
// On Windows the module-definition file exports Destroy_VAKData under this
// name as well; elsewhere the name is a second entry into the same release.
YOT_API void YOT_CALL Destroy_VAKDataPack(VAKDataPack* hPack) { Release(hPack); }
#endif

YOT_API int YOT_CALL VAKDataPack_Push(VAKDataPack* hPack, VAKData* hData) {
  // Both handles are dereferenced in the next statement, so either being null has to end the call
  // here.
  if (hPack == nullptr || hData == nullptr) return 0;
  // The record is passed by reference and this entry releases neither object: the host still has
  // to destroy both handles.
  return Guard(0, [&] { return Unwrap(hPack)->Push(*Unwrap(hData)) ? 1 : 0; });
}

YOT_API void YOT_CALL VAKDataPack_Clear(VAKDataPack* hPack) {
  if (hPack == nullptr) return;
  // The entry has no result, so it relies on Clear being noexcept, which NoThrow checks at compile
  // time.
  NoThrow<&yot::DataPack::Clear>(Unwrap(hPack));
}

YOT_API int YOT_CALL VAKDataPack_SaveFile(VAKDataPack* hPack, const char* lpszFileName) {
  if (hPack == nullptr) return 0;
  // A 0 covers a null handle, a throw and a save that reports failure. The file name is passed on
  // untested.
  return Guard(0, [&] { return Unwrap(hPack)->SaveFile(lpszFileName) ? 1 : 0; });
}

YOT_API const char* YOT_CALL VAKDataPack_GetLastError(VAKDataPack* hPack) {
  if (hPack == nullptr) return nullptr;
  return NoThrow<&yot::DataPack::GetLastError>(Unwrap(hPack));
}

}  // extern "C"
