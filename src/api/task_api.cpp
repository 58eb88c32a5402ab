// The exported task functions: creation and release of a synchronisation
// task, its outcome in words and whether a new attempt may mend it.
#include "api/entry.h"
#include "sync/task.h"

extern "C" {

YOT_API YOTTask* YOT_CALL Create_YOTTask(int iCode, const char* lpszFilePath,
                                         const char* lpszAddress, unsigned short usPort,
                                         unsigned int dwUserValue, YOTTaskCallback fnCallback,
                                         bool bAutoFree) {
  return yot::api::Guard<YOTTask*>(nullptr, [&] {
    // Wrap yields the address of the public record at the head of the task, and a null from
    // CreateTask stays null.
    return yot::api::Wrap<YOTTask>(yot::sync::CreateTask(iCode, lpszFilePath, lpszAddress, usPort,
                                                         dwUserValue, fnCallback, bAutoFree));
  });
}

YOT_API void YOT_CALL Destroy_YOTTask(YOTTask* pTask) {
  // DestroyTask is used in place of Release, which would delete through the public YOTTask record
  // and not through the library's Task.
  yot::api::Guard([&] { yot::sync::DestroyTask(yot::api::Unwrap(pTask)); });
}

YOT_API int YOT_CALL YOT_Task_GetReasonText(YOTTask* pTask, char* lpszBuffer, int iCapacity) {
  if (pTask == nullptr) {
    // Without a task the host still gets an empty, terminated string, provided the buffer has room
    // for one byte; with capacity 0 nothing is written.
    if (lpszBuffer != nullptr && iCapacity > 0) *lpszBuffer = '\0';
    return 0;
  }
  return yot::api::Guard(0, [&] {
    return yot::sync::WriteReasonText(*yot::api::Unwrap(pTask), lpszBuffer, iCapacity);
  });
}

YOT_API int YOT_CALL YOT_Task_CanRetry(const YOTTask* pTask) {
  if (pTask == nullptr) return 0;
  // Unwrap can't be used on a const handle: it would deduce const YOTTask, which has no
  // HandleTraits, so the downcast is written out.
  return yot::sync::CanRetry(*static_cast<const yot::sync::Task*>(pTask)) ? 1 : 0;
}

}  // extern "C"
