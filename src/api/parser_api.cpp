// Exported entries of the upload parser.
#include "api/entry.h"
#include "records/upload_parser.h"
#include "yotsync.h"

using yot::api::Guard;
using yot::api::NoThrow;
using yot::api::Release;
using yot::api::Unwrap;
using yot::api::Wrap;

extern "C" {

// A null result means that allocation or construction threw; the host must test for it, though the
// other entries here also accept null and answer with 0 or null.
YOT_API VAKParser* YOT_CALL Create_VAKParser(int code) {
  return Guard<VAKParser*>(nullptr,
                           [code] { return Wrap<VAKParser>(new yot::UploadParser(code)); });
}

YOT_API void YOT_CALL Destroy_VAKParser(VAKParser* hParser) { Release(hParser); }

YOT_API int YOT_CALL VAKParser_Parse(VAKParser* hParser, const char* lpszFileName) {
  if (hParser == nullptr) return 0;
  // Parse's own int is passed through, and 0 also stands for a null handle or a throw. The file
  // name is not tested here.
  return Guard(0, [&] { return Unwrap(hParser)->Parse(lpszFileName); });
}

YOT_API const char* YOT_CALL VAKParser_GetItemTextFormIndex(VAKParser* hParser, unsigned int dwRow,
                                                            int iColumn) {
  if (hParser == nullptr) return nullptr;
  // The row goes through unchanged, but a negative column wraps: -1 becomes 4294967295 before
  // GetItemTextFormIndex sees it.
  return NoThrow<&yot::UploadParser::GetItemTextFormIndex>(Unwrap(hParser), dwRow,
                                                           static_cast<unsigned>(iColumn));
}

YOT_API const char* YOT_CALL VAKParser_GetSubItemTextFormIndex(VAKParser* hParser,
                                                               unsigned int dwRow,
                                                               unsigned int dwSubIndex,
                                                               int iColumn) {
  if (hParser == nullptr) return nullptr;
  // The three positions run row, sub-item, column; all are unsigned by now, so swapped arguments
  // would still compile.
  return NoThrow<&yot::UploadParser::GetSubItemTextFormIndex>(Unwrap(hParser), dwRow, dwSubIndex,
                                                              static_cast<unsigned>(iColumn));
}

YOT_API int YOT_CALL VAKParser_GetSubItemCount(VAKParser* hParser, unsigned int dwRow) {
  if (hParser == nullptr) return 0;
  // A null parser gives 0, the same as a row without sub-items.
  return NoThrow<&yot::UploadParser::GetSubItemCount>(Unwrap(hParser), dwRow);
}

}  // extern "C"
