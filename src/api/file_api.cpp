// Exported entries of the data file check and the upload reader.
#include "api/entry.h"
#include "files/data_file_check.h"
#include "records/data_pack.h"
#include "records/upload_reader.h"
#include "yotsync.h"

using yot::api::Guard;
using yot::api::NoThrow;
using yot::api::Release;
using yot::api::Unwrap;
using yot::api::Wrap;

extern "C" {

// The explicit result type is needed: a bare nullptr would make Guard's Result std::nullptr_t, to
// which the new handle doesn't convert. Allocation and constructor both run inside the lambda, so
// a throw from either gives the host a null handle.
YOT_API VAKFileCheck* YOT_CALL Create_VAKFileCheck(int code) {
  return Guard<VAKFileCheck*>(
      nullptr, [code] { return Wrap<VAKFileCheck>(new yot::files::DataFileCheck(code)); });
}

// A null handle is a no-op, because Release ends in a delete expression. Any other handle is dead
// after this call and must not reach another entry.
YOT_API void YOT_CALL Destroy_VAKFileCheck(VAKFileCheck* hCheck) { Release(hCheck); }

YOT_API int YOT_CALL VAKFileCheck_Run(VAKFileCheck* hCheck, const char* lpszFileName) {
  // A null handle gives the same -1 as a run that throws, so the result alone doesn't tell the two
  // apart.
  if (hCheck == nullptr) return -1;
  return Guard(-1, [&] { return Unwrap(hCheck)->Run(lpszFileName); });
}

YOT_API int YOT_CALL VAKFileCheck_RunPack(VAKFileCheck* hCheck, VAKDataPack* hPack,
                                          unsigned int dwFromRecord) {
  // Both handles are tested because the next statement dereferences both: the check to call
  // RunPack on it, the pack to pass it by reference.
  if (hCheck == nullptr || hPack == nullptr) return -1;
  // Unwrap takes the pack handle back through the common base to DataPack with an unchecked
  // downcast, so hPack must be a handle from Create_VAKDataPack.
  return Guard(-1, [&] { return Unwrap(hCheck)->RunPack(*Unwrap(hPack), dwFromRecord); });
}

YOT_API int YOT_CALL VAKFileCheck_GetReasonCount(VAKFileCheck* hCheck, int iReason) {
  if (hCheck == nullptr) return 0;
  return static_cast<int>(
      NoThrow<&yot::files::DataFileCheck::ReasonCount>(Unwrap(hCheck), iReason));
}

YOT_API int YOT_CALL VAKFileCheck_GetIssueDetail(VAKFileCheck* hCheck, unsigned int dwIndex,
                                                 int* piField, unsigned int* pdwEarlier) {
  // With a null handle neither output is written, so the host must look at the result before it
  // reads piField or pdwEarlier.
  if (hCheck == nullptr) return 0;
  return NoThrow<&yot::files::DataFileCheck::GetIssueDetail>(Unwrap(hCheck), dwIndex, piField,
                                                             pdwEarlier)
             ? 1
             : 0;
}

YOT_API const char* YOT_CALL VAKFileCheck_GetIssueValue(VAKFileCheck* hCheck, unsigned int dwIndex,
                                                        int bReadBack) {
  if (hCheck == nullptr) return nullptr;
  // Any non-zero bReadBack counts as true, so 2 selects the same value as 1.
  return NoThrow<&yot::files::DataFileCheck::IssueValue>(Unwrap(hCheck), dwIndex, bReadBack != 0);
}

YOT_API int YOT_CALL VAKFileCheck_GetIssueCount(VAKFileCheck* hCheck) {
  if (hCheck == nullptr) return 0;
  return static_cast<int>(NoThrow<&yot::files::DataFileCheck::IssueCount>(Unwrap(hCheck)));
}

YOT_API int YOT_CALL VAKFileCheck_GetIssue(VAKFileCheck* hCheck, unsigned int dwIndex,
                                           unsigned int* pdwLine, int* piReason) {
  // This return comes before the outputs are touched: on a null handle, pdwLine and piReason still
  // point at whatever the host stored there.
  if (hCheck == nullptr) return 0;
  return NoThrow<&yot::files::DataFileCheck::GetIssue>(Unwrap(hCheck), dwIndex, pdwLine, piReason)
             ? 1
             : 0;
}

YOT_API const char* YOT_CALL VAKFileCheck_GetIssueText(VAKFileCheck* hCheck, unsigned int dwIndex) {
  if (hCheck == nullptr) return nullptr;
  return NoThrow<&yot::files::DataFileCheck::IssueText>(Unwrap(hCheck), dwIndex);
}

YOT_API int YOT_CALL VAKFileCheck_Refuses(VAKFileCheck* hCheck) {
  // A null handle answers 0, the same as a check that does not refuse; a host that must tell them
  // apart tests its handle first.
  if (hCheck == nullptr) return 0;
  return NoThrow<&yot::files::DataFileCheck::Refuses>(Unwrap(hCheck)) ? 1 : 0;
}

YOT_API VAKReader* YOT_CALL Create_VAKReader(int code) {
  return Guard<VAKReader*>(nullptr,
                           [code] { return Wrap<VAKReader>(new yot::UploadReader(code)); });
}

YOT_API void YOT_CALL Destroy_VAKReader(VAKReader* hReader) { Release(hReader); }

YOT_API int YOT_CALL VAKReader_GetReasonCount(VAKReader* hReader, int iReason) {
  if (hReader == nullptr) return 0;
  return static_cast<int>(NoThrow<&yot::UploadReader::ReasonCount>(Unwrap(hReader), iReason));
}

YOT_API int YOT_CALL VAKReader_Feed(VAKReader* hReader, const char* pData, int iLength) {
  // Negative lengths have to stop here, since the cast below would turn -1 into the largest
  // std::size_t. A null pData is accepted with length 0, so an empty chunk still reaches Feed,
  // while null with length 5 returns 0.
  if (hReader == nullptr || iLength < 0 || (pData == nullptr && iLength != 0)) return 0;
  return Guard(
      0, [&] { return Unwrap(hReader)->Feed(pData, static_cast<std::size_t>(iLength)) ? 1 : 0; });
}

YOT_API int YOT_CALL VAKReader_Finish(VAKReader* hReader) {
  if (hReader == nullptr) return 0;
  // Finish gives this entry nothing to report, so the 1 below says that the handle was not null,
  // not how the input ended.
  NoThrow<&yot::UploadReader::Finish>(Unwrap(hReader));
  return 1;
}

YOT_API int YOT_CALL VAKReader_Next(VAKReader* hReader) {
  if (hReader == nullptr) return YOT_READ_NONE;
  // Guard takes its Result from the failure value, so the constant is cast to int to match what
  // the lambda returns and what the entry exports.
  return Guard(static_cast<int>(YOT_READ_NONE),
               [&] { return static_cast<int>(Unwrap(hReader)->Next()); });
}

YOT_API unsigned int YOT_CALL VAKReader_GetLineNumber(VAKReader* hReader) {
  return hReader != nullptr ? NoThrow<&yot::UploadReader::LineNumber>(Unwrap(hReader)) : 0;
}

YOT_API unsigned int YOT_CALL VAKReader_GetLineCount(VAKReader* hReader) {
  return hReader != nullptr ? NoThrow<&yot::UploadReader::LineCount>(Unwrap(hReader)) : 0;
}

YOT_API int YOT_CALL VAKReader_GetReason(VAKReader* hReader) {
  return hReader != nullptr ? NoThrow<&yot::UploadReader::Reason>(Unwrap(hReader)) : 0;
}

YOT_API const char* YOT_CALL VAKReader_GetReasonText(VAKReader* hReader) {
  return hReader != nullptr ? NoThrow<&yot::UploadReader::ReasonText>(Unwrap(hReader)) : nullptr;
}

YOT_API const char* YOT_CALL VAKReader_GetLine(VAKReader* hReader, int* piLength) {
  if (hReader == nullptr) return nullptr;
  // piLength goes to LineBytes as the host gave it; with a null handle it is not written at all.
  return NoThrow<&yot::UploadReader::LineBytes>(Unwrap(hReader), piLength);
}

YOT_API int YOT_CALL VAKReader_GetItemCount(VAKReader* hReader) {
  if (hReader == nullptr) return 0;
  return static_cast<int>(NoThrow<&yot::UploadReader::ItemCount>(Unwrap(hReader)));
}

YOT_API const char* YOT_CALL VAKReader_GetItemText(VAKReader* hReader, int iColumn) {
  if (hReader == nullptr) return nullptr;
  // The cast wraps negative columns: -1 arrives as 4294967295, so ItemText sees a very high column
  // instead of one below zero.
  return NoThrow<&yot::UploadReader::ItemText>(Unwrap(hReader), static_cast<unsigned>(iColumn));
}

YOT_API const char* YOT_CALL VAKReader_GetItemRaw(VAKReader* hReader, int iColumn, int* piLength) {
  if (hReader == nullptr) return nullptr;
  // The lambda names its return type so that it matches Guard's Result exactly. ItemRaw runs under
  // the guard, and a throw returns null before the host's length is written.
  return Guard<const char*>(nullptr, [&]() -> const char* {
    std::size_t length = 0;
    const char* raw = Unwrap(hReader)->ItemRaw(static_cast<unsigned>(iColumn), &length);
    // The length is stored just when there are bytes to describe; after a null result *piLength
    // keeps its old value. The local std::size_t is needed because the host's variable is an int
    // and can't be passed to ItemRaw directly.
    if (raw != nullptr && piLength != nullptr) *piLength = static_cast<int>(length);
    return raw;
  });
}

YOT_API const char* YOT_CALL VAKReader_GetItemBlock(VAKReader* hReader, int bRaw, int* piLength) {
  if (hReader == nullptr) return nullptr;
  // Same pattern as VAKReader_GetItemRaw, for a block of items: null on failure, with *piLength
  // left as it was. Any non-zero bRaw asks for the raw form.
  return Guard<const char*>(nullptr, [&]() -> const char* {
    std::size_t length = 0;
    const char* block = Unwrap(hReader)->ItemBlock(bRaw != 0, &length);
    if (block != nullptr && piLength != nullptr) *piLength = static_cast<int>(length);
    return block;
  });
}

YOT_API int YOT_CALL VAKReader_NextRecords(VAKReader* hReader, char* pText, int iTextSize,
                                           char* pRaw, int iRawSize, unsigned int* pdwInfo,
                                           int iMaxRecords, int* piRecords) {
  // Cleared before the argument checks, so a refused call also leaves a defined count of 0.
  if (piRecords != nullptr) *piRecords = 0;
  // The sizes become std::size_t below, where a negative one would turn into a huge capacity and
  // let the run write past the host's buffers.
  if (hReader == nullptr || iTextSize < 0 || iRawSize < 0 || iMaxRecords < 0) {
    return YOT_READ_NONE;
  }
  // The run lives outside the guarded lambda because its record count is read after the call, also
  // when NextRecords has thrown.
  yot::UploadReader::RecordRun run;
  run.text = pText;
  // A missing buffer gets capacity 0 whatever size the host passed: null pText with iTextSize 4096
  // becomes a capacity of 0. The raw buffer below is treated alike.
  run.textCapacity = pText != nullptr ? static_cast<std::size_t>(iTextSize) : 0;
  run.raw = pRaw;
  run.rawCapacity = pRaw != nullptr ? static_cast<std::size_t>(iRawSize) : 0;
  run.info = pdwInfo;
  // Without the info array there is nowhere to describe a record, so the limit drops to 0 even if
  // iMaxRecords is 100.
  run.maxRecords = pdwInfo != nullptr ? static_cast<std::size_t>(iMaxRecords) : 0;
  const int result = Guard(static_cast<int>(YOT_READ_NONE),
                           [&] { return static_cast<int>(Unwrap(hReader)->NextRecords(run)); });
  if (piRecords != nullptr) *piRecords = static_cast<int>(run.records);
  return result;
}

YOT_API int YOT_CALL VAKReader_GetSubItemCount(VAKReader* hReader) {
  if (hReader == nullptr) return 0;
  return static_cast<int>(NoThrow<&yot::UploadReader::SubCount>(Unwrap(hReader)));
}

YOT_API const char* YOT_CALL VAKReader_GetSubItemText(VAKReader* hReader, unsigned int dwSubIndex,
                                                      int iColumn) {
  if (hReader == nullptr) return nullptr;
  // Brace initialisation widens the index without allowing a narrowing conversion, while the
  // column cast wraps negative values as in VAKReader_GetItemText.
  return NoThrow<&yot::UploadReader::SubItemText>(Unwrap(hReader), std::size_t{dwSubIndex},
                                                  static_cast<unsigned>(iColumn));
}

}  // extern "C"
