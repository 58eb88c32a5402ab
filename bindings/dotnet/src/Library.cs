// Where the library comes from. The P/Invoke declarations name it "yotsync";
// Mono maps that name to libyotsync.so.0 (Yotsync.Net.dll.config), Windows
// finds YOTSYNC.dll by it. YOTSYNC_LIBRARY, when set, names the one file to
// load instead, as for the Python package: it is loaded first, and the
// system then hands that copy to every declaration that names the library.
using System;
using System.IO;
using System.Runtime.InteropServices;

namespace Yotsync
{
    /// <summary>The native library behind this assembly.</summary>
    public static class Library
    {
        /// <summary>The environment variable naming the library file to load.</summary>
        public const string Variable = "YOTSYNC_LIBRARY";

        /// <summary>The library's file name on this system.</summary>
        public static string FileName { get { return IsWindows ? "YOTSYNC.dll" : "libyotsync.so.0"; } }

        /// <summary>The version of the header this assembly was written against.</summary>
        public const string Version = "0.1.0";

        /// <summary>The version of the library that is loaded, as it tells
        /// it (YOT_GetVersion), whatever its file is named.</summary>
        public static string LoadedVersion
        {
            get { return Marshal.PtrToStringAnsi(Native.NativeMethods.YOT_GetVersion()); }
        }

        /// <summary>The loaded library's version as one number (major *
        /// 1000000 + minor * 1000 + patch).</summary>
        public static int LoadedVersionNumber
        {
            get { return Native.NativeMethods.YOT_GetVersionNumber(); }
        }

        internal static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        static readonly object gate = new object();
        static bool loaded;

        /// <summary>Loads the file named by YOTSYNC_LIBRARY, when set; a
        /// missing or unloadable file is an error, never a silent fall-back to
        /// another copy.</summary>
        internal static void Load()
        {
            lock (gate)
            {
                if (loaded) return;
                loaded = true;
                string path = Environment.GetEnvironmentVariable(Variable);
                if (string.IsNullOrEmpty(path)) return;
                if (!File.Exists(path))
                    throw new DllNotFoundException(string.Format(
                        "the YOTSYNC library {0} named by {1} does not exist", path, Variable));
                IntPtr module = IsWindows ? LoadLibraryW(path) : dlopen(path, RtldNow | RtldGlobal);
                if (module == IntPtr.Zero)
                    throw new DllNotFoundException(string.Format(
                        "the YOTSYNC library cannot be loaded from {0} (named by {1}){2}", path, Variable,
                        IsWindows ? "" : ": " + Marshal.PtrToStringAnsi(dlerror())));
            }
        }

        const int RtldNow = 2;
        const int RtldGlobal = 0x100;

        [DllImport("libdl.so.2")]
        static extern IntPtr dlopen([MarshalAs(UnmanagedType.LPStr)] string file, int mode);
        [DllImport("libdl.so.2")]
        static extern IntPtr dlerror();
        [DllImport("kernel32.dll", CharSet = CharSet.Unicode, SetLastError = true)]
        static extern IntPtr LoadLibraryW(string file);
    }
}
