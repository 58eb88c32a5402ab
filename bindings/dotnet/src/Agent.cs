// The TCP agent (YOT_TcpPullAgent) and its tasks (YOTTask): one exchange
// with one device per task, run on the agent's threads, followed here by the
// progress callback and the task's fields. Runs of many devices are the
// fleet's (Fleet.cs).
using System;
using System.Collections.Concurrent;
using System.Globalization;
using System.IO;
using System.Runtime.InteropServices;
using System.Threading;
using Yotsync.Native;

namespace Yotsync
{
    /// <summary>An agent call the library refused, with the agent's error
    /// code and its text.</summary>
    public sealed class AgentException : YotsyncException
    {
        internal AgentException(string what, AgentError error, string text)
            : base(string.Format(CultureInfo.InvariantCulture, "{0}: {1} {2}", what, (int)error, text))
        {
            Error = error;
            ErrorText = text;
        }

        public AgentError Error { get; private set; }
        /// <summary>The library's fixed text of the error ("Connect to Server Fail").</summary>
        public string ErrorText { get; private set; }
    }

    /// <summary>An exchange that did not finish, thrown by
    /// ExchangeResult.ThrowIfFailed.</summary>
    public sealed class ExchangeException : YotsyncException
    {
        internal ExchangeException(ExchangeResult result)
            : base(string.Format("{0} {1} with {2}:{3}: {4}", result.Command.ToString().ToLowerInvariant(),
                                 result.Category, result.Host, result.Port, result.Reason))
        {
            Result = result;
        }

        public ExchangeResult Result { get; private set; }
    }

    /// <summary>How one exchange with one device ended.</summary>
    public sealed class ExchangeResult
    {
        public Command Command { get; internal set; }
        public Category Category { get; internal set; }
        public string Host { get; internal set; }
        public int Port { get; internal set; }
        /// <summary>The last state seen before the connection closed:
        /// EndReceived for an exchange that completed.</summary>
        public TaskState State { get; internal set; }
        public TaskError Error { get; internal set; }
        /// <summary>Why the connection ended: 0 in order, else the system's
        /// socket error number, or 1223 when the library ended the exchange.</summary>
        public int CloseError { get; internal set; }
        /// <summary>Download: lines sent; upload: records received.</summary>
        public int Count { get; internal set; }
        /// <summary>Download: lines of the data file; upload and clear: the count at the end.</summary>
        public int Total { get; internal set; }
        /// <summary>Why the exchange did or did not finish, in words ("ok").</summary>
        public string Reason { get; internal set; }
        /// <summary>Whether another attempt may mend the failure (the library's rule).</summary>
        public bool CanRetry { get; internal set; }
        /// <summary>The upload file written, or null.</summary>
        public string File { get; internal set; }

        public bool Ok { get { return Reason == "ok"; } }

        public ExchangeResult ThrowIfFailed()
        {
            if (!Ok) throw new ExchangeException(this);
            return this;
        }

        public override string ToString() { return string.Format("{0}:{1} {2}", Host, Port, Reason); }
    }

    /// <summary>A progress report: the task, its state at the call, and the
    /// bytes of the line the call reports (empty when none).</summary>
    public delegate void TaskProgress(SyncTask task, TaskState state, byte[] line);

    /// <summary>
    /// One exchange with one device: a library task attached to an agent's
    /// connection. Its Progress event is raised on the agent's threads; an
    /// exception a handler throws is kept and thrown again by Wait (it never
    /// crosses into the library).
    /// </summary>
    public sealed class SyncTask : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static SyncTask() { Library.Load(); }

        // Every task's callback is this one delegate, alive for the process,
        // so that no callback can reach a collected delegate; the task's
        // userValue finds its SyncTask in the table of running tasks, which
        // also keeps each running task (and the library's record behind it)
        // from being collected before its last callback.
        static readonly YOTTaskCallback callback = OnProgress;
        static readonly ConcurrentDictionary<uint, SyncTask> running = new ConcurrentDictionary<uint, SyncTask>();
        static int lastKey;

        IntPtr task;
        readonly uint key;
        readonly ManualResetEventSlim closed = new ManualResetEventSlim(false);
        long lastActivity = DateTime.UtcNow.Ticks;
        Exception handlerFailure;
        bool attached;
        AgentHandle agent;

