// Exported entries of the record builder and the data pack. A handle is the
// objects' common base pointer, so the one release function deletes either
// kind through its virtual destructor.
#include "api/entry.h"
#include "records/record_builder.h"
#include "records/data_pack.h"
#include "yotsync.h"

namespace {

yot::VAKData* Builder(VAKData* handle) {
  return static_cast<yot::VAKData*>(reinterpret_cast<yot::HandleObject*>(handle));
}

yot::VAKDataPack* Pack(VAKDataPack* handle) {
  return static_cast<yot::VAKDataPack*>(reinterpret_cast<yot::HandleObject*>(handle));
}

void Release(void* handle) noexcept { delete static_cast<yot::HandleObject*>(handle); }

}  // namespace

extern "C" {

YOT_API VAKData* YOT_CALL Create_VAKData(int code) {
  return yot::api::Guard<VAKData*>(nullptr, [code] {
    return reinterpret_cast<VAKData*>(static_cast<yot::HandleObject*>(new yot::VAKData(code)));
  });
}

YOT_API void YOT_CALL Destroy_VAKData(VAKData* hData) { Release(hData); }

YOT_API int YOT_CALL VAKData_ResetType(VAKData* hData, int code) {
  if (hData == nullptr) return 0;
  return yot::api::Guard(0, [&] { return Builder(hData)->ResetType(code) ? 1 : 0; });
}

YOT_API int YOT_CALL VAKData_SetItem(VAKData* hData, int index, const char* lpszText) {
  if (hData == nullptr) return 0;
  // Throws nothing: no guard, so the field's setter ends this call.
  return Builder(hData)->SetItemResult(index, lpszText);
}

YOT_API int YOT_CALL VAKData_SetDiscountToPLU(VAKData* hData, unsigned int dwLowerBound,
                                              const char* lpszLowerBound, unsigned int dwUpperBound,
                                              const char* lpszUpperBound) {
  if (hData == nullptr) return 0;
  return yot::api::Guard(0, [&] {
    return Builder(hData)->SetDiscountToPLU(dwLowerBound, lpszLowerBound, dwUpperBound,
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
  return yot::api::Guard(0, [&] {
    return Builder(hData)->SetActivityRuleToPLU(dwRuleIndex, dwConditionType, dwRuleOption,
                                                lpszUpperBound, lpszLowerBound, lpszRuleValue)
               ? 1
               : 0;
  });
}

YOT_API const char* YOT_CALL VAKData_Format(VAKData* hData) {
  if (hData == nullptr) return nullptr;
  return yot::api::Guard<const char*>(nullptr, [&] { return Builder(hData)->Format(); });
}

YOT_API const char* YOT_CALL VAKData_GetLastError(VAKData* hData) {
  if (hData == nullptr) return nullptr;
  return Builder(hData)->GetLastError();
}

YOT_API VAKDataPack* YOT_CALL Create_VAKDataPack(int code) {
  return yot::api::Guard<VAKDataPack*>(nullptr, [code] {
    return reinterpret_cast<VAKDataPack*>(
        static_cast<yot::HandleObject*>(new yot::VAKDataPack(code)));
  });
}

#if !defined(_WIN32)
// On Windows the module-definition file exports Destroy_VAKData under this
// name as well; elsewhere the name is a second entry into the same release.
YOT_API void YOT_CALL Destroy_VAKDataPack(VAKDataPack* hPack) { Release(hPack); }
#endif

YOT_API int YOT_CALL VAKDataPack_Push(VAKDataPack* hPack, VAKData* hData) {
  if (hPack == nullptr || hData == nullptr) return 0;
  return yot::api::Guard(0, [&] { return Pack(hPack)->Push(*Builder(hData)) ? 1 : 0; });
}

YOT_API void YOT_CALL VAKDataPack_Clear(VAKDataPack* hPack) {
  if (hPack == nullptr) return;
  Pack(hPack)->Clear();
}

YOT_API int YOT_CALL VAKDataPack_SaveFile(VAKDataPack* hPack, const char* lpszFileName) {
  if (hPack == nullptr) return 0;
  return yot::api::Guard(0, [&] { return Pack(hPack)->SaveFile(lpszFileName) ? 1 : 0; });
}

YOT_API const char* YOT_CALL VAKDataPack_GetLastError(VAKDataPack* hPack) {
  if (hPack == nullptr) return nullptr;
  return Pack(hPack)->GetLastError();
}

}  // extern "C"
