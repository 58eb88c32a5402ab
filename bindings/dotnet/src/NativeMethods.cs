// The library's functions as P/Invoke declarations, one per function of
// include/yotsync.h (the fleet's are in FleetNative.cs), with the task
// record and the callback type. Everything else in this assembly calls them.
//
// Calling convention: YOT_CALL is __stdcall on 32-bit Windows and the
// platform's default elsewhere. CallingConvention.Winapi is exactly that
// (StdCall on Windows, Cdecl on Linux; on x86-64 both are the one calling
// convention of the platform anyway), so every declaration uses it.
//
// The library's name is "yotsync": the assembly's config file maps it to
// libyotsync.so.0 on Linux and YOTSYNC.dll on Windows (Mono's dllmap); see
// Library.cs for YOTSYNC_LIBRARY, which names one file to load.
using System;
using System.Runtime.InteropServices;

namespace Yotsync.Native
{
    /// <summary>The leading fields of the library's task record, in their
    /// fixed order and widths. The host reads them through the task pointer
    /// only; the library keeps private fields behind them, so a YOTTask is
    /// never allocated, copied or freed on this side.</summary>
    [StructLayout(LayoutKind.Sequential)]
    internal struct YOTTask
    {
        public int code;
        public int total;
        public int count;
        public int state;
        public int error;
        public int closeError;
        public uint port;
        public uint connectionId;
        public IntPtr address;
        public IntPtr filePath;
        public uint userValue;
        [MarshalAs(UnmanagedType.I1)] public bool autoFree;
        public IntPtr callback;
    }

