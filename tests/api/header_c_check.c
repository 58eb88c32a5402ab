/* The public header compiled as C99 with -pedantic: every declaration must be
   valid C, and the codes usable as constant expressions. */
#include "yotsync.h"

#include <stddef.h>

typedef char yot_check_plu_code[eDAT_PLU == 152 ? 1 : -1];
typedef char yot_check_err_code[eDWL_ERR == -1 ? 1 : -1];

static void YOT_CALL yot_check_callback(unsigned int id, int state, YOTTask *task,
                                        const char *line, int length) {
  (void)id; (void)state; (void)task; (void)line; (void)length;
}

/* Called by the C++ half of the check, so the C declarations are linked. */
int yot_header_c_check(void) {
  YOTTask task = {0};
  eZUM_XXX code = eUPL_END;
  char *text;
  task.callback = yot_check_callback;
  task.autoFree = true;
  text = YOT_GetConstant();
  YOT_PutFreeConstant(text);
  return text != NULL && code == 82 && task.autoFree ? 1 : 0;
}
