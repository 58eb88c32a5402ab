// Exported entries of the number conversion: scaled decimal text to a double
// and a double to scaled decimal text. Exported under their decorated names
// only; they keep no state.
#include "api/entry.h"
#include "text/field_text.h"
#include "yotsync.h"

extern "C" {

YOT_API bool YOT_CALL ConVert_StringToDouble(const char* lpszText, int iLength, double* pdbValue) {
  return yot::api::Guard(false,
                         [&] { return yot::ConvertStringToDouble(lpszText, iLength, pdbValue); });
}

YOT_API bool YOT_CALL ConVert_DoubleToString(double dbValue, char* lpszBuffer, int iCapacity) {
  return yot::api::Guard(
      false, [&] { return yot::ConvertDoubleToString(dbValue, lpszBuffer, iCapacity); });
}

}  // extern "C"
