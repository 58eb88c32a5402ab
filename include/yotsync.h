/*
** yotsync.h: the whole public interface of the YOTSYNC library.
**
** YOTSYNC exchanges data with networked retail devices that speak a
** line-oriented text protocol over TCP. A host composes validated record
** lines, collects them into download data files, runs download, upload and
** clear exchanges with devices, parses uploaded files, converts scaled
** decimal text and obtains the code catalogue as declaration text.
**
** The library ships as YOTSYNC.dll (32-bit Windows, every function __stdcall)
** and as libyotsync.so (Linux). Every function is a plain C function; no
** exception, no global setting and no configuration file is involved.
**
** Conventions that hold for every function below:
**   - Handles are plain pointers to library objects, opaque to the host,
**     created by a Create_ function and released by the matching Destroy_
**     function. The library keeps no table of handles: a released or foreign
**     pointer is not detected.
**   - Yes/no results are int 0 or 1, except the two ConVert_ functions, which
**     return a one-byte bool.
**   - Texts are NUL-terminated narrow byte strings unless a length travels
**     with them. The library converts no character set.
**   - Texts returned by an object stay owned by that object. The only buffer
**     the host owns is the one returned by YOT_GetConstant.
*/
#ifndef YOTSYNC_H
#define YOTSYNC_H

/*
** The library's version, defined here once. The build reads it from this
** file, and the Windows DLL carries it in its version resource.
*/
#define YOTSYNC_VERSION_MAJOR 0
#define YOTSYNC_VERSION_MINOR 1
#define YOTSYNC_VERSION_PATCH 0
#define YOTSYNC_VERSION "0.1.0"
#define YOTSYNC_VERSION_NUMBER \
  (YOTSYNC_VERSION_MAJOR * 1000000 + YOTSYNC_VERSION_MINOR * 1000 + YOTSYNC_VERSION_PATCH)

/*
** YOT_CALL is the calling convention of every exported function and of the
** progress callback: __stdcall on 32-bit Windows (arguments pushed right to
** left, the callee removes them), the platform default elsewhere.
**
** YOT_API marks a declaration as part of the library's interface. On Windows
** the export names come from the library's module-definition file, so the
** macro is empty there; on other platforms it makes the symbol visible when
** the library itself is built (YOTSYNC_BUILD defined).
*/
/* clang-format off */
#if defined(_WIN32)
#  define YOT_CALL __stdcall
#  define YOT_API
#else
#  define YOT_CALL
#  if defined(YOTSYNC_BUILD) && defined(__GNUC__)
#    define YOT_API __attribute__((visibility("default")))
#  else
#    define YOT_API
#  endif
#endif

#ifndef __cplusplus
#  include <stdbool.h>
#endif
/* clang-format on */

