// Exported entries of the upload parser.
#include "api/entry.h"
#include "records/upload_parser.h"
#include "yotsync.h"

namespace {

yot::VAK_Parser* Parser(VAKParser* handle) { return reinterpret_cast<yot::VAK_Parser*>(handle); }

}  // namespace

extern "C" {

YOT_API VAKParser* YOT_CALL Create_VAKParser(int code) {
  return yot::api::Guard<VAKParser*>(nullptr, [code] {
    return reinterpret_cast<VAKParser*>(new yot::VAK_Parser(code));
  });
}

YOT_API void YOT_CALL Destroy_VAKParser(VAKParser* hParser) {
  delete Parser(hParser);
}

YOT_API int YOT_CALL VAKParser_Parse(VAKParser* hParser, const char* lpszFileName) {
  if (hParser == nullptr) return 0;
  return yot::api::Guard(0, [&] { return Parser(hParser)->Parse(lpszFileName); });
}

YOT_API const char* YOT_CALL VAKParser_GetItemTextFormIndex(VAKParser* hParser,
                                                            unsigned int dwRow, int iColumn) {
  if (hParser == nullptr) return nullptr;
  return Parser(hParser)->GetItemTextFormIndex(dwRow, static_cast<unsigned>(iColumn));
}

YOT_API const char* YOT_CALL VAKParser_GetSubItemTextFormIndex(VAKParser* hParser,
                                                               unsigned int dwRow,
                                                               unsigned int dwSubIndex,
                                                               int iColumn) {
  if (hParser == nullptr) return nullptr;
  return Parser(hParser)->GetSubItemTextFormIndex(dwRow, dwSubIndex,
                                                  static_cast<unsigned>(iColumn));
}

YOT_API int YOT_CALL VAKParser_GetSubItemCount(VAKParser* hParser, unsigned int dwRow) {
  if (hParser == nullptr) return 0;
  return Parser(hParser)->GetSubItemCount(dwRow);
}

}  // extern "C"
