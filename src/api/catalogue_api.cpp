// Exported entries of the constant catalogue.
#include <cstring>
#include <new>

#include "api/entry.h"
#include "catalogue/constant_text.h"
#include "yotsync.h"

extern "C" {

// The host owns the returned buffer and must release it with YOT_PutFreeConstant, which applies
// the delete[] that matches this new[].
YOT_API char* YOT_CALL YOT_GetConstant(void) {
  return yot::api::Guard<char*>(nullptr, [] {
    const std::string text = yot::ConstantText();
    char* buffer = new char[text.size() + 1]();
    std::memcpy(buffer, text.c_str(), text.size() + 1);  // with its NUL
    return buffer;
  });
}

// Null is accepted, as delete[] on a null pointer does nothing.
YOT_API void YOT_CALL YOT_PutFreeConstant(const char* lpszText) {
  static_assert(noexcept(delete[] lpszText), "releasing the text throws nothing");
  delete[] lpszText;
}

}  // extern "C"