    /// <summary>The progress callback: connection id, state, task, the line's
    /// bytes (not NUL-terminated: a plain pointer) and their number.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void YOTTaskCallback(uint dwConnID, int iState, IntPtr pTask, IntPtr lpszLine,
                                           int iLength);

    internal static class NativeMethods
    {
        internal const string Library = "yotsync";
        internal const CallingConvention Call = CallingConvention.Winapi;

        static NativeMethods() { Yotsync.Library.Load(); }

        // Synchronisation tasks: a task is a plain pointer (its fields are
        // read through it, and the callback hands it back as one).
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr Create_YOTTask(int iCode, byte[] lpszFilePath, byte[] lpszAddress,
                                                     ushort usPort, uint dwUserValue,
                                                     YOTTaskCallback fnCallback,
                                                     [MarshalAs(UnmanagedType.I1)] bool bAutoFree);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_YOTTask(IntPtr pTask);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Task_GetReasonText(IntPtr pTask, byte[] lpszBuffer, int iCapacity);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Task_CanRetry(IntPtr pTask);

        // The TCP agent
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern AgentHandle Create_YOT_TcpAgent();
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_YOT_TcpAgent(IntPtr pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Start(AgentHandle pAgent, byte[] lpszBindAddress, int bAsyncConnect);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Stop(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Wait(AgentHandle pAgent, uint dwMilliseconds);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Connect(AgentHandle pAgent, out uint pdwConnID, IntPtr pTask);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Send(AgentHandle pAgent, uint dwConnID, byte[] pData, int iLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Disconnect(AgentHandle pAgent, uint dwConnID, int bForce);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_DisconnectLongConnections(AgentHandle pAgent, uint dwPeriod, int bForce);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_DisconnectSilenceConnections(AgentHandle pAgent, uint dwPeriod,
                                                                          int bForce);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_GetConnectionYotTask(AgentHandle pAgent, uint dwConnID,
                                                                  out IntPtr ppTask);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_GetLastError(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr YOT_Agent_GetLastErrorDesc(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_IsConnected(AgentHandle pAgent, uint dwConnID);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint YOT_Agent_GetConnectionCount(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_HasStarted(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_GetState(AgentHandle pAgent);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_GetAllConnectionIDs(AgentHandle pAgent, uint[] pIDs, ref uint pdwCount);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Fetch(AgentHandle pAgent, uint dwConnID, byte[] pData, int iLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Peek(AgentHandle pAgent, uint dwConnID, byte[] pData, int iLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Agent_Reduce(AgentHandle pAgent, uint dwConnID, int iLength);

        // Number conversion: one-byte bool results. The Windows DLL exports
        // these two under their decorated names only (NativeWin32 below).
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        internal static extern bool ConVert_StringToDouble(byte[] lpszText, int iLength, out double pdbValue);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.I1)]
        internal static extern bool ConVert_DoubleToString(double dbValue, byte[] lpszBuffer, int iCapacity);

        // The constant catalogue: the buffer is the host's until given back.
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr YOT_GetConstant();
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void YOT_PutFreeConstant(IntPtr lpszText);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr YOT_GetVersion();
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_GetVersionNumber();

        // Record builder and data pack
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern RecordHandle Create_VAKData(int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_VAKData(IntPtr hData);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKData_ResetType(RecordHandle hData, int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKData_SetItem(RecordHandle hData, int iIndex, byte[] lpszText);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKData_SetDiscountToPLU(RecordHandle hData, uint dwLowerBound,
                                                            byte[] lpszLowerBound, uint dwUpperBound,
                                                            byte[] lpszUpperBound);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKData_SetActivityRuleToPLU(RecordHandle hData, int dwRuleIndex,
                                                                int dwConditionType, int dwRuleOption,
                                                                byte[] lpszUpperBound, byte[] lpszLowerBound,
                                                                byte[] lpszRuleValue);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKData_Format(RecordHandle hData);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKData_GetLastError(RecordHandle hData);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern DataPackHandle Create_VAKDataPack(int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_VAKDataPack(IntPtr hPack);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKDataPack_Push(DataPackHandle hPack, RecordHandle hData);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void VAKDataPack_Clear(DataPackHandle hPack);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKDataPack_SaveFile(DataPackHandle hPack,
                                                        [MarshalAs(UnmanagedType.LPStr)] string lpszFileName);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKDataPack_GetLastError(DataPackHandle hPack);

        // Upload parser
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern ParserHandle Create_VAKParser(int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_VAKParser(IntPtr hParser);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKParser_Parse(ParserHandle hParser,
                                                   [MarshalAs(UnmanagedType.LPStr)] string lpszFileName);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKParser_GetItemTextFormIndex(ParserHandle hParser, uint dwRow, int iColumn);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKParser_GetSubItemTextFormIndex(ParserHandle hParser, uint dwRow,
                                                                        uint dwSubIndex, int iColumn);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKParser_GetSubItemCount(ParserHandle hParser, uint dwRow);

        // Data file check
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern FileCheckHandle Create_VAKFileCheck(int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_VAKFileCheck(IntPtr hCheck);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_Run(FileCheckHandle hCheck,
                                                    [MarshalAs(UnmanagedType.LPStr)] string lpszFileName);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_GetIssueCount(FileCheckHandle hCheck);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_GetIssue(FileCheckHandle hCheck, uint dwIndex, out uint pdwLine,
                                                         out int piReason);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKFileCheck_GetIssueText(FileCheckHandle hCheck, uint dwIndex);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_Refuses(FileCheckHandle hCheck);

        // Upload reader: the line and the raw fields may hold NUL bytes, so
        // they come back as plain pointers with their length.
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern ReaderHandle Create_VAKReader(int code);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_VAKReader(IntPtr hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_Feed(ReaderHandle hReader, byte[] pData, int iLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_Finish(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_Next(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint VAKReader_GetLineNumber(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern uint VAKReader_GetLineCount(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_GetReason(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetReasonText(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetLine(ReaderHandle hReader, out int piLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_GetItemCount(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetItemText(ReaderHandle hReader, int iColumn);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetItemRaw(ReaderHandle hReader, int iColumn, out int piLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetItemBlock(ReaderHandle hReader, int bRaw, out int piLength);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_NextRecords(ReaderHandle hReader, byte[] pText, int iTextSize,
                                                         byte[] pRaw, int iRawSize, uint[] pdwInfo,
                                                         int iMaxRecords, out int piRecords);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_GetSubItemCount(ReaderHandle hReader);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKReader_GetSubItemText(ReaderHandle hReader, uint dwSubIndex, int iColumn);
    }

    /// <summary>The two functions that the 32-bit Windows DLL exports under
    /// their decorated names only (_Name@N, N the bytes of arguments).</summary>
    internal static class NativeWin32
    {
        [DllImport(NativeMethods.Library, CallingConvention = NativeMethods.Call, ExactSpelling = true,
                   EntryPoint = "_ConVert_StringToDouble@12")]
        [return: MarshalAs(UnmanagedType.I1)]
        internal static extern bool ConVert_StringToDouble(byte[] lpszText, int iLength, out double pdbValue);
        [DllImport(NativeMethods.Library, CallingConvention = NativeMethods.Call, ExactSpelling = true,
                   EntryPoint = "_ConVert_DoubleToString@16")]
        [return: MarshalAs(UnmanagedType.I1)]
        internal static extern bool ConVert_DoubleToString(double dbValue, byte[] lpszBuffer, int iCapacity);
    }
}
