// Runs over many devices: the library's fleet (YOTFleet), its declarations
// and its .NET face. The fleet decides which devices run, how many at once,
// when to retry, when silence cuts an exchange, what a stop leaves behind
// and the words of each outcome; this file only turns its handle into an
// IDisposable, its refusals into FleetException and its tables into
// enumerations. Built when include/yotsync.h has the fleet's section.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using Yotsync.Native;

namespace Yotsync.Native
{
    /// <summary>The fleet's callback: the fleet and the host's context value.</summary>
    [UnmanagedFunctionPointer(CallingConvention.Winapi)]
    internal delegate void YOTFleetCallback(IntPtr hFleet, IntPtr pContext);

    /// <summary>A fleet: its release stops a run, waits for its end and frees
    /// it, then lets go of the context that leads its callback here.</summary>
    internal sealed class FleetHandle : LibraryHandle
    {
        internal GCHandle Context;

        protected override bool ReleaseHandle()
        {
            FleetNativeMethods.Destroy_YOTFleet(handle);
            if (Context.IsAllocated) Context.Free();
            return true;
        }
    }

    internal static class FleetNativeMethods
    {
        const string Library = NativeMethods.Library;
        const CallingConvention Call = NativeMethods.Call;

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern FleetHandle Create_YOTFleet();
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern void Destroy_YOTFleet(IntPtr hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_AddDevice(FleetHandle hFleet, byte[] lpszName, byte[] lpszAddress,
                                                       uint dwPort);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_AddHost(FleetHandle hFleet, byte[] lpszHost);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_AddHostsText(FleetHandle hFleet, byte[] pText, int iLength,
                                                          byte[] lpszSourceName);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_AddHostsFile(FleetHandle hFleet,
                                                          [MarshalAs(UnmanagedType.LPStr)] string lpszPath);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetDeviceCount(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_CheckDevices(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_SetCommand(FleetHandle hFleet, int iCommand, int iCategory);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_SetFile(FleetHandle hFleet, [MarshalAs(UnmanagedType.LPStr)] string lpszPath,
                                                     byte[] lpszName);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_SetOption(FleetHandle hFleet, int iOption, double dbValue);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern double YOT_Fleet_GetOption(FleetHandle hFleet, int iOption);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_SetCallback(FleetHandle hFleet, YOTFleetCallback fnCallback,
                                                         IntPtr pContext);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_Start(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_Wait(FleetHandle hFleet, uint dwMilliseconds);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_Stop(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetState(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetCount(FleetHandle hFleet, int iDeviceState);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetExitCode(FleetHandle hFleet);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetDeviceValue(FleetHandle hFleet, int iIndex, int iValue);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetDeviceText(FleetHandle hFleet, int iIndex, int iText, byte[] lpszBuffer,
                                                           int iCapacity);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int YOT_Fleet_GetText(FleetHandle hFleet, int iText, byte[] lpszBuffer, int iCapacity);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr YOT_Fleet_GetLastError(FleetHandle hFleet);
    }
}

namespace Yotsync
{
    /// <summary>What a fleet runs.</summary>
    public enum FleetCommand
    {
        [System.ComponentModel.Description("download")] Download = 0,
        [System.ComponentModel.Description("upload")] Upload = 1,
        [System.ComponentModel.Description("clear")] Clear = 2,
        /// <summary>Connect to each device and close without a command.</summary>
        [System.ComponentModel.Description("check")] Check = 3,
    }

    /// <summary>The settings of a run, each a number (the Fleet's properties set them).</summary>
    public enum FleetOption
    {
        [System.ComponentModel.Description("parallel")] Parallel = 0,
        [System.ComponentModel.Description("retries")] Retries = 1,
        [System.ComponentModel.Description("retry delay")] RetryDelay = 2,
        [System.ComponentModel.Description("connect timeout")] ConnectTimeout = 3,
        [System.ComponentModel.Description("silence timeout")] SilenceTimeout = 4,
        [System.ComponentModel.Description("keep partial")] KeepPartial = 5,
        [System.ComponentModel.Description("strict")] Strict = 6,
        [System.ComponentModel.Description("file by device")] FileByDevice = 7,
        [System.ComponentModel.Description("check only")] CheckOnly = 8,
        [System.ComponentModel.Description("replace")] Replace = 9,
    }

    /// <summary>The run's state.</summary>
    public enum FleetState
    {
        [System.ComponentModel.Description("not started")] Ready = 0,
        [System.ComponentModel.Description("running")] Running = 1,
        [System.ComponentModel.Description("ended")] Ended = 2,
        [System.ComponentModel.Description("refused before any device was contacted")] Refused = 3,
    }

    /// <summary>A device's state in a run.</summary>
    public enum DeviceState
    {
        [System.ComponentModel.Description("waiting")] Waiting = 0,
        [System.ComponentModel.Description("running")] Running = 1,
        [System.ComponentModel.Description("waiting to retry")] RetryWait = 2,
        [System.ComponentModel.Description("ok")] Ok = 3,
        [System.ComponentModel.Description("failed")] Failed = 4,
        [System.ComponentModel.Description("interrupted")] Interrupted = 5,
    }

    /// <summary>A device's numbers (FleetDevice reads them all).</summary>
    public enum FleetValue
    {
        [System.ComponentModel.Description("state")] State = 0,
        [System.ComponentModel.Description("task state")] TaskState = 1,
        [System.ComponentModel.Description("reached")] Reached = 2,
        [System.ComponentModel.Description("lines")] Lines = 3,
        [System.ComponentModel.Description("total")] Total = 4,
        [System.ComponentModel.Description("attempts")] Attempts = 5,
        [System.ComponentModel.Description("error")] Error = 6,
        [System.ComponentModel.Description("close code")] CloseCode = 7,
        [System.ComponentModel.Description("milliseconds")] Milliseconds = 8,
        [System.ComponentModel.Description("finished")] Finished = 9,
        [System.ComponentModel.Description("port")] Port = 10,
    }

    /// <summary>A device's texts (FleetDevice reads them all).</summary>
    public enum FleetDeviceText
    {
        [System.ComponentModel.Description("name")] Name = 0,
        [System.ComponentModel.Description("address")] Address = 1,
        [System.ComponentModel.Description("label")] Label = 2,
        [System.ComponentModel.Description("reason")] Reason = 3,
        [System.ComponentModel.Description("close text")] CloseText = 4,
        [System.ComponentModel.Description("error text")] ErrorText = 5,
        [System.ComponentModel.Description("file")] File = 6,
        [System.ComponentModel.Description("task state name")] StateName = 7,
        [System.ComponentModel.Description("host")] Host = 8,
        [System.ComponentModel.Description("place")] Place = 9,
    }

    /// <summary>The run's texts.</summary>
    public enum FleetText
    {
        [System.ComponentModel.Description("result document")] Document = 0,
        [System.ComponentModel.Description("data file check")] Check = 1,
        [System.ComponentModel.Description("notices")] Notices = 2,
        [System.ComponentModel.Description("temporary files")] Temporary = 3,
    }

    /// <summary>A fleet call the library refused, with its reason ("hosts.txt:3:
    /// bad device address 'x:'", "retries: 0 to 100, not 1000").</summary>
    public sealed class FleetException : YotsyncException
    {
        internal FleetException(string message) : base(message) {}
    }

    /// <summary>One device of a fleet as it stood when read: its numbers and
    /// texts (UTF-8 names as strings).</summary>
    public sealed class FleetDevice
    {
        public int Index { get; internal set; }
        public string Name { get; internal set; }
        /// <summary>HOST:PORT, an IPv6 address as [ADDR]:PORT.</summary>
        public string Address { get; internal set; }
        /// <summary>Its name, or its address when it has none.</summary>
        public string Label { get; internal set; }
        /// <summary>Why it did not finish, in the library's words; empty when it finished.</summary>
        public string Reason { get; internal set; }
        public string CloseText { get; internal set; }
        public string ErrorText { get; internal set; }
        /// <summary>An upload's target for this device; empty otherwise.</summary>
        public string File { get; internal set; }
        public string TaskStateName { get; internal set; }
        public string Host { get; internal set; }
        /// <summary>Where it was named: "--host TEXT", "hosts.txt:3", "device 2".</summary>
        public string Place { get; internal set; }
        public DeviceState State { get; internal set; }
        public TaskState TaskState { get; internal set; }
        /// <summary>The last task state before the close.</summary>
        public TaskState Reached { get; internal set; }
        /// <summary>Lines sent (download) or records received (upload).</summary>
        public int Lines { get; internal set; }
        public int Total { get; internal set; }
        public int Attempts { get; internal set; }
        public TaskError Error { get; internal set; }
        public int CloseCode { get; internal set; }
        /// <summary>From its first attempt's start to its last close.</summary>
        public TimeSpan Elapsed { get; internal set; }
        /// <summary>True when its exchange finished and its file is in place.</summary>
        public bool Finished { get; internal set; }
        public int Port { get; internal set; }

        public override string ToString()
        {
            return string.Format("{0}: {1}{2}", Label, State.Describe(), Reason.Length > 0 ? " (" + Reason + ")" : "");
        }
    }

    /// <summary>
    /// A run of one download, upload, clear or check over many devices, by the
    /// library's rules (the yotsync tool's): the devices one by one or from a
    /// hosts list, the settings, then Start and Wait (or Run), following it by
    /// Count and Devices or the Progress event, and reading each device's
    /// result and the result document once it has ended.
    /// </summary>
    /// <example><code>
    /// using (var fleet = new Fleet(FleetCommand.Upload, Category.PLU)) {
    ///     fleet.AddHostsFile("hosts.txt");
    ///     fleet.File = "plu.txt";          // plu.NAME.txt for each device
    ///     fleet.Retries = 2;
    ///     foreach (FleetDevice device in fleet.Run()) Console.WriteLine(device);
    /// }
    /// </code></example>
    public sealed class Fleet : IDisposable
    {
        static Fleet() { Library.Load(); }

        // One callback for every fleet, alive for the process; the context is
        // a weak handle to the Fleet, so a fleet the host forgot can still be
        // collected (and its handle released, which frees the context).
        static readonly YOTFleetCallback callback = OnCallback;

        readonly FleetHandle handle;
        Exception handlerFailure;

        /// <summary>A fleet with no device, set to run `command` of `category`.</summary>
        public Fleet(FleetCommand command, Category category)
        {
            handle = Handles.Checked(FleetNativeMethods.Create_YOTFleet(), "fleet");
            LiveHandles.Add(handle);
            handle.Context = GCHandle.Alloc(this, GCHandleType.Weak);
            Check(FleetNativeMethods.YOT_Fleet_SetCallback(handle, callback, GCHandle.ToIntPtr(handle.Context)),
                  "the callback was not set");
            SetCommand(command, category);
        }

        FleetHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Fleet");
            return handle;
        }

        /// <summary>The fleet's last refusal in its words.</summary>
        public string LastError
        {
            get
            {
                byte[] text = Texts.Bytes(FleetNativeMethods.YOT_Fleet_GetLastError(Live()));
                return text == null ? "" : Encoding.UTF8.GetString(text);
            }
        }

        void Check(int result, string fallback)
        {
            if (result == 1) return;
            string reason = LastError;
            throw new FleetException(reason.Length > 0 ? reason : fallback);
        }

        static byte[] Utf8(string text, string name)
        {
            return text == null ? null : Texts.Terminated(Encoding.UTF8.GetBytes(text), name);
        }

        /// <summary>Raised on the fleet's thread about ten times a second while
        /// the run goes on and once after its end. A handler may read the
        /// fleet or Stop it; an exception it throws stops the run and is thrown
        /// again by Wait.</summary>
        public event EventHandler Progress;

        [ThreadStatic] static bool inCallback;

        static void OnCallback(IntPtr fleet, IntPtr context)
        {
            inCallback = true;
            try
            {
                var self = GCHandle.FromIntPtr(context).Target as Fleet;
                if (self == null || self.handlerFailure != null) return;
                EventHandler handlers = self.Progress;
                if (handlers == null) return;
                try
                {
                    handlers(self, EventArgs.Empty);
                }
                catch (Exception failure)
                {
                    self.handlerFailure = failure;
                    FleetNativeMethods.YOT_Fleet_Stop(self.handle);
                }
            }
            catch
            {
                // Nothing may unwind into the fleet's thread.
            }
            finally
            {
                inCallback = false;
            }
        }

        /// <summary>Sets what the run does and its category.</summary>
        public void SetCommand(FleetCommand command, Category category)
        {
            Check(FleetNativeMethods.YOT_Fleet_SetCommand(Live(), (int)command, (int)Codes.Checked(category)),
                  "the command was not set");
            Command = command;
            Category = category;
        }

        public FleetCommand Command { get; private set; }
        public Category Category { get; private set; }

        /// <summary>Adds one device: a host name or an address (IPv6 with or
        /// without brackets), port 0 for the default or the one the address
        /// names, and its name (null: none).</summary>
        public void AddDevice(string address, int port = 0, string name = null)
        {
            if (address == null) throw new ArgumentNullException("address");
            if (port < 0 || port > 65535) throw new ArgumentOutOfRangeException("port", port, "no TCP port");
            Check(FleetNativeMethods.YOT_Fleet_AddDevice(Live(), Utf8(name, "name"), Utf8(address, "address"),
                                                         (uint)port),
                  "the device was not added");
        }

        /// <summary>Adds a device written as the tool's --host takes it.</summary>
        public void AddHost(string host)
        {
            if (host == null) throw new ArgumentNullException("host");
            Check(FleetNativeMethods.YOT_Fleet_AddHost(Live(), Utf8(host, "host")), "the device was not added");
        }

        /// <summary>Adds the devices of a hosts list's bytes (UTF-8, or GBK as
        /// the library decides), its lines placed as SOURCE:LINE; returns how
        /// many were added.</summary>
        public int AddHostsText(byte[] text, string source = null)
        {
            if (text == null) throw new ArgumentNullException("text");
            int added = FleetNativeMethods.YOT_Fleet_AddHostsText(Live(), text, text.Length, Utf8(source, "source"));
            if (added < 0) throw new FleetException(LastError);
            return added;
        }

        /// <summary>Adds the devices of a hosts list given as text.</summary>
        public int AddHostsText(string text, string source = null)
        {
            if (text == null) throw new ArgumentNullException("text");
            return AddHostsText(Encoding.UTF8.GetBytes(text), source);
        }

        /// <summary>Adds the devices of a hosts file, placed by its path.</summary>
        public int AddHostsFile(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            int added = FleetNativeMethods.YOT_Fleet_AddHostsFile(Live(), path);
            if (added < 0) throw new FleetException(LastError);
            return added;
        }

        public int DeviceCount { get { return FleetNativeMethods.YOT_Fleet_GetDeviceCount(Live()); } }

        /// <summary>Refuses the device list as Start would (a device named
        /// twice, two of one name or one upload file name), without a run.</summary>
        public void CheckDevices()
        {
            Check(FleetNativeMethods.YOT_Fleet_CheckDevices(Live()), "the device list was refused");
        }

        string file;

        /// <summary>A download's data file, or an upload's target (STEM.NAME.EXT
        /// for each device when there are several).</summary>
        public string File
        {
            get { return file; }
            set { SetFile(value, null); }
        }

        /// <summary>Sets the run's file and how messages and the result
        /// document name it (null: by its path).</summary>
        public void SetFile(string path, string name)
        {
            if (string.IsNullOrEmpty(path)) throw new ArgumentException("no file path", "path");
            Check(FleetNativeMethods.YOT_Fleet_SetFile(Live(), path, Utf8(name, "name")), "the file was not set");
            file = path;
        }

        double Option(FleetOption option) { return FleetNativeMethods.YOT_Fleet_GetOption(Live(), (int)option); }

        void Option(FleetOption option, double value)
        {
            Check(FleetNativeMethods.YOT_Fleet_SetOption(Live(), (int)option, value),
                  option.Describe() + " was not set");
        }

        /// <summary>Exchanges open at once; 0 (the default) all that fit the
        /// connection cap and the open-file limit.</summary>
        public int Parallel { get { return (int)Option(FleetOption.Parallel); } set { Option(FleetOption.Parallel, value); } }
        /// <summary>Attempts after the first, 0..100.</summary>
        public int Retries { get { return (int)Option(FleetOption.Retries); } set { Option(FleetOption.Retries, value); } }
        /// <summary>Before the first retry, 0..3600 s, doubled for each further one.</summary>
        public TimeSpan RetryDelay
        {
            get { return TimeSpan.FromSeconds(Option(FleetOption.RetryDelay)); }
            set { Option(FleetOption.RetryDelay, value.TotalSeconds); }
        }
        /// <summary>What a connect may take, 1..3600 s.</summary>
        public TimeSpan ConnectTimeout
        {
            get { return TimeSpan.FromSeconds(Option(FleetOption.ConnectTimeout)); }
            set { Option(FleetOption.ConnectTimeout, value.TotalSeconds); }
        }
        /// <summary>Without a byte moving, after which an exchange is cut; zero
        /// never (default 30 s).</summary>
        public TimeSpan SilenceTimeout
        {
            get { return TimeSpan.FromSeconds(Option(FleetOption.SilenceTimeout)); }
            set { Option(FleetOption.SilenceTimeout, value.TotalSeconds); }
        }
        /// <summary>An unfinished upload kept as TARGET.partial.</summary>
        public bool KeepPartial
        {
            get { return Option(FleetOption.KeepPartial) != 0; }
            set { Option(FleetOption.KeepPartial, value ? 1 : 0); }
        }
        /// <summary>A download's data file with lines the download leaves out is refused.</summary>
        public bool Strict
        {
            get { return Option(FleetOption.Strict) != 0; }
            set { Option(FleetOption.Strict, value ? 1 : 0); }
        }
        /// <summary>Each device writes STEM.NAME.EXT even alone.</summary>
        public bool FileByDevice
        {
            get { return Option(FleetOption.FileByDevice) != 0; }
            set { Option(FleetOption.FileByDevice, value ? 1 : 0); }
        }

        /// <summary>Each device connected to and the connection closed without a
        /// command: nothing sent, no file written (a download's data file is
        /// still checked first).</summary>
        public bool CheckOnly
        {
            get { return Option(FleetOption.CheckOnly) != 0; }
            set { Option(FleetOption.CheckOnly, value ? 1 : 0); }
        }
        /// <summary>A download first clears the category on each device, then
        /// downloads: afterwards a device holds the file's records and no other
        /// ("the clear failed: WHY", "cleared, then the download failed: WHY").</summary>
        public bool Replace
        {
            get { return Option(FleetOption.Replace) != 0; }
            set { Option(FleetOption.Replace, value ? 1 : 0); }
        }

        /// <summary>Starts the run on the fleet's own thread.</summary>
        public void Start()
        {
            handlerFailure = null;
            Check(FleetNativeMethods.YOT_Fleet_Start(Live()), "the run did not start");
        }

        /// <summary>Waits until the run has ended; false when the time is up
        /// first. Throws what a Progress handler threw.</summary>
        public bool Wait(TimeSpan timeout)
        {
            if (inCallback)
                throw new InvalidOperationException("a fleet's run cannot be waited for from its own Progress handler");
            uint milliseconds = timeout == Timeout.InfiniteTimeSpan ? 0xFFFFFFFF
                                : (uint)Math.Min(Math.Max(timeout.TotalMilliseconds, 0), 0xFFFFFFFE);
            bool ended = FleetNativeMethods.YOT_Fleet_Wait(Live(), milliseconds) == 1;
            if (ended && handlerFailure != null)
                throw new YotsyncException("a progress handler failed: " + handlerFailure.Message, handlerFailure);
            return ended;
        }

        /// <summary>Runs to the end and returns every device's result.</summary>
        public IList<FleetDevice> Run()
        {
            Start();
            Wait(Timeout.InfiniteTimeSpan);
            return Devices;
        }

        /// <summary>Ends the run as an interrupt: finished devices' files kept,
        /// the rest absent, each unfinished device Interrupted. Returns at once.</summary>
        public bool Stop() { return FleetNativeMethods.YOT_Fleet_Stop(Live()) == 1; }

        public FleetState State { get { return (FleetState)FleetNativeMethods.YOT_Fleet_GetState(Live()); } }

        /// <summary>The number of devices in a state now.</summary>
        public int Count(DeviceState state) { return FleetNativeMethods.YOT_Fleet_GetCount(Live(), (int)state); }

        /// <summary>0 every device finished, 1 one did not (or the data file
        /// was refused), 130 interrupted; -1 before the end.</summary>
        public int ExitCode { get { return FleetNativeMethods.YOT_Fleet_GetExitCode(Live()); } }

        /// <summary>The result document as JSON (once ended).</summary>
        public string Document { get { return Text(FleetText.Document); } }
        /// <summary>What the check of a download's data file told, a message a line.</summary>
        public string CheckText { get { return Text(FleetText.Check); } }
        /// <summary>What the run said of itself as a whole, one a line.</summary>
        public string Notices { get { return Text(FleetText.Notices); } }

        public string Text(FleetText text)
        {
            FleetHandle fleet = Live();
            return Read((buffer, capacity) => FleetNativeMethods.YOT_Fleet_GetText(fleet, (int)text, buffer, capacity));
        }

        static string Read(Func<byte[], int, int> get)
        {
            // The text may grow between the two calls while a run goes on.
            for (int capacity = get(null, 0) + 1; capacity > 0; capacity = capacity * 2 + 64)
            {
                var buffer = new byte[capacity];
                int length = get(buffer, capacity);
                if (length < 0) return null;
                if (length < capacity - 1 || get(null, 0) == length) return Encoding.UTF8.GetString(buffer, 0, length);
            }
            return null;
        }

        /// <summary>Every device now, in the order added.</summary>
        public IList<FleetDevice> Devices
        {
            get
            {
                FleetHandle fleet = Live();
                int count = FleetNativeMethods.YOT_Fleet_GetDeviceCount(fleet);
                var devices = new List<FleetDevice>(count);
                for (int index = 0; index < count; ++index) devices.Add(Device(fleet, index));
                return devices.AsReadOnly();
            }
        }

        static FleetDevice Device(FleetHandle fleet, int index)
        {
            Func<FleetValue, int> value = v => FleetNativeMethods.YOT_Fleet_GetDeviceValue(fleet, index, (int)v);
            Func<FleetDeviceText, string> text =
                t => Read((buffer, capacity) => FleetNativeMethods.YOT_Fleet_GetDeviceText(fleet, index, (int)t, buffer,
                                                                                          capacity)) ?? "";
            return new FleetDevice {
                Index = index,
                Name = text(FleetDeviceText.Name),
                Address = text(FleetDeviceText.Address),
                Label = text(FleetDeviceText.Label),
                Reason = text(FleetDeviceText.Reason),
                CloseText = text(FleetDeviceText.CloseText),
                ErrorText = text(FleetDeviceText.ErrorText),
                File = text(FleetDeviceText.File),
                TaskStateName = text(FleetDeviceText.StateName),
                Host = text(FleetDeviceText.Host),
                Place = text(FleetDeviceText.Place),
                State = (DeviceState)value(FleetValue.State),
                TaskState = (TaskState)value(FleetValue.TaskState),
                Reached = (TaskState)value(FleetValue.Reached),
                Lines = value(FleetValue.Lines),
                Total = value(FleetValue.Total),
                Attempts = value(FleetValue.Attempts),
                Error = (TaskError)value(FleetValue.Error),
                CloseCode = value(FleetValue.CloseCode),
                Elapsed = TimeSpan.FromMilliseconds(value(FleetValue.Milliseconds)),
                Finished = value(FleetValue.Finished) == 1,
                Port = value(FleetValue.Port),
            };
        }

        /// <summary>Stops a run that goes on, waits for its end and releases the
        /// fleet; not from its Progress handler, where Stop ends the run.</summary>
        public void Dispose()
        {
            if (inCallback)
                throw new InvalidOperationException("a fleet cannot be released from its own Progress handler: call Stop");
            handle.Dispose();
        }
    }
}
