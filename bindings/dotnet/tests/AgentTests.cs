// Exchanges through the binding's Agent against the device simulator
// (`yotsync device`) on 127.0.0.1: a download, the same records uploaded
// back and read by the reader, a clear; and the failures a host meets: a
// refused port, a device that falls silent, a progress handler that throws.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Threading;

namespace Yotsync.Tests
{
    public static class AgentTests
    {
        /// <summary>A PLU data file of `count` items with GBK names.</summary>
        internal static void PluFile(string path, int count)
        {
            using (var pack = new DataPack(Category.PLU))
            using (var item = new Record(Category.PLU))
            {
                for (int number = 1; number <= count; ++number)
                    pack.Push(item.Reset(Category.PLU).Set(2, number).Set(4, "苹果" + number).Set(6, number / 4m));
                pack.Save(path);
            }
        }

        [Test]
        public static void A_download_comes_back_whole_in_an_upload_and_a_clear_empties_the_device()
        {
            string folder = Files.NewFolder();
            string data = Path.Combine(folder, "plu.txt");
            PluFile(data, 200);
            using (var device = new Device(Path.Combine(folder, "device")))
            using (var agent = new Agent())
            {
                Assert.Equal(AgentState.Started, agent.State, "a new agent runs");
                var states = new List<TaskState>();
                ExchangeResult sent = agent.Download("127.0.0.1", data, Category.PLU, device.Port,
                                                     progress: (task, state, line) => {
                                                         lock (states) states.Add(state);
                                                     });
                Assert.Equal("ok", sent.Reason, "the download");
                Assert.True(sent.Ok, "Ok");
                Assert.Equal(200, sent.Count, "lines sent");
                Assert.Equal(200, sent.Total, "lines of the file");
                Assert.Equal(TaskState.EndReceived, sent.State, "the end arrived");
                lock (states)
                {
                    Assert.Equal(TaskState.Closed, states.Last(), "the last callback");
                    Assert.True(states.Contains(TaskState.Streaming), "streaming reported");
                }

                string upload = Path.Combine(folder, "upload.txt");
                ExchangeResult received = agent.Upload("127.0.0.1", upload, Category.PLU, device.Port);
                Assert.Equal("ok", received.Reason, "the upload");
                Assert.Equal(200, received.Count, "records received");
                Assert.Equal(Path.GetFullPath(upload), received.File, "the file written");
                List<UploadRecord> records = UploadReader.ReadAll(upload, Category.PLU).ToList();
                Assert.Equal(200, records.Count(r => r.IsRecord), "every record read back");
                Assert.Equal(0, records.Count(r => !r.IsRecord), "no line skipped");
                Assert.Equal("苹果17", records[16][4], "a GBK name read back as text");
                Assert.Equal("4.25", records[16][6], "a price read back");

                Assert.Equal("ok", agent.Clear("127.0.0.1", Category.PLU, device.Port).Reason, "the clear");
                ExchangeResult empty = agent.Upload("127.0.0.1", Path.Combine(folder, "empty.txt"), Category.PLU,
                                                    device.Port);
                Assert.Equal("ok", empty.Reason, "an upload after the clear");
                Assert.Equal(0, empty.Count, "nothing left on the device");
            }
        }

