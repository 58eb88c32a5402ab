// The library's objects as SafeHandles: each released exactly once, by
// Dispose or, for one the host forgot, by its finalizer, through the
// library's own Destroy_ function.
using System;
using System.Collections.Generic;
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

    /// <summary>
    /// The agents and fleets not yet released, released when the process
    /// exits. Their worker threads have called into managed code, and Mono
    /// waits at exit for every thread it has seen: a host that never
    /// released an agent or a fleet would otherwise not end. Weak references,
    /// so that a forgotten object can still be collected (and released by its
    /// finalizer) before then.
    /// </summary>
    internal static class LiveHandles
    {
        static readonly object gate = new object();
        static readonly List<WeakReference> handles = new List<WeakReference>();
        static bool hooked;

        internal static void Add(SafeHandle handle)
        {
            lock (gate)
            {
                if (!hooked)
                {
                    AppDomain.CurrentDomain.ProcessExit += ReleaseAll;
                    hooked = true;
                }
                handles.RemoveAll(h => !h.IsAlive);
                handles.Add(new WeakReference(handle));
            }
        }

        static void ReleaseAll(object sender, EventArgs e)
        {
            var alive = new List<SafeHandle>();
            lock (gate)
            {
                foreach (WeakReference h in handles)
                {
                    var handle = h.Target as SafeHandle;
                    if (handle != null) alive.Add(handle);
                }
                handles.Clear();
            }
            foreach (SafeHandle handle in alive) handle.Dispose();
        }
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