        internal SyncTask(Command command, Category category, string host, int port, string path)
        {
            if (port < 0 || port > 65535) throw new ArgumentOutOfRangeException("port", port, "no TCP port");
            Command = command;
            Category = category;
            Host = host;
            Port = port;
            FilePath = path;
            key = (uint)Interlocked.Increment(ref lastKey);
            // A clear opens no file; the library still wants a path.
            byte[] pathBytes = Texts.Terminated(System.Text.Encoding.UTF8.GetBytes(path ?? ""), "path");
            if (Library.IsWindows && path != null)
                pathBytes = Texts.Terminated(System.Text.Encoding.Default.GetBytes(path), "path");
            task = NativeMethods.Create_YOTTask(Codes.Code(command, category), pathBytes, Texts.Host(host),
                                                (ushort)port, key, callback, false);
            if (task == IntPtr.Zero) throw new OutOfMemoryException("the library could not create the task");
        }

        public Command Command { get; private set; }
        public Category Category { get; private set; }
        public string Host { get; private set; }
        public int Port { get; private set; }
        public string FilePath { get; private set; }

        public event TaskProgress Progress;

        YOTTask Fields
        {
            get
            {
                if (task == IntPtr.Zero) throw new ObjectDisposedException("SyncTask");
                return (YOTTask)Marshal.PtrToStructure(task, typeof(YOTTask));
            }
        }

        public TaskState State { get { return (TaskState)Fields.state; } }
        public TaskError Error { get { return (TaskError)Fields.error; } }
        public int CloseError { get { return Fields.closeError; } }
        public int Count { get { return Fields.count; } }
        public int Total { get { return Fields.total; } }
        public uint ConnectionId { get { return Fields.connectionId; } }
        public bool IsClosed { get { return closed.IsSet; } }

        /// <summary>The outcome in the library's words, once closed.</summary>
        public string ReasonText
        {
            get
            {
                if (task == IntPtr.Zero) throw new ObjectDisposedException("SyncTask");
                int length = NativeMethods.YOT_Task_GetReasonText(task, null, 0);
                var buffer = new byte[length + 1];
                int written = NativeMethods.YOT_Task_GetReasonText(task, buffer, buffer.Length);
                var text = new byte[written];
                Array.Copy(buffer, text, written);
                return GbkEncoding.Instance.Quoted(text);
            }
        }

        public bool CanRetry
        {
            get
            {
                if (task == IntPtr.Zero) throw new ObjectDisposedException("SyncTask");
                return NativeMethods.YOT_Task_CanRetry(task) == 1;
            }
        }

        internal TimeSpan Silence { get { return new TimeSpan(DateTime.UtcNow.Ticks - Interlocked.Read(ref lastActivity)); } }

        internal void Attach(AgentHandle agent)
        {
            // A running task keeps its agent: an agent the host no longer
            // holds is not released under its exchanges.
            this.agent = agent;
            running[key] = this;
            attached = true;
            uint id;
            if (NativeMethods.YOT_Agent_Connect(agent, out id, task) != 1 && !closed.IsSet)
            {
                // Refused before any connection: no callback follows, the task stays ours.
                SyncTask ignored;
                running.TryRemove(key, out ignored);
                attached = false;
                throw new AgentException("the agent refused the connect",
                                         (AgentError)NativeMethods.YOT_Agent_GetLastError(agent),
                                         Texts.Message(NativeMethods.YOT_Agent_GetLastErrorDesc(agent)));
            }
        }

        // Set while this thread runs a task's callback: the agent must not be
        // released from there.
        [ThreadStatic] internal static bool InCallback;