#ifdef __cplusplus
extern "C" {
#endif

/*
** The data categories, in their fixed order: XX(tag, category). The tag is
** the three-letter word that names the category on protocol lines and in the
** names of the codes below. Category 0 (NIL) is no category and never stands
** on a line, so it is not listed here.
*/
/* clang-format off */
#define YOT_CATEGORY_MAP(XX)                                                   \
  XX(INF, 1)  XX(PLU, 2)  XX(TMT, 3)  XX(TMS, 4)  XX(SCP, 5)  XX(UNT, 6)      \
  XX(CLS, 7)  XX(SAL, 8)  XX(BAR, 9)  XX(LCK, 10) XX(LOG, 11) XX(RLK, 12)     \
  XX(DPT, 13) XX(FID, 14) XX(VIP, 15) XX(TIM, 16) XX(WUT, 17) XX(PWT, 18)     \
  XX(LAB, 19) XX(REP, 20) XX(ORP, 21)
/* clang-format on */

/*
** The code catalogue: every command, reply line, data line and data
** category of the device protocol is one code, XX(name, value), listed in
** declaration order. A code is block * 30 + category (category = code % 30
** with truncating division); eDWL_ERR (-1) is no code.
**
**   block 0 (0..21)     eDWL_: download command "DWL" TAB tag TAB
**   block 1 (30..51)    eACK_: acknowledgement codes (no line yields them)
**   block 2 (60..82)    eUPL_: upload command; eUPL_END is "UPL" TAB "END" TAB
**   block 3 (90..112)   eCLR_: clear command; eCLR_END is "CLR" TAB "END" TAB
**   block 4 (120..141)  eEND_: end line of a category's transfer
**   block 5 (150..171)  eDAT_: data line (record line) of a category
**   block 6 (198..201)  lines that follow the head line of a LAB/REP/ORP record
**   block 7 (228..231)  lines that close a LAB/REP/ORP record
**   block 8 (240, 241)  "ZUM" TAB "VER" TAB; "END" TAB "ZUM" TAB
*/
/* clang-format off */
#define YOT_CODE_MAP(XX)                                                       \
  XX(eDWL_NIL, 0)   XX(eDWL_INF, 1)   XX(eDWL_PLU, 2)   XX(eDWL_TMT, 3)       \
  XX(eDWL_TMS, 4)   XX(eDWL_SCP, 5)   XX(eDWL_UNT, 6)   XX(eDWL_CLS, 7)       \
  XX(eDWL_SAL, 8)   XX(eDWL_BAR, 9)   XX(eDWL_LCK, 10)  XX(eDWL_LOG, 11)      \
  XX(eDWL_RLK, 12)  XX(eDWL_DPT, 13)  XX(eDWL_FID, 14)  XX(eDWL_VIP, 15)      \
  XX(eDWL_TIM, 16)  XX(eDWL_WUT, 17)  XX(eDWL_PWT, 18)  XX(eDWL_LAB, 19)      \
  XX(eDWL_REP, 20)  XX(eDWL_ORP, 21)                                          \
  XX(eACK_NIL, 30)  XX(eACK_INF, 31)  XX(eACK_PLU, 32)  XX(eACK_TMT, 33)      \
  XX(eACK_TMS, 34)  XX(eACK_SCP, 35)  XX(eACK_UNT, 36)  XX(eACK_CLS, 37)      \
  XX(eACK_SAL, 38)  XX(eACK_BAR, 39)  XX(eACK_LCK, 40)  XX(eACK_LOG, 41)      \
  XX(eACK_RLK, 42)  XX(eACK_DPT, 43)  XX(eACK_FID, 44)  XX(eACK_VIP, 45)      \
  XX(eACK_TIM, 46)  XX(eACK_WUT, 47)  XX(eACK_PWT, 48)  XX(eACK_LAB, 49)      \
  XX(eACK_REP, 50)  XX(eACK_ORP, 51)                                          \
  XX(eUPL_NIL, 60)  XX(eUPL_INF, 61)  XX(eUPL_PLU, 62)  XX(eUPL_TMT, 63)      \
  XX(eUPL_TMS, 64)  XX(eUPL_SCP, 65)  XX(eUPL_UNT, 66)  XX(eUPL_CLS, 67)      \
  XX(eUPL_SAL, 68)  XX(eUPL_BAR, 69)  XX(eUPL_LCK, 70)  XX(eUPL_LOG, 71)      \
  XX(eUPL_RLK, 72)  XX(eUPL_DPT, 73)  XX(eUPL_FID, 74)  XX(eUPL_VIP, 75)      \
  XX(eUPL_TIM, 76)  XX(eUPL_WUT, 77)  XX(eUPL_PWT, 78)  XX(eUPL_LAB, 79)      \
  XX(eUPL_REP, 80)  XX(eUPL_ORP, 81)  XX(eUPL_END, 82)                        \
  XX(eCLR_NIL, 90)  XX(eCLR_INF, 91)  XX(eCLR_PLU, 92)  XX(eCLR_TMT, 93)      \
  XX(eCLR_TMS, 94)  XX(eCLR_SCP, 95)  XX(eCLR_UNT, 96)  XX(eCLR_CLS, 97)      \
  XX(eCLR_SAL, 98)  XX(eCLR_BAR, 99)  XX(eCLR_LCK, 100) XX(eCLR_LOG, 101)     \
  XX(eCLR_RLK, 102) XX(eCLR_DPT, 103) XX(eCLR_FID, 104) XX(eCLR_VIP, 105)     \
  XX(eCLR_TIM, 106) XX(eCLR_WUT, 107) XX(eCLR_PWT, 108) XX(eCLR_LAB, 109)     \
  XX(eCLR_REP, 110) XX(eCLR_ORP, 111) XX(eCLR_END, 112)                       \
  XX(eEND_NIL, 120) XX(eEND_INF, 121) XX(eEND_PLU, 122) XX(eEND_TMT, 123)     \
  XX(eEND_TMS, 124) XX(eEND_SCP, 125) XX(eEND_UNT, 126) XX(eEND_CLS, 127)     \
  XX(eEND_SAL, 128) XX(eEND_BAR, 129) XX(eEND_LCK, 130) XX(eEND_LOG, 131)     \
  XX(eEND_RLK, 132) XX(eEND_DPT, 133) XX(eEND_FID, 134) XX(eEND_VIP, 135)     \
  XX(eEND_TIM, 136) XX(eEND_WUT, 137) XX(eEND_PWT, 138) XX(eEND_LAB, 139)     \
  XX(eEND_REP, 140) XX(eEND_ORP, 141)                                         \
  XX(eDAT_NIL, 150) XX(eDAT_INF, 151) XX(eDAT_PLU, 152) XX(eDAT_TMT, 153)     \
  XX(eDAT_TMS, 154) XX(eDAT_SCP, 155) XX(eDAT_UNT, 156) XX(eDAT_CLS, 157)     \
  XX(eDAT_SAL, 158) XX(eDAT_BAR, 159) XX(eDAT_LCK, 160) XX(eDAT_LOG, 161)     \
  XX(eDAT_RLK, 162) XX(eDAT_DPT, 163) XX(eDAT_FID, 164) XX(eDAT_VIP, 165)     \
  XX(eDAT_TIM, 166) XX(eDAT_WUT, 167) XX(eDAT_PWT, 168) XX(eDAT_LAB, 169)     \
  XX(eDAT_REP, 170) XX(eDAT_ORP, 171)                                         \
  XX(eDAT_ROS, 198) XX(eDAT_LAS, 199) XX(eDAT_RES, 200) XX(eDAT_ORS, 201)     \
  XX(eDAT_ROE, 228) XX(eDAT_LAE, 229) XX(eDAT_REE, 230) XX(eDAT_ORE, 231)     \
  XX(eZUM_VER, 240) XX(eEND_ZUM, 241)                                         \
  XX(eDWL_ERR, -1)
/* clang-format on */

#define YOT_CODE_ENUMERATOR_(name, value) name = value,

/* The code enumeration; see YOT_CODE_MAP for the meaning of each block. */
typedef enum ZUM_XXX { YOT_CODE_MAP(YOT_CODE_ENUMERATOR_) } eZUM_XXX;

/*
** The contract's other numbers. Each table below lists one kind of value as
** XX(name, value, text) and is expanded into an enumeration of the names;
** hosts may expand a table themselves (a text look-up, a binding's names).
** The values are fixed: devices, hosts and stored files rely on them, so
** none ever changes and a new one only ever adds a row. The texts are short
** labels, except the agent's error texts, which are the system's own and
** are returned by YOT_Agent_GetLastErrorDesc.
*/
#define YOT_TEXT_ENUMERATOR_(name, value, text) name = value,

/*
** The task's states (YOTTask.state and the callback's iState), in the order
** an exchange passes them; YOT_TASK_CLOSED is the last, after which the
** library touches a task without auto-free no more.
*/
/* clang-format off */
#define YOT_TASK_STATE_MAP(XX)                                                 \
  XX(YOT_TASK_CREATED, 0, "created")                                           \
  XX(YOT_TASK_COMMAND_SENT, 1, "command sent")                                 \
  XX(YOT_TASK_STREAMING, 2, "streaming")                                       \
  XX(YOT_TASK_RECEIVING, 3, "receiving")                                       \
  XX(YOT_TASK_END_SENT, 4, "end sent")                                         \
  XX(YOT_TASK_END_RECEIVED, 5, "end received")                                 \
  XX(YOT_TASK_CLOSED, 6, "closed")
/* clang-format on */

typedef enum YOT_TaskState { YOT_TASK_STATE_MAP(YOT_TEXT_ENUMERATOR_) } YOT_TaskState;

/* The task's errors (YOTTask.error). */
/* clang-format off */
#define YOT_TASK_ERROR_MAP(XX)                                                   \
  XX(YOT_TASK_ERROR_NONE, 0, "none")                                             \
  XX(YOT_TASK_ERROR_FILE_NOT_OPEN, 1, "the file did not open")                   \
  XX(YOT_TASK_ERROR_NO_COMMAND, 2, "the code is no command")                     \
  XX(YOT_TASK_ERROR_SEND_REFUSED, 3, "the engine refused a line")                \
  XX(YOT_TASK_ERROR_FOREIGN_LINE, 4, "a line did not belong to the exchange")    \
  XX(YOT_TASK_ERROR_LINE_TOO_LONG, 5, "more than 4096 bytes without a line end") \
  XX(YOT_TASK_ERROR_EMPTY_FILE, 6, "the download data file has no lines")        \
  XX(YOT_TASK_ERROR_UPLOAD_WRITE, 7, "the upload file could not be written")
/* clang-format on */

typedef enum YOT_TaskError { YOT_TASK_ERROR_MAP(YOT_TEXT_ENUMERATOR_) } YOT_TaskError;

/*
** The protocol's line limit, in bytes: more bytes than this from a device
** without a line end end its exchange with YOT_TASK_ERROR_LINE_TOO_LONG.
** The one value for the 4096-byte limit wherever a line is measured.
*/
#define YOT_LINE_LIMIT 4096

/*
** The port a device listens on unless it is set up otherwise: the port the
** yotsync tool and the Python package use when a device's address names
** none. YOT_Agent_Connect always takes the port it is given.
*/
#define YOT_DEFAULT_PORT 4001

/*
** The synchronisation task: one exchange with one device. Created by
** Create_YOTTask, handed to the agent, released by Destroy_YOTTask or, when
** created with auto-free, by the library at the end of its connection.
**
** The fields below are read by the host through the task handle (the
** counters and the error value have no accessor function); their order,
** widths and alignment are fixed. The library keeps further private fields
** after them, so the host never allocates, copies or frees a YOTTask itself.
**
**   code          command code: 1..21 download, 61..81 upload, 91..111 clear
**   total         download: lines of the data file (less skipped lines);
**                 upload and clear: set to count when the end line arrives
**   count         download: data lines sent; upload: records received
**   state         YOT_TASK_STATE_MAP: 0 created, 1 command sent,
**                 2 streaming, 3 receiving, 4 end sent, 5 end received,
**                 6 closed (final)
**   error         YOT_TASK_ERROR_MAP: 0 none, 1 the file did not open, 2 the
**                 code is no command, 3 the engine refused a line, 4 a line
**                 did not belong to the exchange, 5 more than 4096 bytes
**                 without a line end, 6 the download data file has no lines,
**                 7 the upload file could not be written (a write, or
**                 writing out its last buffered lines at the end, failed:
**                 the file is incomplete)
**   closeError    why the connection ended, set before the state-6 callback:
**                 0 when no error ended it (the device closed it, the
**                 exchange ended, or the host disconnected or stopped); the
**                 system's own socket error number (errno on Linux, a WSA
**                 code on Windows), e.g. a refused or reset connection, or the
**                 system's time-out code (ETIMEDOUT, WSAETIMEDOUT) for a
**                 connect that did not finish or a link that died; the
**                 system's code for a host that cannot be reached
**                 (EADDRNOTAVAIL, WSAHOST_NOT_FOUND) for an address that did
**                 not resolve; 1223 when the library ended the connection
**                 because the exchange broke (errors 4, 5 and 7)
**   port          the device's TCP port (low 16 bits of the argument)
**   connectionId  the connection's id, stored when the agent connects
**   address       the library's copy of the device address
**   filePath      the library's copy of the file path
**   userValue     the host's value, never used by the library
**   autoFree      true: the library releases the task after its last callback
**   callback      the progress callback, or null
*/
typedef struct YOTTask YOTTask;

/*
** The progress callback, called on the library's worker threads (only the
** first call of a connection opened synchronously runs on the thread that
** connected). Arguments: the connection id, the task's state at the moment of
** the call, the task, the bytes of the line the call reports (or null; not
** NUL-terminated, valid only during the call) and their number including the
** line's CR LF (or 0).
*/
typedef void(YOT_CALL *YOTTaskCallback)(unsigned int dwConnID, int iState, YOTTask *pTask,
                                        const char *lpszLine, int iLength);

struct YOTTask {
  int code;
  int total;
  int count;
  int state;
  int error;
  int closeError;
  unsigned int port;
  unsigned int connectionId;
  char *address;
  char *filePath;
  unsigned int userValue;
  bool autoFree;
  YOTTaskCallback callback;
};

/*
** Create_YOTTask creates a synchronisation task: one exchange with the
** device at lpszAddress:usPort (an IPv4 or IPv6 address or a host name,
** resolved when the agent connects). iCode is the command: 1..21 download
** the data file lpszFilePath of that category, 61..81 upload that category
** into lpszFilePath, 91..111 clear that category on the device.
**
** At creation a download task opens its file for reading (as bytes) and
** counts its lines into total: a line feed ends a line, a CR right before it
** belongs to the line end, a last line without line feed counts, an empty
** file has 0 lines. An upload task creates or empties its file at once; a
** clear task opens no file. Codes 22..29 and negative codes are opened and
** counted like downloads.
**
** Results: null when iCode is 0, lpszFilePath is null or lpszAddress is null
** (nothing is allocated). Otherwise the task, with error 0; or error 1 when
** its file did not open (total 0); or error 2 when iCode is no command
** (30..60, 82..90, 112 and above; no file opened). A task with an error is
** still returned and fails when its exchange starts.
**
** usPort and bAutoFree each travel in a 32-bit argument slot: only the low
** 16 bits of the port and the lowest byte of the flag count. dwUserValue is
** stored and never used. fnCallback may be null. The task keeps its own
** copies of both texts. With bAutoFree the library releases the task after
** its last callback (state 6); otherwise the host releases it with
** Destroy_YOTTask once its state is 6 or the agent refused to connect it.
*/
YOT_API YOTTask *YOT_CALL Create_YOTTask(int iCode, const char *lpszFilePath,
                                         const char *lpszAddress, unsigned short usPort,
                                         unsigned int dwUserValue, YOTTaskCallback fnCallback,
                                         bool bAutoFree);

/*
** Destroy_YOTTask releases a task: its text copies and its file, closing an
** upload file writes out everything still buffered. A null pointer is a
** harmless no-op. The task must not be in use by an open connection.
*/
YOT_API void YOT_CALL Destroy_YOTTask(YOTTask *pTask);

/*
** YOT_Task_GetReasonText gives the task's outcome in words, once its state is
** 6 (closed); hosts show it as the reason an exchange did or did not finish:
**   "ok"                               the end line arrived and no error came
**   "error N: TEXT"                    a task error by its text; errors 1 and 7
**                                      add the system's text of the failed
**                                      file open or write ("error 7: the
**                                      upload file could not be written: No
**                                      space left on device")
**   "could not resolve HOST"           the device address did not resolve
**   "close 1223: the library ended the exchange"
**   "close N: TEXT"                    another close code with the system's
**                                      message ("close 111: Connection
**                                      refused")
**   "the device closed the connection before the end"
** and "the exchange has not ended" before state 6. The text is written into
** lpszBuffer with a NUL, cut to fit iCapacity bytes (NUL included). Returns
** the length written without the NUL; with a null lpszBuffer or iCapacity of
** 0 or less, the length the whole text needs, nothing written. A null pTask
** returns 0 and writes an empty text when lpszBuffer has room.
*/
YOT_API int YOT_CALL YOT_Task_GetReasonText(YOTTask *pTask, char *lpszBuffer, int iCapacity);

/*
** YOT_Task_CanRetry tells whether a new attempt may mend the task's failed
** exchange, once its state is 6 (closed); hosts that try a device again do
** so for the same failures. Returns 1 when the exchange did not finish, its
** error is 0 or 3 (a line refused on a connection that was going down) and
** its close code is one the network or a device passing through a restart
** gives: a refused or timed-out connect, a reset, aborted or broken
** connection, an unreachable host or network, a network that was reset or
** went down (on Linux ECONNREFUSED, ETIMEDOUT, ECONNRESET, ECONNABORTED,
** EPIPE, EHOSTUNREACH, ENETUNREACH, ENETRESET, ENETDOWN; on Windows
** WSAECONNREFUSED, WSAETIMEDOUT, WSAECONNRESET, WSAECONNABORTED,
** WSAEHOSTUNREACH, WSAENETUNREACH, WSAENETRESET, WSAENETDOWN). Returns 0
** otherwise: a finished exchange; any other task error (a file that did not
** open or could not be written, no command, a line of another exchange, an
** overflow, an empty data file); close code 0, a device that closed in order
** before its end line or a close the host asked for with
** YOT_Agent_Disconnect (whether the host's own cut deserves another attempt
** is the host's to say); close 1223; an address that did not resolve; a task
** whose state is not yet 6; a null pTask.
*/
YOT_API int YOT_CALL YOT_Task_CanRetry(const YOTTask *pTask);

/*
** The TCP agent. One agent runs any number of exchanges with devices at the
** same time, one connection per task, on its own worker threads. The handle
** is opaque; it is created stopped by Create_YOT_TcpAgent and released by
** Destroy_YOT_TcpAgent.
**
** An exchange runs on the agent's threads once YOT_Agent_Connect has opened
** the task's connection: the command line goes out (state 1); a download
** streams its data file one line per completed send (state 2) and ends with
** its end lines (state 4); an upload writes each data line of its category
** unchanged into the task's file and counts it (state 3); the device's end
** line or clear confirmation ends the exchange (state 5) and the agent
** closes the connection about 100 ms later (meanwhile what the device still
** sends is read and dropped, and the pull functions answer at once); the
** close of the connection,
** for whatever reason, is the task's last callback (state 6). A line that
** does not belong to the exchange (error 4) or more than 4096 bytes without
** a line end (error 5) break the exchange and close the connection.
**
** An exchange that ended (state 5) closes its connection in order. Every
** other close the library makes is abortive: a forced YOT_Agent_Disconnect
** (and the forced long and silence cuts), YOT_Agent_Stop and
** Destroy_YOT_TcpAgent while the exchange runs, a broken exchange. What the
** system still holds to send on that connection is discarded and the
** device's end is reset, so that no line of an exchange the host has seen
** fail reaches the device afterwards (a late tail of a cut download would
** otherwise land behind the next exchange's clear). A disconnect without
** bForce sends what is queued and then closes in order. The close code
** (closeError) does not depend on which way the socket was closed.
**
** An upload's file is written through a buffer: a line reported in state 3
** may not be in the file yet. Before state 5 the file is written out whole
** and closed, so state 5 means the whole upload is in the file. When a
** write fails (a full disk, a file-size limit) the task gets error 7, the
** connection is closed at once and state 5 is never reported; an upload
** that ends without its end line writes out and closes its file before
** state 6, and a failure there is error 7 as well.
**
** A task's state may be polled from any thread: once it reads 6 the library
** touches a task without auto-free no more, and the host may release it.
**
** Connection ids are 32-bit values, never 0, assigned by the agent. Every
** function below answers its failure result for a null agent handle (0, a
** null text, a count of 0, the stopped state) and changes nothing, except
** that YOT_Agent_Connect treats it as an agent that has not started; the
** handle must otherwise be a live agent.
*/
typedef struct YOT_TcpPullAgent YOT_TcpPullAgent;

/* The agent's states, as YOT_Agent_GetState returns them. */
/* clang-format off */
#define YOT_AGENT_STATE_MAP(XX)                                                \
  XX(YOT_AGENT_STARTING, 0, "starting")                                        \
  XX(YOT_AGENT_STARTED, 1, "started")                                          \
  XX(YOT_AGENT_STOPPING, 2, "stopping")                                        \
  XX(YOT_AGENT_STOPPED, 3, "stopped")
/* clang-format on */

typedef enum YOT_AgentState { YOT_AGENT_STATE_MAP(YOT_TEXT_ENUMERATOR_) } YOT_AgentState;

/*
** The agent's error codes, as YOT_Agent_GetLastError returns them, with the
** fixed texts of YOT_Agent_GetLastErrorDesc ("UNKNOWN ERROR" for any other
** code). Every code keeps its value and its text, also those that this
** agent never sets.
*/
/* clang-format off */
#define YOT_AGENT_ERROR_MAP(XX)                                                \
  XX(YOT_AGENT_ERROR_NONE, 0, "SUCCESS")                                       \
  XX(YOT_AGENT_ERROR_ILLEGAL_STATE, 1, "Illegal State")                        \
  XX(YOT_AGENT_ERROR_INVALID_PARAMETER, 2, "Invalid Parameter")                \
  XX(YOT_AGENT_ERROR_SOCKET_CREATE, 3, "Create SOCKET Fail")                   \
  XX(YOT_AGENT_ERROR_SOCKET_BIND, 4, "Bind SOCKET Fail")                       \
  XX(YOT_AGENT_ERROR_SOCKET_PREPARE, 5, "Prepare SOCKET Fail")                 \
  XX(YOT_AGENT_ERROR_SOCKET_LISTEN, 6, "Listen SOCKET Fail")                   \
  XX(YOT_AGENT_ERROR_COMPLETION_PORT_CREATE, 7, "Create IOCP Fail")            \
  XX(YOT_AGENT_ERROR_WORKER_THREAD_CREATE, 8, "Create Worker Thread Fail")     \
  XX(YOT_AGENT_ERROR_DETECTOR_THREAD_CREATE, 9, "Create Detector Thread Fail") \
  XX(YOT_AGENT_ERROR_SOCKET_ATTACH, 10, "Attach SOCKET to IOCP Fail")          \
  XX(YOT_AGENT_ERROR_CONNECT_SERVER, 11, "Connect to Server Fail")             \
  XX(YOT_AGENT_ERROR_NETWORK, 12, "Network Error")                             \
  XX(YOT_AGENT_ERROR_DATA_PROCESS, 13, "Process Data Error")                   \
  XX(YOT_AGENT_ERROR_DATA_SEND, 14, "Send Data Fail")                          \
  XX(YOT_AGENT_ERROR_SSL_ENVIRONMENT, 101, "SSL environment not ready")
/* clang-format on */

typedef enum YOT_AgentError { YOT_AGENT_ERROR_MAP(YOT_TEXT_ENUMERATOR_) } YOT_AgentError;

/* The results of the pull functions YOT_Agent_Fetch, _Peek and _Reduce. */
/* clang-format off */
#define YOT_PULL_RESULT_MAP(XX)                                                \
  XX(YOT_PULL_DONE, 0, "done")                                                 \
  XX(YOT_PULL_SHORT, 1, "fewer bytes queued, or no destination")               \
  XX(YOT_PULL_NO_BUFFER, 2, "no receive buffer")
/* clang-format on */

typedef enum YOT_PullResult { YOT_PULL_RESULT_MAP(YOT_TEXT_ENUMERATOR_) } YOT_PullResult;

/*
** Threads. Every agent function but Destroy_YOT_TcpAgent may be called from
** several host threads at once on the same agent; of concurrent
** YOT_Agent_Start or YOT_Agent_Stop calls, one that finds the agent in the
** wrong state fails with error 1 (Illegal State). Destroy_YOT_TcpAgent is
** the agent's last call: no other call on that agent may run during or
** after it.
**
** From inside a callback the host may call YOT_Agent_Connect, YOT_Agent_Send,
** the YOT_Agent_Disconnect functions, the queries and YOT_Agent_Stop (the
** stop then completes on another thread); YOT_Agent_Wait returns 0 there at
** once while the agent runs, and Destroy_YOT_TcpAgent must not be called.
** The callbacks of one connection never overlap, and a pull function waits
** until the current event of its connection has ended: from inside a
** callback, call the pull functions only for the callback's own connection
** (two callbacks pulling each other's connections would wait for each other
** for ever).
**
** The last error is one value per agent, not per thread: every failing call
** from any thread (and the agent's own threads) stores its code, and no
** successful call clears it. With several threads, the code read after a
** failed call may already be that of another thread's later failure.
*/

/*
** Create_YOT_TcpAgent creates a stopped agent (state 3) whose connections
** use TCP keep-alive with a 10000 ms idle time and a 3000 ms probe interval
** and a 2920-byte socket send buffer. A connection whose device has vanished
** ends within the keep-alive time plus ten intervals (40 s) with closeError
** the system's time-out code, also while sent data waits for its
** acknowledgement (through the connection's user time-out: TCP_USER_TIMEOUT
** on Linux, TCP_MAXRT on Windows; a system that refuses TCP_MAXRT, as Wine
** does, keeps its own retransmission limit for that case). Returns null only
** when memory is exhausted.
*/
YOT_API YOT_TcpPullAgent *YOT_CALL Create_YOT_TcpAgent(void);

/*
** Destroy_YOT_TcpAgent stops the agent when it runs, waits until it has
** stopped and releases it. Stopping closes every connection: every attached
** task receives its state-6 callback before the function returns. A null
** handle is a harmless no-op. Must not be called from inside a callback.
*/
YOT_API void YOT_CALL Destroy_YOT_TcpAgent(YOT_TcpPullAgent *pAgent);

/*
** YOT_Agent_Start starts the agent's worker threads. lpszBindAddress (null
** or empty: any) is the local address of every connection; with
** bAsyncConnect 0 YOT_Agent_Connect connects on the calling thread and runs
** the first callback there, otherwise the connect runs on the agent's
** threads. Returns 1 when started; 0 when the agent is not stopped (error 1,
** "Illegal State") or the bind address is no IPv4 or IPv6 address.
*/
YOT_API int YOT_CALL YOT_Agent_Start(YOT_TcpPullAgent *pAgent, const char *lpszBindAddress,
                                     int bAsyncConnect);

/*
** YOT_Agent_Stop closes every connection (each task receives its state-6
** callback) and stops the agent; from inside a callback the stop completes
** on another thread. Returns 1, or 0 when the agent had not started.
*/
YOT_API int YOT_CALL YOT_Agent_Stop(YOT_TcpPullAgent *pAgent);

/*
** YOT_Agent_Wait waits until the agent has stopped, at most dwMilliseconds
** (0xFFFFFFFF: no limit). Returns 1 once stopped, 0 on time-out and at once
** from inside a callback of a running agent.
*/
YOT_API int YOT_CALL YOT_Agent_Wait(YOT_TcpPullAgent *pAgent, unsigned int dwMilliseconds);

/*
** YOT_Agent_Connect opens a connection to the task's device and attaches
** the task to it. The task's connectionId is set before the connection's
** first event, and the same id is stored into *pdwConnID (when not null).
**
** Returns 1 when the connection is open (synchronous connect) or under way
** (asynchronous connect: a failure then ends in the state-6 callback with
** closeError set). Returns 0 with id 0 when the agent has not started; an
** auto-free task is then released at once, without callback. Returns 0
** with id 0 for a null task. Returns 0 when the connect failed (no close
** event follows): the task then stays with the host, unless it received its
** state-6 callback (refused at the start), after which an auto-free task is
** gone.
*/
YOT_API int YOT_CALL YOT_Agent_Connect(YOT_TcpPullAgent *pAgent, unsigned int *pdwConnID,
                                       YOTTask *pTask);

/*
** YOT_Agent_Send queues iLength bytes from pData on connection dwConnID.
** Returns 1 when queued; 0 for an id that is not open, null data or a
** length of 0 or less.
*/
YOT_API int YOT_CALL YOT_Agent_Send(YOT_TcpPullAgent *pAgent, unsigned int dwConnID,
                                    const unsigned char *pData, int iLength);

/*
** YOT_Agent_Disconnect closes connection dwConnID: with bForce not 0 at
** once, otherwise after what is queued has been sent. Its close (state 6)
** follows. Returns 1, or 0 for an id that is not open.
*/
YOT_API int YOT_CALL YOT_Agent_Disconnect(YOT_TcpPullAgent *pAgent, unsigned int dwConnID,
                                          int bForce);

/*
** YOT_Agent_DisconnectLongConnections closes every connection open for at
** least dwPeriod ms; YOT_Agent_DisconnectSilenceConnections every one on
** which nothing was received or sent for at least dwPeriod ms. bForce as
** for YOT_Agent_Disconnect. Return 1, or 0 when the agent has not started.
*/
YOT_API int YOT_CALL YOT_Agent_DisconnectLongConnections(YOT_TcpPullAgent *pAgent,
                                                         unsigned int dwPeriod, int bForce);
YOT_API int YOT_CALL YOT_Agent_DisconnectSilenceConnections(YOT_TcpPullAgent *pAgent,
                                                            unsigned int dwPeriod, int bForce);

/*
** YOT_Agent_GetConnectionYotTask stores the task attached to connection
** dwConnID into *ppTask: null once the task has been detached at the end of
** its exchange. Returns 1, or 0 (nothing stored) when the id is not an open
** connection or ppTask is null.
*/
YOT_API int YOT_CALL YOT_Agent_GetConnectionYotTask(YOT_TcpPullAgent *pAgent, unsigned int dwConnID,
                                                    YOTTask **ppTask);

/*
** YOT_Agent_GetLastError returns the code of the agent's last failed
** operation (YOT_AGENT_ERROR_MAP): 0 SUCCESS, 1 Illegal State, 2 Invalid
** Parameter, 3 Create SOCKET Fail, 4 Bind SOCKET Fail, 5 Prepare SOCKET
** Fail, 6 Listen SOCKET Fail, 7 Create IOCP Fail, 8 Create Worker Thread
** Fail, 9 Create Detector Thread Fail, 10 Attach SOCKET to IOCP Fail,
** 11 Connect to Server Fail, 12 Network Error, 13 Process Data Error, 14 Send
** Data Fail, 101 SSL environment not ready. A null handle gives 2.
**
** YOT_Agent_GetLastErrorDesc returns that code's fixed text ("UNKNOWN
** ERROR" for any other code), a constant owned by the library; null for a
** null handle.
*/
YOT_API int YOT_CALL YOT_Agent_GetLastError(YOT_TcpPullAgent *pAgent);
YOT_API const char *YOT_CALL YOT_Agent_GetLastErrorDesc(YOT_TcpPullAgent *pAgent);

/*
** YOT_Agent_IsConnected returns 1 when dwConnID is an established
** connection that is not closing, else 0. YOT_Agent_GetConnectionCount
** returns the number of open connections. YOT_Agent_HasStarted returns 1
** while the agent is starting or started. YOT_Agent_GetState returns
** (YOT_AGENT_STATE_MAP) 0 starting, 1 started, 2 stopping or 3 stopped (3 for
** a null handle).
*/
YOT_API int YOT_CALL YOT_Agent_IsConnected(YOT_TcpPullAgent *pAgent, unsigned int dwConnID);
YOT_API unsigned int YOT_CALL YOT_Agent_GetConnectionCount(YOT_TcpPullAgent *pAgent);
YOT_API int YOT_CALL YOT_Agent_HasStarted(YOT_TcpPullAgent *pAgent);
YOT_API int YOT_CALL YOT_Agent_GetState(YOT_TcpPullAgent *pAgent);

/*
** YOT_Agent_GetAllConnectionIDs: with a null pIDs or *pdwCount 0, stores the
** number of open connections into *pdwCount and returns 0. With no open
** connection, stores 0 and returns 1. Otherwise copies at most *pdwCount ids
** (ascending) into pIDs, stores how many, and returns 1. A null pdwCount
** returns 0.
*/
YOT_API int YOT_CALL YOT_Agent_GetAllConnectionIDs(YOT_TcpPullAgent *pAgent, unsigned int *pIDs,
                                                   unsigned int *pdwCount);

/*
** The pull functions read connection dwConnID's receive buffer: the bytes
** of a line whose CR LF has not arrived yet and, after the device's end line
** or clear confirmation, the bytes that came behind it, until the
** connection closes. Bytes they remove are no longer seen by the exchange.
** They never run in the middle of the connection's receive event.
**
** YOT_Agent_Fetch copies the first iLength bytes into pData and removes
** them; YOT_Agent_Peek copies them and leaves them; YOT_Agent_Reduce
** removes them without copying. Each returns (YOT_PULL_RESULT_MAP) 0 when
** done (and for an iLength of 0 or less, doing nothing); 1 when fewer than
** iLength bytes are queued, or pData is null, changing nothing; 2 when
** dwConnID has no receive buffer (no open connection, or already closed).
*/
YOT_API int YOT_CALL YOT_Agent_Fetch(YOT_TcpPullAgent *pAgent, unsigned int dwConnID,
                                     unsigned char *pData, int iLength);
YOT_API int YOT_CALL YOT_Agent_Peek(YOT_TcpPullAgent *pAgent, unsigned int dwConnID,
                                    unsigned char *pData, int iLength);
YOT_API int YOT_CALL YOT_Agent_Reduce(YOT_TcpPullAgent *pAgent, unsigned int dwConnID, int iLength);

/*
** Number conversion. A scaled decimal text is a decimal number written as
** the digits of its value without the decimal point, a comma and the number
** of decimal places: "125,1" is 12.5, "-5,2" is -0.05. Both functions keep no
** state and may be called from any thread. On 32-bit Windows they are
** exported under their decorated names only (_ConVert_StringToDouble@12,
** _ConVert_DoubleToString@16); their result is a one-byte bool, of which only
** the lowest byte of the return register is defined.
*/

/*
** ConVert_StringToDouble reads the first iLength bytes of lpszText (no NUL
** is needed; a NUL among them is part of the text and fails it) as scaled
** decimal text: optional spaces, an optional sign, the mantissa's digits,
** optional spaces, a comma, optional spaces, exactly one digit d (0..9),
** optional spaces. The value is the mantissa, first rounded to the nearest
** single-precision number, divided by 10 to the power d in double precision.
**
** *pdbValue is set to 0.0 first. Returns true and stores the value when the
** text is scaled decimal text; returns false, leaving 0.0, when it is not,
** when the mantissa lies beyond the single-precision range (about 3.4e38),
** when iLength is negative, or when lpszText is null and iLength is not 0.
** A null pdbValue returns false; nothing is read or written through a null
** pointer.
*/
YOT_API bool YOT_CALL ConVert_StringToDouble(const char *lpszText, int iLength, double *pdbValue);

/*
** ConVert_DoubleToString writes dbValue, rounded to three decimals as
** printf's "%.3f" rounds the exact value, as scaled decimal text with the
** trailing zeros of the decimals dropped (12.5 gives "125,1", 100.0 gives
** "100,0", 0.0004 gives "0,0", -0.0001 gives "-0,0").
**
** The text's bytes are copied to the start of lpszBuffer with NO
** terminating NUL; a capacity equal to the text's length is enough. A host
** that wants a terminated string clears its buffer and passes a capacity one
** smaller than the buffer. Returns true when the text was produced and
** copied, and true without writing anything when lpszBuffer is null. Returns
** false and leaves the buffer untouched when iCapacity is smaller than the
** text (or negative), when dbValue is not finite, or when its three-decimal
** form would exceed 127 characters (magnitudes from about 1e123).
*/
YOT_API bool YOT_CALL ConVert_DoubleToString(double dbValue, char *lpszBuffer, int iCapacity);

/*
** YOT_GetConstant returns the code catalogue as one ready-made source text
** of 8066 bytes plus a NUL: the 145 codes as E-language constant
** declarations, as C #define lines and as a C enumeration, in that order.
** Every line ends in CR LF; the E-language section contains two words in
** GBK encoding. Every call returns a new buffer with the same bytes.
**
** The caller owns the buffer and must give it back with YOT_PutFreeConstant
** and no other function. Returns null only when memory is exhausted.
*/
YOT_API char *YOT_CALL YOT_GetConstant(void);

/*
** YOT_PutFreeConstant releases a buffer returned by YOT_GetConstant. The
** buffer must not be used afterwards. A null pointer is a harmless no-op.
*/
YOT_API void YOT_CALL YOT_PutFreeConstant(const char *lpszText);

/*
** YOT_GetVersion returns the version of the library that is loaded, as the
** text YOTSYNC_VERSION had when it was built ("0.1.0"), and
** YOT_GetVersionNumber the same version as YOTSYNC_VERSION_NUMBER
** (major * 1000000 + minor * 1000 + patch: 1000 for 0.1.0). A host compares
** them with the header it was written against, to tell a library of another
** version from the one it expects whatever the library's file is named.
** The text is the library's own: it stays valid while the library is
** loaded and is never freed by the host. Neither function can fail.
*/
YOT_API const char *YOT_CALL YOT_GetVersion(void);
YOT_API int YOT_CALL YOT_GetVersionNumber(void);

/*
** Record builder and data pack.
**
** A record builder (VAKData) holds one record of one data category as a list
** of field texts and formats it as one record line: every field text followed
** by one TAB, the last one too, then CR LF. Field 1 is the category's tag and
** is written by the reset; fields 2 and up are set by number and validated
** as they are set. The categories with a record layout are PLU (147 fields),
** TMT, TMS, SCP, UNT, CLS, SAL, BAR, LCK, DPT, VIP, TIM and PWT.
**
** A data pack (VAKDataPack) collects copies of formatted records of one
** category and saves them, ordered by key, as a download data file. The key
** is the whole number at the start of field 2 for the categories up to LCK
** (code % 30 from 0 to 10) and 0 for the others; records of equal key keep
** the order in which they were pushed.
**
** Both kinds of object are released by the same function, exported as
** Destroy_VAKData and as Destroy_VAKDataPack: either name releases either
** kind of handle (cast the handle to the parameter's type).
**
** A builder or a pack is used by one thread at a time. Every function below
** returns 0 (or null) at once for a null handle and then changes nothing.
*/
typedef struct VAKData VAKData;
typedef struct VAKDataPack VAKDataPack;

/*
** Create_VAKData returns a new record builder reset to the category code % 30
** (any code of a category selects it: 2, 32, 62, ..., 152 are all PLU), as
** VAKData_ResetType would. A code whose category is 0 leaves the builder with
** no type and the message "The data type is NULL. ..."; an unsupported
** category leaves it unsupported with its message. Always returns a builder
** (null only when memory is exhausted).
*/
YOT_API VAKData *YOT_CALL Create_VAKData(int code);

/*
** Destroy_VAKData releases a record builder or a data pack with everything it
** holds; the handle and every text it returned must not be used afterwards.
** A null handle is a harmless no-op. The same function is exported as
** Destroy_VAKDataPack.
*/
YOT_API void YOT_CALL Destroy_VAKData(VAKData *hData);

/*
** VAKData_ResetType drops every field and resets the record to the defaults
** of category code % 30 (integers "0", decimals "0,0", texts empty, a few
** fields with their own default). Returns 1 for a supported category. Returns
** 0 for code 0 ("The data type is NULL. You need to reset the data type before
** operating"; the builder then has no type) and for an unsupported category,
** including any non-zero multiple of 30 and negative codes ("This version
** library does not support processing this data category"; the builder then
** formats as CR LF alone). A successful reset leaves the last message alone.
*/
YOT_API int YOT_CALL VAKData_ResetType(VAKData *hData, int code);

/*
** VAKData_SetItem validates lpszText by the kind of field iIndex and stores
** it, replacing the field's text. Returns 1 when stored, 0 when refused; a
** refusal leaves its message for VAKData_GetLastError and changes no field,
** except that a text message refused for its length empties its field.
**   text field       any bytes but TAB, CR and LF, stored unchanged, up to
**                    the field's limit in bytes
**   integer field    optional sign and digits (empty is 0), at most the
**                    field's limit, stored as its value ("007" as "7")
**   decimal field    a decimal number, stored as scaled decimal text
**                    ("12.50" as "125,1")
**   text message     PLU fields 17-23, 80-92 and 103-122: the group's texts
**                    together at most 706, 666 and 666 bytes
** Field 1 (the tag), fields outside the record, a builder with no type or an
** unsupported one, and a null text are refused. A number beyond 32 bits is
** refused as an integer of the wrong form. A null text is refused with the
** integer or decimal format message in those fields and with "The parameter
** transfer data is NULL" in text and text message fields.
**
** A text or text message holding a TAB (it would end the field early), a CR
** or an LF (either would end the record line, splitting the record or adding
** one) is refused whatever its length, the field keeping its text, with the
** message "The parameter transfer data holds a byte that would break the
** record line: field N, byte 0x0A (LF)" (0x09 (TAB), 0x0D (CR)) for the
** first such byte. The number and time setters take none of these bytes.
*/
YOT_API int YOT_CALL VAKData_SetItem(VAKData *hData, int iIndex, const char *lpszText);

/*
** VAKData_SetDiscountToPLU writes the discount of a PLU record: dwLowerBound
** (0 to 3) to field 34, lpszLowerBound (a decimal number) to field 36,
** dwUpperBound (0 to 3) to field 35 and lpszUpperBound to field 37, in that
** order. Returns 1 when all four are stored. Returns 0 with a message naming
** the parameter at fault; fields stored before the failing step keep their
** new texts. A builder not reset to PLU is refused with "The currently set
** data class does not support calling this interface".
*/
YOT_API int YOT_CALL VAKData_SetDiscountToPLU(VAKData *hData, unsigned int dwLowerBound,
                                              const char *lpszLowerBound, unsigned int dwUpperBound,
                                              const char *lpszUpperBound);

/*
** VAKData_SetActivityRuleToPLU writes activity rule dwRuleIndex (1 to 6; its
** five fields start at 38, 43, 48, 53, 93 and 98) of a PLU record: the
** condition type (0, 1, or 2 for a time period), the option (at most 127),
** the lower bound, the upper bound (note their order in the parameter list)
** and the rule's value. For a time period the bounds are times of day
** ("0830.0" or "830", 0 to 2359) stored as "830,0"; otherwise they are
** decimal numbers. Returns 1 when all five fields are stored; 0 with a
** message naming the parameter at fault, fields stored before the failing
** step keeping their new texts.
*/
YOT_API int YOT_CALL VAKData_SetActivityRuleToPLU(VAKData *hData, int dwRuleIndex,
                                                  int dwConditionType, int dwRuleOption,
                                                  const char *lpszUpperBound,
                                                  const char *lpszLowerBound,
                                                  const char *lpszRuleValue);

/*
** VAKData_Format returns the record line: every field's text followed by a
** TAB, then CR LF ("CR LF" alone for an unsupported builder). Returns null,
** with the NULL-type message, while the builder has no type.
**
** The line and the last message are one text owned by the builder: the
** pointer returned here and by VAKData_GetLastError stays valid and unchanged
** until the next call on this builder that formats or fails, or until the
** builder is released. Copy it to keep it.
*/
YOT_API const char *YOT_CALL VAKData_Format(VAKData *hData);

/*
** VAKData_GetLastError returns the builder's one text: the message of the
** last failure or the line of the last VAKData_Format, whichever came last;
** the empty text before either. Successful operations leave it alone. Owned
** by the builder, valid as for VAKData_Format. Null for a null handle.
*/
YOT_API const char *YOT_CALL VAKData_GetLastError(VAKData *hData);

/*
** Create_VAKDataPack returns a new, empty data pack of category code % 30. A
** code whose category is 0 (eDWL_NIL, eDAT_NIL, ...) leaves the category to
** the first record pushed. Null only when memory is exhausted.
*/
YOT_API VAKDataPack *YOT_CALL Create_VAKDataPack(int code);

/*
** Destroy_VAKDataPack is Destroy_VAKData under a second name: it releases a
** data pack (or a record builder) with everything it holds; null is a no-op.
*/
YOT_API void YOT_CALL Destroy_VAKDataPack(VAKDataPack *hPack);

/*
** VAKDataPack_Push formats the record (which replaces the builder's text by
** its line) and appends a copy of the line with its key; later changes to
** the builder do not reach the pack. A record whose sort key an earlier
** record of the pack has is added all the same (a device keeps only the
** last of them): VAKFileCheck_RunPack tells it, with every other record
** that would not come back as written. Returns 1 when added. Returns 0 for a
** null record handle (no message), for a record of another category than
** the pack's ("Different data types!It is not allowed to gather together!")
** and for a record with no type ("The data type is NULL. ..."); the pack is
** then unchanged.
*/
YOT_API int YOT_CALL VAKDataPack_Push(VAKDataPack *hPack, VAKData *hData);

/*
** VAKDataPack_Clear removes every record and leaves the category to the next
** record pushed, whatever code the pack was created with. The last message
** stays.
*/
YOT_API void YOT_CALL VAKDataPack_Clear(VAKDataPack *hPack);

/*
** VAKDataPack_SaveFile writes the download data file lpszFileName: the lines
** of every record in ascending key order, nothing before, between or after
** them, no line-end translation. An existing file is truncated and replaced.
** The records stay in the pack, in key order, and can be saved again.
** Returns 1 when the whole file was written. Returns 0 with a message:
**   "File name cannot be empty"                     null file name
**   "Data is empty,A blank file will be generated"  no records; the file
**                                                   is written as CR LF
**   "File cannot be created / opened"               the file did not open
**   "File cannot be written completely"             a write or the close
**                                                   failed (the file is
**                                                   incomplete)
*/
YOT_API int YOT_CALL VAKDataPack_SaveFile(VAKDataPack *hPack, const char *lpszFileName);

/*
** VAKDataPack_GetLastError returns the message of the pack's last failed
** operation, the empty text when none failed. Owned by the pack; valid until
** the next failure on the pack or its release. Null for a null handle.
*/
YOT_API const char *YOT_CALL VAKDataPack_GetLastError(VAKDataPack *hPack);

/*
** Upload parser.
**
** A parser reads a file that an upload exchange wrote and keeps the records
** of its own category: one record per data line for the categories up to PWT,
** one record per group for LAB, REP and ORP (the group's head line with its
** companion lines "LAS"/"RES"/"ORS" as sub-items, collected at its closing
** line "LAE"/"REE"/"ORE"). Lines are cut at line feeds and split at TABs;
** each TAB ends one field, and bytes after the last TAB of a line are no
** field. Whole-number fields come back without leading zeros ("0012" as
** "12") and scaled decimal fields as ordinary decimal text ("1250,2" as
** "12.50"); a line whose conversion fails is dropped whole. Command, end and
** other lines are skipped. A data line with another number of fields than
** its category's record has is kept with the fields it has (columns past
** them are out of range), as files stored by earlier versions were read;
** the upload reader (VAKReader) tells such a line with its reason.
**
** Rows and sub-item indexes count from 0, columns (field positions) from 1;
** column 1 is the tag. Every text returned is owned by the parser and stays
** valid until its next VAKParser_Parse or its release. A parser is used by
** one thread at a time. Every function below but Create_VAKParser returns 0
** (or null) at once for a null handle.
*/
typedef struct VAKParser VAKParser;

/*
** Create_VAKParser returns a new parser, with no records, for the category
** code % 30 (any code of the category). A code whose category is 0 or
** negative makes a parser that accepts no line. Null only when memory is
** exhausted.
*/
YOT_API VAKParser *YOT_CALL Create_VAKParser(int code);

/* Destroy_VAKParser releases a parser and its records; null is a no-op. */
YOT_API void YOT_CALL Destroy_VAKParser(VAKParser *hParser);

/*
** VAKParser_Parse reads the file lpszFileName (opened in byte mode) and
** replaces the parser's records by those it holds. Returns the number of
** records; 0 when the file cannot be read (no records are kept then).
*/
YOT_API int YOT_CALL VAKParser_Parse(VAKParser *hParser, const char *lpszFileName);

/*
** VAKParser_GetItemTextFormIndex returns the text of field iColumn of record
** dwRow, or null when the row or column is out of range (column 0 and
** negative values included).
*/
YOT_API const char *YOT_CALL VAKParser_GetItemTextFormIndex(VAKParser *hParser, unsigned int dwRow,
                                                            int iColumn);

/*
** VAKParser_GetSubItemTextFormIndex returns the text of field iColumn of
** sub-item dwSubIndex of record dwRow (column 1 is "LAS", "RES" or "ORS"), or
** null when any of the three is out of range.
*/
YOT_API const char *YOT_CALL VAKParser_GetSubItemTextFormIndex(VAKParser *hParser,
                                                               unsigned int dwRow,
                                                               unsigned int dwSubIndex,
                                                               int iColumn);

/*
** VAKParser_GetSubItemCount returns the number of sub-items of record dwRow
** (0 for the categories without groups), or 0 for a row out of range.
*/
YOT_API int YOT_CALL VAKParser_GetSubItemCount(VAKParser *hParser, unsigned int dwRow);

/*
** Data files checked and read.
**
** The library reads its own file formats for its hosts, so that no host
** writes the rules again: a download data file is checked before any device
** is contacted (what the download exchange would send, and every line it
** would leave out, that cannot arrive whole or that would not come back as
** written), a data pack by the same rules before it is saved
** (VAKFileCheck_RunPack), and an upload file is read
** as its bytes come with every line accounted for (a record, or a line that
** did not become one, with its reason). VAKParser_Parse is a loop over the
** upload reader.
**
** Each line that does not count is named by a line number (from 1; 0 for
** the file as a whole) and a reason from one table, shared by the check and
** the reader: XX(name, value, text), the text a short label. The texts the
** objects return say the same with the detail of the line.
*/
/* clang-format off */
#define YOT_LINE_REASON_MAP(XX)                                                        \
  XX(YOT_LINE_BYTE_ORDER_MARK, 1, "the file begins with a byte-order mark")            \
  XX(YOT_LINE_OTHER_CATEGORY, 2, "a line of another category")                         \
  XX(YOT_LINE_NO_CATEGORY, 3, "a line of no category")                                 \
  XX(YOT_LINE_TOO_LONG, 4, "a line over 4096 bytes with its CR LF")                    \
  XX(YOT_LINE_CUT_SHORT, 5, "the last line has no CR LF")                              \
  XX(YOT_LINE_FIELD_COUNT, 6, "a record whose number of fields is not its category's") \
  XX(YOT_LINE_NO_RECORD, 7, "no line of the category")                                 \
  XX(YOT_LINE_NUMBER_FIELD, 8, "a number field that does not convert")                 \
  XX(YOT_LINE_OPEN_GROUP, 9, "a group without its companion or end line")              \
  XX(YOT_LINE_UNREADABLE, 10, "the file could not be read")                            \
  XX(YOT_LINE_REPEATED_KEY, 11, "a record whose sort key an earlier record has")       \
  XX(YOT_LINE_READS_BACK_OTHERWISE, 12, "a decimal that reads back as another number")
/* clang-format on */

typedef enum YOT_LineReason { YOT_LINE_REASON_MAP(YOT_TEXT_ENUMERATOR_) } YOT_LineReason;

/*
** The issues a check keeps of one run: the first YOT_ISSUE_LIMIT in line
** (or record) order, and after them the issue of the file as a whole
** (line 0: no line would be sent, the file could not be read), which is
** always kept. Every issue is counted by its reason all the same
** (VAKFileCheck_GetReasonCount), so a file of any size and any number of
** bad lines costs a check the same memory. The upload reader keeps no
** issue at all: it hands each out in its place and counts them
** (VAKReader_GetReasonCount).
*/
#define YOT_ISSUE_LIMIT 1000

/* What VAKReader_Next has at hand (XX(name, value, text)). */
/* clang-format off */
#define YOT_READ_RESULT_MAP(XX)                                                \
  XX(YOT_READ_NONE, 0, "nothing more until more bytes are fed")                \
  XX(YOT_READ_RECORD, 1, "a record")                                           \
  XX(YOT_READ_SKIPPED, 2, "a line that did not become a record")
/* clang-format on */

typedef enum YOT_ReadResult { YOT_READ_RESULT_MAP(YOT_TEXT_ENUMERATOR_) } YOT_ReadResult;

/*
** A data file check (VAKFileCheck) reads a download data file of one
** category line by line, by the same line rule and the same test of each
** line as the download exchange: a line feed ends a line, a CR right before
** it belongs to the line end, and a line is sent when it is a data line of
** the category. Its issues, in line order:
**   1 byte-order mark  the file begins with EF BB BF (line 1 is not sent)
**   2 other category   a data line of another category (not sent)
**   3 no category      a line that is no data line (not sent); blank lines
**                      (nothing, or CR alone, before the line feed) are
**                      left out without an issue
**   4 too long         a line sent that is over 4096 bytes with its CR LF:
**                      a device sends back no longer line
**   5 cut short        the last line has no line feed, whatever it holds
**                      (the file lost at least its last line end); that
**                      line has no other issue but a byte-order mark
**   6 field count      a data line of a category with a record layout whose
**                      number of fields (each ended by a TAB) is not the
**                      layout's (PLU 147, ...)
**   7 no record        no line of the file would be sent (line 0)
**  10 unreadable       the file did not open or a read failed (line 0)
**  11 repeated key     a line sent of a keyed category (INF to LCK) whose
**                      sort key (field 2, as the data pack orders it) an
**                      earlier line has: a device keeps only the last
**                      record of a key, so the earlier one is lost
**  12 reads back       a decimal field whose text reads back, through the
**     otherwise        upload reader, as another number (a device holds a
**                      decimal's digits to single precision: 1234567.89
**                      reads back as 1234567.92)
** Each line sent that has no issue 4, 5 or 6 is read back as an upload
** would bring it, for issue 12. Issues 11 and 12 concern a file
** that arrives whole: a host weighs them (the yotsync tool refuses a
** repeated key when it builds a file and warns about a decimal) and
** VAKFileCheck_Refuses leaves them out.
**
** A check holds the issues of its last run, at most YOT_ISSUE_LIMIT of
** them (the first, in line order) and a count of every reason; it keeps no
** line of the file (only the sort key and number of each line sent, for
** issue 11: 8 bytes a line). It is used by one thread at a time; every
** function below but Create_VAKFileCheck returns 0 (or null, or -1 for the
** two runs) at once for a null handle.
*/
typedef struct VAKFileCheck VAKFileCheck;

/*
** Create_VAKFileCheck returns a new check for the category code % 30 (any
** code of the category: 2, 62, 152 are all PLU). A code whose category is 0
** or negative finds no line to send. Null only when memory is exhausted.
*/
YOT_API VAKFileCheck *YOT_CALL Create_VAKFileCheck(int code);

/* Destroy_VAKFileCheck releases a check and its issues; null is a no-op. */
YOT_API void YOT_CALL Destroy_VAKFileCheck(VAKFileCheck *hCheck);

/*
** VAKFileCheck_Run reads the file lpszFileName (in byte mode) and replaces
** the check's issues by the file's. Returns the number of lines the download
** exchange would send, or -1 when the file cannot be read (a null name
** included), with the one issue 10 then.
*/
YOT_API int YOT_CALL VAKFileCheck_Run(VAKFileCheck *hCheck, const char *lpszFileName);

/*
** VAKFileCheck_RunPack checks the records of the data pack hPack, each line
** as VAKDataPack_SaveFile would write it, and replaces the check's issues by
** theirs: the issues are numbered by record (push order, from 1) where a
** file's are numbered by line, and the rules are the pack's category's
** (the check's own category is not used). For each record, in this order:
** 4 its line is over 4096 bytes with its CR LF; 11 its sort key is that of
** an earlier record (the earlier record's number is the issue's detail);
** 8 the upload reader would drop the record: a number field of it does
** not convert (a decimal of more than 9 decimals; the issue's text is the
** reader's); 12 a decimal of it reads back as another number. A host that
** checks as it pushes passes dwFromRecord, the number of the first record
** it has not checked yet: only records from it on are checked (a repeated
** key still against every record before them), and a check per push costs
** one record's work; 0 or 1 checks the whole pack. Returns the number of
** records in the pack, -1 for a null pack (with no issue).
*/
YOT_API int YOT_CALL VAKFileCheck_RunPack(VAKFileCheck *hCheck, VAKDataPack *hPack,
                                          unsigned int dwFromRecord);

/*
** VAKFileCheck_GetIssueCount returns the number of issues kept of the last
** run: all of them, or the first YOT_ISSUE_LIMIT (and the file's own issue
** after them, when there is one).
*/
YOT_API int YOT_CALL VAKFileCheck_GetIssueCount(VAKFileCheck *hCheck);

/*
** VAKFileCheck_GetReasonCount returns the number of issues of reason
** iReason (YOT_LINE_REASON_MAP) in the last run, kept or not; iReason 0
** counts every issue. 0 for a reason the table does not have.
*/
YOT_API int YOT_CALL VAKFileCheck_GetReasonCount(VAKFileCheck *hCheck, int iReason);

/*
** VAKFileCheck_GetIssue stores the line number (from 1; 0 for the file as a
** whole) and the reason (YOT_LINE_REASON_MAP) of issue dwIndex (from 0) and
** returns 1; returns 0 and stores nothing for an index out of range. Either
** pointer may be null.
*/
YOT_API int YOT_CALL VAKFileCheck_GetIssue(VAKFileCheck *hCheck, unsigned int dwIndex,
                                           unsigned int *pdwLine, int *piReason);

/*
** VAKFileCheck_GetIssueText returns issue dwIndex in words, with its detail
** where there is some ("17 fields, PLU has 147"); null for an index out of
** range. Owned by the check, valid until its next run or its release.
*/
YOT_API const char *YOT_CALL VAKFileCheck_GetIssueText(VAKFileCheck *hCheck, unsigned int dwIndex);

/*
** VAKFileCheck_GetIssueDetail stores the field an issue concerns (2 for a
** repeated key, the decimal's field for 12, the field that does not convert
** for 8, 0 for the others) and, for a repeated key, the number of the
** earlier line (or record) that has the key (0 for the others); returns 1,
** or 0 with nothing stored for an index out of range. Either pointer may be
** null.
**
** VAKFileCheck_GetIssueValue returns the two values of an issue that has
** them: with bReadBack 0 the value as the line holds it, otherwise as it
** reads back. For 12 the decimal in ordinary decimal text, exact
** ("1234567.89") and as the upload reader gives it ("1234567.92"); for 11
** the sort key as the pack orders it, both times ("7" for "007"). Null for
** the other issues and for an index out of range. Owned by the check, valid
** as for VAKFileCheck_GetIssueText.
*/
YOT_API int YOT_CALL VAKFileCheck_GetIssueDetail(VAKFileCheck *hCheck, unsigned int dwIndex,
                                                 int *piField, unsigned int *pdwEarlier);
YOT_API const char *YOT_CALL VAKFileCheck_GetIssueValue(VAKFileCheck *hCheck, unsigned int dwIndex,
                                                        int bReadBack);

/*
** VAKFileCheck_Refuses returns 1 when an issue of the last run (kept or
** not) means that the file cannot arrive whole or that a record of it would
** not come back from a device (reasons 1, 4, 5, 6, 7, 8 and 10), 0 when
** every issue is a line left out (2, 3), one for the host to weigh (11,
** 12), or there is none.
*/
YOT_API int YOT_CALL VAKFileCheck_Refuses(VAKFileCheck *hCheck);

/*
** An upload reader (VAKReader) takes the bytes of an uploaded file of one
** category as they come, in pieces of any size, and gives its records in
** file order, each line that does not become a record in its place among
** them. Its records are the parser's (see "Upload parser" above: the same
** lines, fields and conversions); the lines that become none:
**   2 other category   a data, companion or end line of another category
**   3 no category      a line with bytes but no field, or whose first field
**                      is no tag (command, end and version lines of the
**                      exchange and blank lines are passed over silently)
**   5 cut short        the last line has no line feed (see below)
**   6 field count      a data line of the category with a record layout
**                      (PLU, TMT, ...: `yotsync categories`) whose number
**                      of fields is not the layout's (a PLU line cut to 72
**                      of its 147 fields); its fields stay readable (see
**                      below)
**   8 number field     a line of the category with a number field that
**                      does not convert
**   9 open group       a LAB, REP or ORP group without a companion line
**                      before its end line, without its end line, or a
**                      companion or end line outside a group
** Besides the bytes fed whose lines VAKReader_Next has not reached yet (so
** feed it in pieces, reading the results after each), the reader holds the
** bytes of one line and of one group, never the file.
**
** A last line without line feed (after VAKReader_Finish) is cut short. When
** it would otherwise have completed a record (a whole data line, or the end
** line of a whole group), the result is YOT_READ_SKIPPED with reason 5 and
** the record can still be read through the item functions (item count above
** 0): VAKParser_Parse keeps such a record, as it always has; a host that
** wants only whole records leaves it. A record of another number of fields
** (reason 6) is the same: skipped, its fields readable, and kept by
** VAKParser_Parse, whose records are one per data line of the category
** (stored files parse as they always have); the yotsync tool's `parse`
** and the Python package give it as a skipped line, not a record.
**
** A reader is used by one thread at a time. Every function below but
** Create_VAKReader returns 0 (or null) at once for a null handle. Texts
** stay valid until the next VAKReader_Next, VAKReader_Feed or
** VAKReader_Finish on the reader, or its release.
*/
typedef struct VAKReader VAKReader;

/*
** Create_VAKReader returns a new reader for the category code % 30 (any code
** of the category). A code whose category is 0 or negative makes a reader
** that takes no line as a record. Null only when memory is exhausted.
*/
YOT_API VAKReader *YOT_CALL Create_VAKReader(int code);

/* Destroy_VAKReader releases a reader and what it holds; null is a no-op. */
YOT_API void YOT_CALL Destroy_VAKReader(VAKReader *hReader);

/*
** VAKReader_GetReasonCount returns the number of results of reason iReason
** (YOT_LINE_REASON_MAP) that VAKReader_Next (or VAKReader_NextRecords) has
** handed out since the reader was created; iReason 0 counts every skipped
** result. The reader keeps no list of them: a host that keeps the skipped
** lines keeps the first YOT_ISSUE_LIMIT and these counts, in bounded
** memory whatever the file. 0 for a reason the table does not have.
*/
YOT_API int YOT_CALL VAKReader_GetReasonCount(VAKReader *hReader, int iReason);

/*
** VAKReader_Feed hands the reader the next iLength bytes of the file (copied;
** pData may be reused at once). Returns 1; 0 when memory is exhausted, when
** iLength is negative, when pData is null and iLength is not 0, or after
** VAKReader_Finish (the bytes are then not taken).
*/
YOT_API int YOT_CALL VAKReader_Feed(VAKReader *hReader, const char *pData, int iLength);

/*
** VAKReader_Finish tells the reader that the file ends: bytes after its last
** line feed are its last line, cut short, and a group still open is closed
** without its end line. Returns 1 (0 for a null handle).
*/
YOT_API int YOT_CALL VAKReader_Finish(VAKReader *hReader);

/*
** VAKReader_Next moves to the next result (YOT_READ_RESULT_MAP): 1 a record
** is at hand; 2 a line (or group) that did not become a record; 0 nothing
** more until more bytes are fed or, after VAKReader_Finish, the end. 0 when
** memory is exhausted: the results of the line at hand are lost, and the
** next call goes on with the line after it.
*/
YOT_API int YOT_CALL VAKReader_Next(VAKReader *hReader);

/*
** VAKReader_GetLineNumber returns the number (from 1) of the result's first
** line: the record's data line, or the line skipped (a group's first line).
** VAKReader_GetLineCount returns the number of lines the result spans: 1, or
** a group's lines. Both 0 before the first result.
*/
YOT_API unsigned int YOT_CALL VAKReader_GetLineNumber(VAKReader *hReader);
YOT_API unsigned int YOT_CALL VAKReader_GetLineCount(VAKReader *hReader);

/*
** VAKReader_GetReason returns the reason (YOT_LINE_REASON_MAP) of a skipped
** result, 0 for a record. VAKReader_GetReasonText returns it in words with
** the detail of the line ("PLU record skipped: a number field does not
** convert (field 6: '12.5')"), the empty text for a record; owned by the
** reader.
*/
YOT_API int YOT_CALL VAKReader_GetReason(VAKReader *hReader);
YOT_API const char *YOT_CALL VAKReader_GetReasonText(VAKReader *hReader);

/*
** VAKReader_GetLine returns the bytes of the result's first line without its
** line feed (a CR before it included) and stores their number in *piLength
** (when piLength is not null); the line may hold NUL bytes. Null before the
** first result.
*/
YOT_API const char *YOT_CALL VAKReader_GetLine(VAKReader *hReader, int *piLength);

/*
** VAKReader_GetItemCount returns the number of fields of the record at hand
** (column 1 is the tag), 0 when no record can be read (a skipped line that
** is not a cut-short record). VAKReader_GetItemText returns field iColumn
** (from 1) converted as the parser converts it; VAKReader_GetItemRaw returns
** it as its bytes stood on the line, with their number in *piLength (when
** not null), NUL-terminated. Null for a column out of range.
*/
YOT_API int YOT_CALL VAKReader_GetItemCount(VAKReader *hReader);
YOT_API const char *YOT_CALL VAKReader_GetItemText(VAKReader *hReader, int iColumn);
YOT_API const char *YOT_CALL VAKReader_GetItemRaw(VAKReader *hReader, int iColumn, int *piLength);

/*
** VAKReader_GetItemBlock returns every field of the record at hand in one
** text, for hosts that take a record in one call: converted as
** VAKReader_GetItemText gives them (bRaw 0) or as their bytes stood on the
** line as VAKReader_GetItemRaw gives them (bRaw not 0), in column order,
** each followed by a NUL; *piLength (when not null) is their number of
** bytes, the NULs included. A field may hold a NUL byte of its own (a line
** may), so a block that splits into more pieces than VAKReader_GetItemCount
** is read field by field. Null when no record can be read.
*/
YOT_API const char *YOT_CALL VAKReader_GetItemBlock(VAKReader *hReader, int bRaw, int *piLength);

/*
** VAKReader_NextRecords moves on as VAKReader_Next does, many records in one
** call, for hosts where each call costs: each record goes into the caller's
** space while it has no companion lines, none of its fields holds a NUL, and
** it fits whole: its fields converted (as VAKReader_GetItemBlock with bRaw 0
** gives them) after the previous record's in pText, its fields as their
** bytes stood (bRaw not 0) the same way in pRaw, and four numbers in
** pdwInfo: its line number, its number of fields, and the bytes it took in
** pText and in pRaw. pdwInfo has room for iMaxRecords records (4 each);
** iTextSize and iRawSize are the bytes of pText and pRaw. *piRecords is the
** number of records copied. Returns the first result that was not copied
** (YOT_READ_RESULT_MAP), which is then the result at hand and is read as
** after VAKReader_Next: 0 when the reader needs more bytes or has ended.
** A record that does not fit is the result at hand, so a call always moves
** on. 0 with *piRecords 0 for a null handle or a size below 0.
*/
YOT_API int YOT_CALL VAKReader_NextRecords(VAKReader *hReader, char *pText, int iTextSize,
                                           char *pRaw, int iRawSize, unsigned int *pdwInfo,
                                           int iMaxRecords, int *piRecords);

/*
** VAKReader_GetSubItemCount returns the number of companion lines of the
** group at hand (0 for the categories without groups);
** VAKReader_GetSubItemText returns field iColumn (from 1; column 1 is
** "LAS", "RES" or "ORS") of companion line dwSubIndex (from 0), or null when
** either is out of range.
*/
YOT_API int YOT_CALL VAKReader_GetSubItemCount(VAKReader *hReader);
YOT_API const char *YOT_CALL VAKReader_GetSubItemText(VAKReader *hReader, unsigned int dwSubIndex,
                                                      int iColumn);

/*
** Runs over many devices.
**
** A fleet (YOTFleet) runs one download, upload, clear or check over a list
** of devices with the rules every host of the library shares: which
** devices (one by one, or a hosts list), in what order and how many at once
** (within the agent's 10000 connections and the process's open-file
** limit: past either the rest wait their turn, never fail for it), when a
** failed exchange is tried again (YOT_Task_CanRetry's failures and the
** fleet's own silence cut), when silence ends an exchange, what a stop
** leaves behind, the words of each outcome and the result document. A host
** sets the devices and the settings, starts the run on the fleet's own
** thread, follows it by polling (or a callback) and reads every device's
** result when it has ended.
**
** Devices. A hosts list holds one device a line: ADDRESS[:PORT] with an
** optional name after it (blanks between), a name holding blanks or '#'
** written in double quotes ("front ""A"" scale": a quote inside doubled),
** '#' outside quotes to the end of the line a comment, blank lines and CR LF
** line ends allowed, a UTF-8 byte-order mark at its start ignored; an
** address is HOST, HOST:PORT, [IPv6] or [IPv6]:PORT (port 1..65535, default
** YOT_DEFAULT_PORT). A host name is tried at each address it resolves to, in
** the resolver's order (localhost: 127.0.0.1 and ::1 where the system lists
** both), before the device fails. A list whose bytes
** are not UTF-8 is read as GBK: its names are kept as UTF-8 for every
** output. Refused, with the place in YOT_Fleet_GetLastError ("hosts.txt:3:
** bad device address 'x:'"): a line that is none of that, a name with a
** control byte, and at YOT_Fleet_Start a device named twice (by its resolved
** address and port: localhost and 127.0.0.1 are one device), two devices of
** one name, or two whose names make one upload file name (compared in any
** letter case). A device's name is its label in every output; a device
** without a name is labelled by its address (HOST:PORT, [IPv6]:PORT).
**
** Files. A download's data file is checked (as VAKFileCheck checks it)
** before any device is contacted: a refused file ends the run in state
** YOT_FLEET_REFUSED with nothing contacted, and the check's messages are
** the fleet's YOT_FLEET_TEXT_CHECK text. An upload writes each device's
** records into a temporary file beside its target (TARGET.tmp), which
** replaces the target only once that device's exchange has finished; an
** unfinished one is removed (or, with YOT_FLEET_KEEP_PARTIAL, kept as
** TARGET.partial), so every target is complete or absent. With one device
** the target is the file set by YOT_Fleet_SetFile; with several (or with
** YOT_FLEET_FILE_BY_DEVICE 1) each device writes STEM.NAME.EXT for a file
** STEM.EXT, NAME the device's name or HOST_PORT, the bytes no file system
** takes in a name (/ \ : * ? " < > | and control bytes) written as '_',
** and a NAME too long for one file name cut (whole UTF-8 characters) so
** that STEM.NAME.EXT and its temporary name fit in 255 bytes; the device
** keeps its whole name in every other output, and YOT_Fleet_Start refuses
** two devices whose cut names make one file.
** The fleet's paths in (YOT_Fleet_SetFile, YOT_Fleet_AddHostsFile) are the
** system's narrow paths, as every path of this header (the ANSI code page
** on Windows); the file names it gives out (YOT_FLEET_DEVICE_FILE,
** YOT_FLEET_TEXT_TEMPORARY, the result document) are UTF-8, and on Windows
** it names, creates and renames the upload files through the wide API, so
** that a device name in any script is the file's name under any code page.
**
** A stop (YOT_Fleet_Stop) ends the run as an interrupt: the finished
** devices' files are kept, the rest absent, and every device that had not
** finished is YOT_DEVICE_INTERRUPTED with the reason "interrupted".
**
** Threads. A fleet's functions may be called from any host thread, also
** while its run goes on (the settings and the devices then refuse a change);
** Destroy_YOTFleet is its last call. The run goes on the fleet's own thread;
** the callback is called on that thread, where it may call every function
** but Destroy_YOTFleet, YOT_Fleet_Wait (which returns 0 there at once) and
** YOT_Fleet_Start (refused there).
** Texts are written into the host's buffers (a null buffer or a capacity of
** 0 or less asks for the length), except YOT_Fleet_GetLastError's.
**
** Every function but Create_YOTFleet answers its failure result (0, -1, a
** null text) for a null handle, and Destroy_YOTFleet(NULL) is a no-op.
*/
typedef struct YOTFleet YOTFleet;

/*
** The fleet's callback: called on the fleet's thread about ten times a
** second while the run goes on and once after it has ended (the state is
** then YOT_FLEET_ENDED or YOT_FLEET_REFUSED), with the host's own context
** value as given to YOT_Fleet_SetCallback.
*/
typedef void(YOT_CALL *YOTFleetCallback)(YOTFleet *hFleet, void *pContext);

/* What a fleet runs (YOT_Fleet_SetCommand). */
/* clang-format off */
#define YOT_FLEET_COMMAND_MAP(XX)                                              \
  XX(YOT_FLEET_DOWNLOAD, 0, "download")                                        \
  XX(YOT_FLEET_UPLOAD, 1, "upload")                                            \
  XX(YOT_FLEET_CLEAR, 2, "clear")                                              \
  XX(YOT_FLEET_CHECK, 3, "check")
/* clang-format on */

typedef enum YOT_FleetCommand { YOT_FLEET_COMMAND_MAP(YOT_TEXT_ENUMERATOR_) } YOT_FleetCommand;

/*
** The settings of a run (YOT_Fleet_SetOption, YOT_Fleet_GetOption), each a
** number: XX(name, value, text), the text the setting's name in messages.
**   0 parallel           exchanges open at once, 0..4294967295; 0 (the
**                        default) all that fit the connection cap and the
**                        open-file limit; past them the rest wait
**   1 retries            attempts after the first, 0..100 (default 0)
**   2 retry delay        seconds before the first retry, 0..3600 (default
**                        1), doubled for each further one (at most 3600)
**                        and spread by a random part of up to a half
**   3 connect timeout    seconds a connect may take, 1..3600 (default 10)
**   4 silence timeout    seconds without a byte moving after which the
**                        fleet cuts an exchange, 0..4294967, 0 never
**                        (default 30)
**   5 keep partial       1: an unfinished upload kept as TARGET.partial
**   6 strict             1: a download's data file with lines the download
**                        leaves out is refused
**   7 file by device     1: each device writes STEM.NAME.EXT even alone
**   8 check only         1: each device is connected to and the connection
**                        closed without a command; nothing is sent and no
**                        file written (a download's data file is still
**                        checked first). YOT_FLEET_CHECK is a check for no
**                        command in particular.
**   9 replace            1: a download first clears the category on each
**                        device, then downloads, one run per device (each
**                        step tried again as any exchange is). A device
**                        whose clear fails is not downloaded to ("the
**                        clear failed: WHY"); one whose download fails
**                        after its clear holds none of the category's
**                        records ("cleared, then the download failed:
**                        WHY"). Attempts count both steps.
** A value out of its range, NaN or not a whole number where one is needed
** is refused with a message naming the setting.
*/
/* clang-format off */
#define YOT_FLEET_OPTION_MAP(XX)                                               \
  XX(YOT_FLEET_PARALLEL, 0, "parallel")                                        \
  XX(YOT_FLEET_RETRIES, 1, "retries")                                          \
  XX(YOT_FLEET_RETRY_DELAY, 2, "retry delay")                                  \
  XX(YOT_FLEET_CONNECT_TIMEOUT, 3, "connect timeout")                          \
  XX(YOT_FLEET_SILENCE_TIMEOUT, 4, "silence timeout")                          \
  XX(YOT_FLEET_KEEP_PARTIAL, 5, "keep partial")                                \
  XX(YOT_FLEET_STRICT, 6, "strict")                                            \
  XX(YOT_FLEET_FILE_BY_DEVICE, 7, "file by device")                           \
  XX(YOT_FLEET_CHECK_ONLY, 8, "check only")                                   \
  XX(YOT_FLEET_REPLACE, 9, "replace")
/* clang-format on */

typedef enum YOT_FleetOption { YOT_FLEET_OPTION_MAP(YOT_TEXT_ENUMERATOR_) } YOT_FleetOption;

/* The run's state (YOT_Fleet_GetState). */
/* clang-format off */
#define YOT_FLEET_STATE_MAP(XX)                                                \
  XX(YOT_FLEET_READY, 0, "not started")                                        \
  XX(YOT_FLEET_RUNNING, 1, "running")                                          \
  XX(YOT_FLEET_ENDED, 2, "ended")                                              \
  XX(YOT_FLEET_REFUSED, 3, "refused before any device was contacted")
/* clang-format on */

typedef enum YOT_FleetState { YOT_FLEET_STATE_MAP(YOT_TEXT_ENUMERATOR_) } YOT_FleetState;

/* A device's state in a run (YOT_FLEET_VALUE_STATE, YOT_Fleet_GetCount). */
/* clang-format off */
#define YOT_DEVICE_STATE_MAP(XX)                                               \
  XX(YOT_DEVICE_WAITING, 0, "waiting")                                         \
  XX(YOT_DEVICE_RUNNING, 1, "running")                                         \
  XX(YOT_DEVICE_RETRY_WAIT, 2, "waiting to retry")                             \
  XX(YOT_DEVICE_OK, 3, "ok")                                                   \
  XX(YOT_DEVICE_FAILED, 4, "failed")                                           \
  XX(YOT_DEVICE_INTERRUPTED, 5, "interrupted")
/* clang-format on */

typedef enum YOT_DeviceState { YOT_DEVICE_STATE_MAP(YOT_TEXT_ENUMERATOR_) } YOT_DeviceState;

/*
** A device's numbers (YOT_Fleet_GetDeviceValue):
**   0 state        YOT_DEVICE_STATE_MAP
**   1 task state   its last attempt's task state (YOT_TASK_STATE_MAP)
**   2 reached      the last task state before the close
**   3 lines        lines sent (download) or records received (upload)
**   4 total        a download's lines; upload and clear: set at the end
**   5 attempts     exchanges begun (0: never started)
**   6 error        the last attempt's task error (YOT_TASK_ERROR_MAP)
**   7 close code   the last attempt's close code (YOTTask.closeError)
**   8 milliseconds from its first attempt's start to its last close
**   9 finished     1 when its exchange finished and its file is in place
**  10 port         its TCP port
*/
/* clang-format off */
#define YOT_FLEET_VALUE_MAP(XX)                                                \
  XX(YOT_FLEET_VALUE_STATE, 0, "state")                                        \
  XX(YOT_FLEET_VALUE_TASK_STATE, 1, "task state")                              \
  XX(YOT_FLEET_VALUE_REACHED, 2, "reached")                                    \
  XX(YOT_FLEET_VALUE_LINES, 3, "lines")                                        \
  XX(YOT_FLEET_VALUE_TOTAL, 4, "total")                                        \
  XX(YOT_FLEET_VALUE_ATTEMPTS, 5, "attempts")                                  \
  XX(YOT_FLEET_VALUE_ERROR, 6, "error")                                        \
  XX(YOT_FLEET_VALUE_CLOSE_CODE, 7, "close code")                              \
  XX(YOT_FLEET_VALUE_MILLISECONDS, 8, "milliseconds")                          \
  XX(YOT_FLEET_VALUE_FINISHED, 9, "finished")                                  \
  XX(YOT_FLEET_VALUE_PORT, 10, "port")
/* clang-format on */

typedef enum YOT_FleetValue { YOT_FLEET_VALUE_MAP(YOT_TEXT_ENUMERATOR_) } YOT_FleetValue;

/*
** A device's texts (YOT_Fleet_GetDeviceText), UTF-8 where the device list
** was UTF-8 or GBK:
**   0 name        its name; empty when it has none
**   1 address     HOST:PORT, an IPv6 address as [ADDR]:PORT
**   2 label       its name, or its address when it has none
**   3 reason      why it did not finish, in words; empty when it finished:
**                 "interrupted", "no traffic for N s" (the silence cut),
**                 "the upload file was not saved: WHY", else the task's
**                 words (YOT_Task_GetReasonText)
**   4 close text  the close code's text; empty for 0
**   5 error text  the task error's text (YOT_TASK_ERROR_MAP); empty for 0
**   6 file        an upload's target for this device; empty otherwise
**   7 task state  the last task state's short name ("sent", "streaming")
**   8 host        the host as written, an IPv6 address without brackets
**   9 place       where it was named: "--host TEXT", "hosts.txt:3",
**                 "device 2"
*/
/* clang-format off */
#define YOT_FLEET_DEVICE_TEXT_MAP(XX)                                          \
  XX(YOT_FLEET_DEVICE_NAME, 0, "name")                                         \
  XX(YOT_FLEET_DEVICE_ADDRESS, 1, "address")                                   \
  XX(YOT_FLEET_DEVICE_LABEL, 2, "label")                                       \
  XX(YOT_FLEET_DEVICE_REASON, 3, "reason")                                     \
  XX(YOT_FLEET_DEVICE_CLOSE_TEXT, 4, "close text")                             \
  XX(YOT_FLEET_DEVICE_ERROR_TEXT, 5, "error text")                             \
  XX(YOT_FLEET_DEVICE_FILE, 6, "file")                                         \
  XX(YOT_FLEET_DEVICE_STATE_NAME, 7, "task state name")                       \
  XX(YOT_FLEET_DEVICE_HOST, 8, "host")                                         \
  XX(YOT_FLEET_DEVICE_PLACE, 9, "place")
/* clang-format on */

typedef enum YOT_FleetDeviceText {
  YOT_FLEET_DEVICE_TEXT_MAP(YOT_TEXT_ENUMERATOR_)
} YOT_FleetDeviceText;

/*
** The run's texts (YOT_Fleet_GetText):
**   0 document  the result document as JSON text (UTF-8, ending in a line
**               feed), once the run has ended: the command, the category,
**               the file, start and end times, the exit code (0 every
**               device finished, 1 one did not, 130 interrupted) and per
**               device name, address, file, result, state, count, total,
**               error, closeCode, closeText, reason, attempts, seconds
**   1 check     what the check of a download's data file told, one message
**               a line; empty when it told nothing
**   2 notices   what the run said of itself as a whole, one a line (an
**               open-file limit that holds it back)
**   3 temporary the temporary files of an upload while it goes on, one a
**               line, for a host that may have to end its process before
**               the run has removed or committed them (a second Ctrl-C):
**               removing them then leaves every target complete or absent;
**               empty before the files are made and once the run has ended
*/
/* clang-format off */
#define YOT_FLEET_TEXT_MAP(XX)                                                 \
  XX(YOT_FLEET_TEXT_DOCUMENT, 0, "result document")                            \
  XX(YOT_FLEET_TEXT_CHECK, 1, "data file check")                               \
  XX(YOT_FLEET_TEXT_NOTICES, 2, "notices")                                     \
  XX(YOT_FLEET_TEXT_TEMPORARY, 3, "temporary files")
/* clang-format on */

typedef enum YOT_FleetText { YOT_FLEET_TEXT_MAP(YOT_TEXT_ENUMERATOR_) } YOT_FleetText;

/* Create_YOTFleet returns a new fleet with no device; null only when memory is exhausted. */
YOT_API YOTFleet *YOT_CALL Create_YOTFleet(void);

/*
** Destroy_YOTFleet stops a run that goes on (as YOT_Fleet_Stop), waits for
** its end and releases the fleet. A null handle is a harmless no-op. Must
** not be called from the fleet's callback.
*/
YOT_API void YOT_CALL Destroy_YOTFleet(YOTFleet *hFleet);

/*
** YOT_Fleet_AddDevice adds one device: lpszAddress a host name or an IPv4
** or IPv6 address (an IPv6 address with or without brackets), dwPort
** 1..65535, or 0 for YOT_DEFAULT_PORT or the port the address names as
** HOST:PORT or [IPv6]:PORT. lpszName (null or empty: none) is its name, in
** UTF-8. Messages place it as "device N" (N its number in the list, from
** 1). YOT_Fleet_AddHost adds a device written as the yotsync tool's --host
** takes it (HOST, HOST:PORT, [IPv6], [IPv6]:PORT, blanks around it
** ignored), placed as "--host TEXT". Return 1, or 0 with the reason in
** YOT_Fleet_GetLastError (a bad address or port, a name with a control
** byte, a running fleet).
*/
YOT_API int YOT_CALL YOT_Fleet_AddDevice(YOTFleet *hFleet, const char *lpszName,
                                         const char *lpszAddress, unsigned int dwPort);
YOT_API int YOT_CALL YOT_Fleet_AddHost(YOTFleet *hFleet, const char *lpszHost);

/*
** YOT_Fleet_AddHostsText adds the devices of a hosts list's iLength bytes
** at pText (see "Devices" above), its lines placed as "SOURCE:LINE"
** (lpszSourceName, null: "hosts"); YOT_Fleet_AddHostsFile those of the file
** lpszPath, placed by its path. Return the number of devices added (0 for
** a list of comments and blank lines); -1 with the reason in
** YOT_Fleet_GetLastError for a refused line (nothing is added then), a
** file that cannot be read, or a running fleet.
*/
YOT_API int YOT_CALL YOT_Fleet_AddHostsText(YOTFleet *hFleet, const char *pText, int iLength,
                                            const char *lpszSourceName);
YOT_API int YOT_CALL YOT_Fleet_AddHostsFile(YOTFleet *hFleet, const char *lpszPath);

/* YOT_Fleet_GetDeviceCount returns the number of devices added. */
YOT_API int YOT_CALL YOT_Fleet_GetDeviceCount(YOTFleet *hFleet);

/*
** YOT_Fleet_CheckDevices refuses the device list as YOT_Fleet_Start would,
** without a run: a device named twice (by its resolved address and port),
** two devices of one name or of one upload file name. Returns 1 when the
** list may run, 0 with both places in YOT_Fleet_GetLastError ("127.0.0.1:
** 4001 is named twice: --host 127.0.0.1 and hosts.txt:2 (localhost:4001)").
** Before a run the device texts (YOT_Fleet_GetDeviceText) already tell
** each device's name, address, place and upload file.
*/
YOT_API int YOT_CALL YOT_Fleet_CheckDevices(YOTFleet *hFleet);

/*
** YOT_Fleet_SetCommand sets what the run does (YOT_FLEET_COMMAND_MAP) and
** its category (1..21, or any command code of the category: 2, 62 and 92
** are all PLU). A check connects to each device and closes the connection
** without a command. Returns 1, or 0 (nothing changed) for an unknown
** command or category, or a running fleet. The default: a download of
** category 1.
*/
YOT_API int YOT_CALL YOT_Fleet_SetCommand(YOTFleet *hFleet, int iCommand, int iCategory);

/*
** YOT_Fleet_SetFile sets the run's file: a download's data file, or an
** upload's target (see "Files" above). lpszName (null: the path) is how the
** result document and the check's messages name it ("-" is told as
** "standard input"), for a host that hands over a copy of a stream. Returns
** 1, or 0 for a null or empty path or a running fleet.
*/
YOT_API int YOT_CALL YOT_Fleet_SetFile(YOTFleet *hFleet, const char *lpszPath,
                                       const char *lpszName);

/*
** YOT_Fleet_SetOption sets a setting (YOT_FLEET_OPTION_MAP); returns 1, or
** 0 with a message naming the setting in YOT_Fleet_GetLastError ("retries:
** 0 to 100, not 1000") for a value out of range, NaN or not whole, an
** unknown setting, or a running fleet. YOT_Fleet_GetOption returns the
** setting's value (NaN for an unknown setting or a null handle).
*/
YOT_API int YOT_CALL YOT_Fleet_SetOption(YOTFleet *hFleet, int iOption, double dbValue);
YOT_API double YOT_CALL YOT_Fleet_GetOption(YOTFleet *hFleet, int iOption);

/*
** YOT_Fleet_SetCallback sets the callback (null: none) and the host's
** context value it is called with. Returns 1, or 0 for a running fleet.
*/
YOT_API int YOT_CALL YOT_Fleet_SetCallback(YOTFleet *hFleet, YOTFleetCallback fnCallback,
                                           void *pContext);

/*
** YOT_Fleet_Start starts the run on the fleet's own thread and returns at
** once. Before that it refuses (0, the reason in YOT_Fleet_GetLastError,
** nothing contacted): no device, a device named twice or two devices of one
** name or upload file name, a download or upload without a file, a running
** fleet, a call from the fleet's callback. A fleet that has ended
** may be started again: the results of the run before are then forgotten.
** Returns 1 when started; a data file the check refuses ends the run in
** state YOT_FLEET_REFUSED without contact (the check's messages in
** YOT_FLEET_TEXT_CHECK), and so does a fault of the run's own before any
** contact (a data file that cannot be read, no upload file to be made:
** YOT_Fleet_GetLastError says which).
*/
YOT_API int YOT_CALL YOT_Fleet_Start(YOTFleet *hFleet);

/*
** YOT_Fleet_Wait waits until the run has ended, at most dwMilliseconds
** (0xFFFFFFFF: no limit). Returns 1 once ended (or never started), 0 on
** time-out and at once from the fleet's callback.
*/
YOT_API int YOT_CALL YOT_Fleet_Wait(YOTFleet *hFleet, unsigned int dwMilliseconds);

/*
** YOT_Fleet_Stop asks the run to stop as an interrupt (see above) and
** returns at once; YOT_Fleet_Wait waits for its end. Returns 1, or 0 when
** no run goes on.
*/
YOT_API int YOT_CALL YOT_Fleet_Stop(YOTFleet *hFleet);

/* YOT_Fleet_GetState returns the run's state (YOT_FLEET_STATE_MAP). */
YOT_API int YOT_CALL YOT_Fleet_GetState(YOTFleet *hFleet);

/*
** YOT_Fleet_GetCount returns the number of devices in iDeviceState
** (YOT_DEVICE_STATE_MAP) now; -1 for an unknown state.
*/
YOT_API int YOT_CALL YOT_Fleet_GetCount(YOTFleet *hFleet, int iDeviceState);

/*
** YOT_Fleet_GetExitCode returns the run's exit code as the yotsync tool
** ends with it: 0 every device finished, 1 a device did not (or the data
** file was refused), 130 the run was interrupted; -1 before the end.
*/
YOT_API int YOT_CALL YOT_Fleet_GetExitCode(YOTFleet *hFleet);

/*
** YOT_Fleet_GetDeviceValue returns number iValue (YOT_FLEET_VALUE_MAP) of
** device iIndex (from 0, in the order added), now; -1 for an index or a
** value out of range.
*/
YOT_API int YOT_CALL YOT_Fleet_GetDeviceValue(YOTFleet *hFleet, int iIndex, int iValue);

/*
** YOT_Fleet_GetDeviceText writes text iText (YOT_FLEET_DEVICE_TEXT_MAP) of
** device iIndex into lpszBuffer with a NUL, cut to fit iCapacity bytes (NUL
** included; a cut falls between UTF-8 characters) and returns the length
** written without the NUL; with a null lpszBuffer or iCapacity of 0 or less
** it returns the length the whole text needs and writes nothing. -1 for an
** index or a text out of range.
**
** YOT_Fleet_GetText does the same for text iText of the run
** (YOT_FLEET_TEXT_MAP); the document is empty before the run has ended.
*/
YOT_API int YOT_CALL YOT_Fleet_GetDeviceText(YOTFleet *hFleet, int iIndex, int iText,
                                             char *lpszBuffer, int iCapacity);
YOT_API int YOT_CALL YOT_Fleet_GetText(YOTFleet *hFleet, int iText, char *lpszBuffer,
                                       int iCapacity);

/*
** YOT_Fleet_GetLastError returns the reason of the fleet's last refusal (a
** bad hosts line, a setting out of range, a device named twice, a run that
** could not start), the empty text when there was none; owned by the
** fleet, valid until the next call that fails. Null for a null handle.
*/
YOT_API const char *YOT_CALL YOT_Fleet_GetLastError(YOTFleet *hFleet);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* YOTSYNC_H */
