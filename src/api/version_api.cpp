// Exported entries that tell the library's version: the header's
// YOTSYNC_VERSION and YOTSYNC_VERSION_NUMBER as this build of the library
// was compiled with them, for hosts that loaded it by file name.
#include "yotsync.h"

extern "C" {

YOT_API const char* YOT_CALL YOT_GetVersion(void) { return YOTSYNC_VERSION; }

YOT_API int YOT_CALL YOT_GetVersionNumber(void) { return YOTSYNC_VERSION_NUMBER; }

}  // extern "C"