        static void OnProgress(uint connection, int state, IntPtr pTask, IntPtr line, int length)
        {
            bool outer = InCallback;
            InCallback = true;
            try
            {
                uint key = (uint)Marshal.ReadInt32(pTask, (int)Marshal.OffsetOf(typeof(YOTTask), "userValue"));
                SyncTask self;
                if (!running.TryGetValue(key, out self)) return;
                Interlocked.Exchange(ref self.lastActivity, DateTime.UtcNow.Ticks);
                TaskProgress handlers = self.Progress;
                if (handlers != null && self.handlerFailure == null)
                {
                    try
                    {
                        handlers(self, (TaskState)state, line == IntPtr.Zero ? new byte[0] : Texts.Bytes(line, length));
                    }
                    catch (Exception failure)
                    {
                        self.handlerFailure = failure;
                    }
                }
                if (state == (int)TaskState.Closed)
                {
                    running.TryRemove(key, out self);
                    self.closed.Set();
                }
            }
            catch
            {
                // Nothing may unwind into the library's thread.
            }
            finally
            {
                InCallback = outer;
            }
        }

        /// <summary>Waits until the exchange has closed; false when the time is
        /// up first. Throws what a Progress handler threw.</summary>
        public bool Wait(TimeSpan timeout)
        {
            bool done = closed.Wait(timeout);
            if (handlerFailure != null)
                throw new YotsyncException("a progress handler failed: " + handlerFailure.Message, handlerFailure);
            return done;
        }

        /// <summary>Ends the exchange: closes its connection at once (`force`)
        /// or after what is queued; its close follows. False when it is not
        /// running.</summary>
        public bool Cancel(bool force = true)
        {
            AgentHandle owner = agent;
            if (owner == null || closed.IsSet || owner.IsClosed) return false;
            return NativeMethods.YOT_Agent_Disconnect(owner, ConnectionId, force ? 1 : 0) == 1;
        }

        internal void WaitClosed() { closed.Wait(); }

        /// <summary>Releases the library's task. A task still attached to an
        /// open connection cannot be released: InvalidOperationException.</summary>
        public void Dispose()
        {
            if (task == IntPtr.Zero) return;
            if (attached && !closed.IsSet) throw new InvalidOperationException("the exchange is still running");
            NativeMethods.Destroy_YOTTask(task);
            task = IntPtr.Zero;
            closed.Dispose();
            GC.SuppressFinalize(this);
        }

