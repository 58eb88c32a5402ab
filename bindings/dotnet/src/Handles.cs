// The library's objects as SafeHandles: each released exactly once, by
// Dispose or, for one the host forgot, by its finalizer, through the
// library's own Destroy_ function.
using System;
using System.Runtime.InteropServices;

namespace Yotsync.Native
{
    internal abstract class LibraryHandle : SafeHandle
    {
        protected LibraryHandle() : base(IntPtr.Zero, true) {}
        public override bool IsInvalid { get { return handle == IntPtr.Zero; } }
    }

    internal sealed class RecordHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_VAKData(handle); return true; }
    }

    internal sealed class DataPackHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_VAKDataPack(handle); return true; }
    }

    internal sealed class ParserHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_VAKParser(handle); return true; }
    }

    internal sealed class FileCheckHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_VAKFileCheck(handle); return true; }
    }

    internal sealed class ReaderHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_VAKReader(handle); return true; }
    }

    /// <summary>An agent: its release stops it, waits for every connection's
    /// close and frees it (Destroy_YOT_TcpAgent).</summary>
    internal sealed class AgentHandle : LibraryHandle
    {
        protected override bool ReleaseHandle() { NativeMethods.Destroy_YOT_TcpAgent(handle); return true; }
    }

    internal static class Handles
    {
        /// <summary>A handle the library returned, or OutOfMemoryException for
        /// its null (the library's one reason to return none).</summary>
        internal static T Checked<T>(T handle, string what) where T : SafeHandle
        {
            if (handle == null || handle.IsInvalid)
                throw new OutOfMemoryException("the library could not create the " + what);
            return handle;
        }
    }
}