        [Test]
        public static void A_refused_port_fails_with_the_systems_words_and_may_be_retried()
        {
            string folder = Files.NewFolder();
            // A port bound and never listening refuses every connect.
            using (var held = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp))
            using (var agent = new Agent())
            {
                held.Bind(new IPEndPoint(IPAddress.Loopback, 0));
                int port = ((IPEndPoint)held.LocalEndPoint).Port;
                string upload = Path.Combine(folder, "upload.txt");
                File.WriteAllText(upload, "the previous upload");
                ExchangeResult result = agent.Upload("127.0.0.1", upload, Category.PLU, port);
                Assert.Equal("close 111: Connection refused", result.Reason, "the reason");
                Assert.Equal(111, result.CloseError, "ECONNREFUSED");
                Assert.True(result.CanRetry, "a refused connect may be retried");
                Assert.True(!result.Ok, "not ok");
                Assert.Equal("the previous upload", File.ReadAllText(upload), "the old file stays as it was");
                Assert.Equal(1, Directory.GetFiles(folder).Length, "no temporary file left");
                var failed = Assert.Throws<ExchangeException>(() => result.ThrowIfFailed(), "ThrowIfFailed");
                Assert.Equal("upload PLU with 127.0.0.1:" + port + ": close 111: Connection refused", failed.Message,
                             "the exception's words");
                Assert.Equal("could not resolve no-such-host.invalid",
                             agent.Clear("no-such-host.invalid", Category.PLU, port).Reason, "an unresolved name");
            }
        }

        [Test]
        public static void A_silent_device_is_cut_after_the_silence_and_a_throwing_handler_ends_its_exchange()
        {
            string folder = Files.NewFolder();
            string data = Path.Combine(folder, "plu.txt");
            PluFile(data, 3);
            using (var device = new Device(Path.Combine(folder, "device"), "--silent"))
            using (var agent = new Agent())
            {
                DateTime start = DateTime.UtcNow;
                ExchangeResult result = agent.Upload("127.0.0.1", Path.Combine(folder, "up.txt"), Category.PLU,
                                                     device.Port, TimeSpan.FromSeconds(1));
                Assert.Equal("no traffic for 1 s", result.Reason, "the silence cut");
                Assert.True(DateTime.UtcNow - start < TimeSpan.FromSeconds(20), "cut, not waited out");
                Assert.True(!File.Exists(Path.Combine(folder, "up.txt")), "no upload file");

                var thrown = Assert.Throws<YotsyncException>(
                    () => agent.Download("127.0.0.1", data, Category.PLU, device.Port, TimeSpan.FromSeconds(30),
                                         (task, state, line) => agent.Dispose()),
                    "a handler that throws (releasing the agent from its own thread is refused)");
                Assert.True(thrown.InnerException is InvalidOperationException, "the handler's exception inside");
                Assert.Equal(0, agent.ConnectionCount, "its connection closed");
            }
        }

        // Begins an exchange and drops every reference to it and its agent.
        static WeakReference Forgotten(int port)
        {
            var agent = new Agent();
            return new WeakReference(agent.Begin(Command.Clear, Category.PLU, "127.0.0.1", port, null));
        }