        ~SyncTask()
        {
            // Reached only when no running table holds the task: it was never
            // attached, or its connection has closed.
            if (task != IntPtr.Zero) NativeMethods.Destroy_YOTTask(task);
        }
    }

    /// <summary>
    /// The TCP agent: any number of exchanges at once, one connection per
    /// task, on its own worker threads. Created started; Dispose stops it
    /// (every running exchange gets its close) and releases it.
    /// </summary>
    /// <example><code>
    /// using (var agent = new Agent())
    ///     agent.Download("127.0.0.1", "plu.txt", Category.PLU, 4001).ThrowIfFailed();
    /// </code></example>
    public sealed class Agent : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static Agent() { Library.Load(); }

        /// <summary>The silence after which an exchange is cut (the tool's 30 s).</summary>
        public static readonly TimeSpan DefaultSilence = TimeSpan.FromSeconds(30);

        internal const string ReasonNoTraffic = "no traffic for {0} s";

        readonly AgentHandle handle;

        /// <summary>A started agent; `bindAddress` null: any local address.</summary>
        public Agent(string bindAddress = null)
        {
            handle = Handles.Checked(NativeMethods.Create_YOT_TcpAgent(), "agent");
            LiveHandles.Add(handle);
            byte[] bind = bindAddress == null ? null : Texts.Host(bindAddress);
            if (NativeMethods.YOT_Agent_Start(handle, bind, 1) != 1)
            {
                AgentException refusal = LastError("the agent did not start");
                handle.Dispose();
                throw refusal;
            }
        }

        AgentHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Agent");
            return handle;
        }

        AgentException LastError(string what)
        {
            return new AgentException(what, (AgentError)NativeMethods.YOT_Agent_GetLastError(handle),
                                      Texts.Message(NativeMethods.YOT_Agent_GetLastErrorDesc(handle)));
        }

        public AgentState State { get { return (AgentState)NativeMethods.YOT_Agent_GetState(Live()); } }
        public int ConnectionCount { get { return (int)NativeMethods.YOT_Agent_GetConnectionCount(Live()); } }

        /// <summary>Starts an exchange and returns its running task (the host
        /// waits for it and disposes of it). `path`: the data file of a
        /// download, the file an upload writes (at once, unchanged); null for a
        /// clear.</summary>
        public SyncTask Begin(Command command, Category category, string host, int port, string path)
        {
            var task = new SyncTask(command, category, host, port, path);
            try
            {
                task.Attach(Live());
            }
            catch
            {
                task.Dispose();
                throw;
            }
            return task;
        }

        /// <summary>Closes a task's connection: at once with `force`,
        /// otherwise after what is queued.</summary>
        public bool Disconnect(SyncTask task, bool force = true)
        {
            if (task == null) throw new ArgumentNullException("task");
            Live();
            return task.Cancel(force);
        }

        /// <summary>Sends a data file of one category to a device.</summary>
        public ExchangeResult Download(string host, string path, Category category, int port = Codes.DefaultPort,
                                       TimeSpan? silence = null, TaskProgress progress = null)
        {
            if (path == null) throw new ArgumentNullException("path");
            return Run(Command.Download, category, host, port, path, silence, progress);
        }

        /// <summary>Receives one category's records from a device into `path`,
        /// complete or absent: written beside it and put in its place only
        /// when the exchange finished.</summary>
        public ExchangeResult Upload(string host, string path, Category category, int port = Codes.DefaultPort,
                                     TimeSpan? silence = null, TaskProgress progress = null)
        {
            if (path == null) throw new ArgumentNullException("path");
            ExchangeResult result = null;
            try
            {
                Files.WriteWhole(path, written => {
                    result = Run(Command.Upload, category, host, port, written, silence, progress);
                    if (!result.Ok) throw new ExchangeException(result);
                });
                result.File = Path.GetFullPath(path);
            }
            catch (ExchangeException)
            {
            }
            return result;
        }

        /// <summary>Clears one category on a device.</summary>
        public ExchangeResult Clear(string host, Category category, int port = Codes.DefaultPort,
                                    TimeSpan? silence = null, TaskProgress progress = null)
        {
            return Run(Command.Clear, category, host, port, null, silence, progress);
        }

        ExchangeResult Run(Command command, Category category, string host, int port, string path,
                           TimeSpan? silence, TaskProgress progress)
        {
            TimeSpan limit = silence ?? DefaultSilence;
            var result = new ExchangeResult { Command = command, Category = category, Host = host, Port = port };
            SyncTask task;
            try
            {
                task = new SyncTask(command, category, host, port, path);
            }
            catch (AgentException refusal)
            {
                result.Reason = refusal.Message;
                return result;
            }
            using (task)
            {
                TaskState last = TaskState.Created;
                task.Progress += (t, state, line) => {
                    if (state != TaskState.Closed) last = state;
                };
                if (progress != null) task.Progress += progress;
                try
                {
                    task.Attach(Live());
                }
                catch (AgentException refusal)
                {
                    result.Reason = refusal.Message;
                    return result;
                }
                bool cut = false;
                try
                {
                    while (!task.Wait(TimeSpan.FromMilliseconds(100)))
                    {
                        if (!cut && task.Silence > limit)
                        {
                            cut = true;
                            Disconnect(task, true);
                        }
                    }
                }
                catch (YotsyncException)
                {
                    // A progress handler failed: the exchange ends here, and
                    // its failure is the caller's once the connection closed.
                    Disconnect(task, true);
                    task.WaitClosed();
                    throw;
                }
                result.State = last;
                result.Error = task.Error;
                result.CloseError = task.CloseError;
                result.Count = task.Count;
                result.Total = task.Total;
                result.CanRetry = task.CanRetry;
                string reason = task.ReasonText;
                result.Reason = cut && reason != "ok"
                                    ? string.Format(CultureInfo.InvariantCulture, ReasonNoTraffic, limit.TotalSeconds)
                                    : reason;
                return result;
            }
        }

        /// <summary>Stops the agent: every connection closes.</summary>
        public void Stop() { NativeMethods.YOT_Agent_Stop(Live()); }

        /// <summary>Stops the agent (every running exchange gets its close) and
        /// releases it; not from a progress handler, where Stop ends the run.</summary>
        public void Dispose()
        {
            if (SyncTask.InCallback)
                throw new InvalidOperationException("an agent cannot be released from its own progress handler: call Stop");
            handle.Dispose();
        }
    }
}
