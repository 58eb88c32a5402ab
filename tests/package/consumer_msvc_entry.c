/*
** The consumer linked the way an MSVC host links: against YOTSYNC.lib and
** an import library of kernel32 only, with no C runtime, so the entry point
** is the program's own.
*/
__declspec(dllimport) void __stdcall ExitProcess(unsigned int uExitCode);
int ConsumerChecks(void);

int _fltused = 0; /* the MSVC ABI's marker that floating point is used */

void __stdcall ConsumerEntry(void) { ExitProcess((unsigned int)ConsumerChecks()); }