        [Test]
        public static void A_forgotten_exchange_runs_to_its_end_and_a_forgotten_agent_lets_the_host_exit()
        {
            string folder = Files.NewFolder();
            using (var device = new Device(Path.Combine(folder, "device"), "--silent", "--idle-timeout", "1"))
            {
                // On a thread of its own, so that no stale reference stays on
                // this thread's stack (Mono scans stacks conservatively).
                WeakReference task = null;
                var begin = new Thread(() => task = Forgotten(device.Port));
                begin.Start();
                begin.Join();
                for (int i = 0; i < 3; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                // Running: the binding holds the task and its agent, whose
                // connection the library goes on serving to its end.
                Assert.True(task.IsAlive, "a running task is not collected");
                DateTime until = DateTime.UtcNow + TimeSpan.FromSeconds(60);
                while (!device.Log().Any(l => l.StartsWith("exchange 1:")) && DateTime.UtcNow < until) Thread.Sleep(50);
                Assert.True(device.Log().Any(l => l.StartsWith("exchange 1:") && l.Contains("idle time-out")),
                            "the exchange ran to the device's idle time-out: " + string.Join("; ", device.Log()));
            }

            // A host that never releases its agent still ends.
            string program = Path.Combine(folder, "Forgets.cs");
            File.WriteAllText(program, @"
using System;
class Forgets
{
    static int Main(string[] arguments)
    {
        var agent = new Yotsync.Agent();
        var result = agent.Clear(""127.0.0.1"", Yotsync.Category.PLU, int.Parse(arguments[0]));
        Console.WriteLine(result.Reason);
        return 0;
    }
}");
            string binding = typeof(Record).Assembly.Location;
            foreach (string file in new[] { binding, binding + ".config" })
                File.Copy(file, Path.Combine(folder, Path.GetFileName(file)));
            Tool.Run("mcs", "-nologo", "-out:" + Path.Combine(folder, "Forgets.exe"),
                     "-r:" + Path.Combine(folder, "Yotsync.Net.dll"), program);
            using (var held = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp))
            {
                held.Bind(new IPEndPoint(IPAddress.Loopback, 0));
                var start = new System.Diagnostics.ProcessStartInfo("mono", Path.Combine(folder, "Forgets.exe") + " " +
                                                                            ((IPEndPoint)held.LocalEndPoint).Port) {
                    UseShellExecute = false,
                    RedirectStandardOutput = true,
                };
                using (var child = System.Diagnostics.Process.Start(start))
                {
                    string output = child.StandardOutput.ReadLineAsync().Result;
                    bool ended = child.WaitForExit(60000);
                    if (!ended) child.Kill();
                    Assert.Equal("close 111: Connection refused", output, "its exchange");
                    Assert.True(ended, "the host ended with its agent unreleased");
                    Assert.Equal(0, child.ExitCode, "its exit code");
                }
            }
        }

        [Test]
        public static void A_task_runs_under_the_hosts_own_control()
        {
            string folder = Files.NewFolder();
            string data = Path.Combine(folder, "plu.txt");
            PluFile(data, 5);
            using (var device = new Device(Path.Combine(folder, "device")))
            using (var agent = new Agent())
            {
                using (SyncTask task = agent.Begin(Command.Download, Category.PLU, "127.0.0.1", device.Port, data))
                {
                    Assert.True(task.ConnectionId != 0, "the connection's id");
                    Assert.True(task.Wait(TimeSpan.FromSeconds(60)), "the exchange ended");
                    Assert.Equal(TaskState.Closed, task.State, "closed");
                    Assert.Equal(5, task.Count, "lines sent");
                    Assert.Equal("ok", task.ReasonText, "the library's words");
                    Assert.True(!task.CanRetry, "a finished exchange is not retried");
                }
                SyncTask missing = agent.Begin(Command.Download, Category.PLU, "127.0.0.1", device.Port,
                                               Path.Combine(folder, "none.txt"));
                Assert.True(missing.Wait(TimeSpan.FromSeconds(60)), "the exchange ended");
                Assert.Equal(TaskError.FileNotOpen, missing.Error, "the file did not open");
                Assert.True(missing.ReasonText.StartsWith("error 1: the file did not open"), missing.ReasonText);
                missing.Dispose();
            }
            using (var silent = new Device(Path.Combine(folder, "silent"), "--silent"))
            using (var agent = new Agent())
            using (SyncTask task = agent.Begin(Command.Clear, Category.PLU, "127.0.0.1", silent.Port, null))
            {
                Assert.Throws<InvalidOperationException>(() => task.Dispose(), "a running task stays");
                Assert.True(!task.Wait(TimeSpan.FromMilliseconds(300)), "a silent device keeps it open");
                Assert.True(task.Cancel(), "the host ends it");
                Assert.True(task.Wait(TimeSpan.FromSeconds(60)), "its close came");
                Assert.True(task.ReasonText != "ok", task.ReasonText);
                Assert.True(!task.CanRetry, "the host's own cut is not the library's to retry");
                Assert.True(!task.Cancel(), "nothing left to end");
            }
            var stopped = new Agent();
            stopped.Dispose();
            Assert.Throws<ObjectDisposedException>(() => stopped.Clear("127.0.0.1", Category.PLU), "a disposed agent");
        }
    }
}
