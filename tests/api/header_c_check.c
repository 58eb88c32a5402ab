/* The public header compiled as C99 with -pedantic: every declaration must be
   valid C, and the codes usable as constant expressions. */
#include <stddef.h>

#include "yotsync.h"

typedef char yot_check_plu_code[eDAT_PLU == 152 ? 1 : -1];
typedef char yot_check_err_code[eDWL_ERR == -1 ? 1 : -1];
typedef char yot_check_closed[YOT_TASK_CLOSED == 6 ? 1 : -1];
typedef char yot_check_upload_write[YOT_TASK_ERROR_UPLOAD_WRITE == 7 ? 1 : -1];
typedef char yot_check_stopped[YOT_AGENT_STOPPED == 3 ? 1 : -1];
typedef char yot_check_ssl[YOT_AGENT_ERROR_SSL_ENVIRONMENT == 101 ? 1 : -1];
typedef char yot_check_no_buffer[YOT_PULL_NO_BUFFER == 2 ? 1 : -1];

/* Every table expands in C into a text look-up. */
#define YOT_CHECK_TEXT_CASE_(name, value, text) \
  case name:                                    \
    return text;
static const char* yot_check_agent_error_text(int code) {
  switch (code) {
    YOT_AGENT_ERROR_MAP(YOT_CHECK_TEXT_CASE_)
    default:
      return NULL;
  }
}
static const char* yot_check_texts(int state, int error, int pull, int agentState) {
  switch (state) {
    YOT_TASK_STATE_MAP(YOT_CHECK_TEXT_CASE_)
    default:
      break;
  }
  switch (error) {
    YOT_TASK_ERROR_MAP(YOT_CHECK_TEXT_CASE_)
    default:
      break;
  }
  switch (pull) {
    YOT_PULL_RESULT_MAP(YOT_CHECK_TEXT_CASE_)
    default:
      break;
  }
  switch (agentState) {
    YOT_AGENT_STATE_MAP(YOT_CHECK_TEXT_CASE_)
    default:
      break;
  }
  return NULL;
}

static void YOT_CALL yot_check_callback(unsigned int id, int state, YOTTask* task, const char* line,
                                        int length) {
  (void)id;
  (void)state;
  (void)task;
  (void)line;
  (void)length;
}

/* Called by the C++ half of the check, so the C declarations are linked. */
int yot_header_c_check(void) {
  YOTTask task = {0};
  eZUM_XXX code = eUPL_END;
  char* text;
  task.callback = yot_check_callback;
  task.autoFree = true;
  text = YOT_GetConstant();
  YOT_PutFreeConstant(text);
  task.state = YOT_TASK_CLOSED;
  return text != NULL && code == 82 && task.autoFree && task.state != YOT_TASK_CREATED &&
                 yot_check_texts(YOT_TASK_CLOSED, -1, -1, -1) != NULL &&
                 yot_check_agent_error_text(YOT_AGENT_ERROR_ILLEGAL_STATE) != NULL
             ? 1
             : 0;
}
