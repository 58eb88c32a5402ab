/*
** A host of the installed library in plain C, with no C library of its own:
** the code catalogue, a record built and formatted, a data pack, a number
** conversion. ConsumerChecks returns the number of checks that failed, so
** that the same file serves a hosted program and a freestanding one.
*/
#include "yotsync.h"

static int Length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static int StartsWith(const char* text, const char* prefix) {
  int i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (text[i] != prefix[i]) return 0;
  }
  return 1;
}

int ConsumerChecks(void) {
  int failed = 0;
  char* constants = YOT_GetConstant();
  VAKData* record = Create_VAKData(eDWL_PLU);
  const char* line;
  char number[16];

  failed += constants == 0 || Length(constants) != 8066;
  YOT_PutFreeConstant(constants);

  failed += VAKData_SetItem(record, 2, "0042") != 1;
  failed += VAKData_SetItem(record, 6, "12.50") != 1;
  failed += VAKData_SetItem(record, 5, "abc") != 0;
  line = VAKData_Format(record);
  failed += line == 0 || !StartsWith(line, "PLU\t42\t0\t\t3\t125,1\t");
  Destroy_VAKData(record);

  failed += !ConVert_DoubleToString(-0.05, number, 4);
  failed += !StartsWith(number, "-5,2");
  return failed;
}
