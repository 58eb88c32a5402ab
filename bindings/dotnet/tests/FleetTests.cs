// The library's fleet through the binding: the shared table of fleet cases
// (tests/cases/fleet_cases.txt) against simulated devices (`yotsync device`
// processes) on 127.0.0.1, a download to several devices and their records
// uploaded back and read, hosts lists, settings and a stop.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text;
using System.Threading;
using System.Web.Script.Serialization;

namespace Yotsync.Tests
{
    public static class FleetTests
    {
        static readonly TimeSpan Limit = TimeSpan.FromSeconds(120);

        static Dictionary<string, object> Document(Fleet fleet)
        {
            return (Dictionary<string, object>)new JavaScriptSerializer().DeserializeObject(fleet.Document);
        }

        static List<string> Words(string text)
        {
            return text.Split(new[] { ' ' }, StringSplitOptions.RemoveEmptyEntries).ToList();
        }

        /// <summary>Each device's reason: words that may hold blanks, told
        /// apart where a new one begins (as the library's own table test does).</summary>
        static List<string> Reasons(string field, int results)
        {
            if (results <= 1) return new List<string> { field == "-" ? "" : field };
            var reasons = new List<string>();
            string current = "";
            foreach (string word in Words(field))
            {
                if ((word == "-" || word == "error" || word == "interrupted" || word == "close") && current != "")
                {
                    reasons.Add(current == "-" ? "" : current);
                    current = "";
                }
                current += current == "" ? word : " " + word;
            }
            reasons.Add(current == "-" ? "" : current);
            return reasons;
        }

        /// <summary>A device of the test's own on 127.0.0.1 for a behaviour the
        /// simulator's options cannot say: it answers a clear, then resets the
        /// download that follows it (the first line of the next connection).</summary>
        sealed class ClearedThenReset : IDisposable
        {
            readonly TcpListener listener = new TcpListener(IPAddress.Loopback, 0);
            readonly Thread thread;

            public int Port { get { return ((IPEndPoint)listener.LocalEndpoint).Port; } }

            public ClearedThenReset()
            {
                listener.Start();
                thread = new Thread(Serve) { IsBackground = true };
                thread.Start();
            }

            static string ReadLine(Socket socket)
            {
                var line = new List<byte>();
                var one = new byte[1];
                while (socket.Receive(one) == 1)
                {
                    if (one[0] == '\n') return Encoding.ASCII.GetString(line.ToArray());
                    line.Add(one[0]);
                }
                return null;
            }

            void Serve()
            {
                try
                {
                    using (Socket clear = listener.AcceptSocket())
                    {
                        clear.ReceiveTimeout = 60000;
                        string line;
                        while ((line = ReadLine(clear)) != null && !line.StartsWith("CLR\tEND\t")) {}
                        clear.Send(Encoding.ASCII.GetBytes("CLR\tEND\t\r\n"));
                        while (ReadLine(clear) != null) {}  // until the host closes
                    }
                    using (Socket download = listener.AcceptSocket())
                    {
                        download.ReceiveTimeout = 60000;
                        string line;
                        while ((line = ReadLine(download)) != null && !line.StartsWith("DWL\t")) {}
                        download.LingerState = new LingerOption(true, 0);  // a reset, not an orderly close
                    }
                }
                catch (SocketException)
                {
                    // The listener closed at the end of the case.
                }
                catch (ObjectDisposedException)
                {
                }
            }

            public void Dispose()
            {
                listener.Stop();
                thread.Join(60000);
            }
        }

        [Test]
        public static void Each_device_ends_as_the_shared_table_says()
        {
            string table = Path.Combine(Files.Source, "tests/cases/fleet_cases.txt");
            var cases = File.ReadAllLines(table).Where(l => l.Length > 0 && l[0] != '#').ToList();
            Assert.True(cases.Count > 0, "fleet cases");
            foreach (string line in cases)
            {
                string[] f = line.Split('|');
                Assert.Equal(9, f.Length, "the fields of " + line);
                string name = f[0], command = f[1], run = f[4];
                List<string> kinds = Words(f[2]), results = Words(f[5]), files = Words(f[7]), attempts = Words(f[8]);
                List<string> reasons = Reasons(f[6], results.Count);
                string folder = Files.NewFolder();
                var devices = new List<IDisposable>();
                var refusing = new Socket(AddressFamily.InterNetwork, SocketType.Stream, ProtocolType.Tcp);
                refusing.Bind(new IPEndPoint(IPAddress.Loopback, 0));
                try
                {
                    FleetCommand what = command == "download" ? FleetCommand.Download
                                        : command == "upload" ? FleetCommand.Upload : FleetCommand.Clear;
                    using (var fleet = new Fleet(what, Category.PLU))
                    {
                        for (int i = 0; i < kinds.Count; ++i)
                        {
                            string device = "dev_" + (i + 1);
                            switch (kinds[i])
                            {
                            case "refused":
                                fleet.AddDevice("127.0.0.1", ((IPEndPoint)refusing.LocalEndPoint).Port, device);
                                continue;
                            case "unresolved":
                                fleet.AddDevice("no-such-device.invalid", 4001, device);
                                continue;
                            case "twice":
                                // The device before under another spelling of its address.
                                fleet.AddDevice("localhost", fleet.Devices[i - 1].Port, device);
                                continue;
                            case "cleared-then-reset":
                                var scripted = new ClearedThenReset();
                                devices.Add(scripted);
                                fleet.AddDevice("127.0.0.1", scripted.Port, device);
                                continue;
                            }
                            var options = new Dictionary<string, string[]> {
                                { "ok", new string[0] },
                                { "samefile", new string[0] },
                                { "reset", new[] { "--reset-after", "0" } },
                                { "silent", new[] { "--silent" } },
                                { "slow", new[] { "--trickle", "--piece-pause", "1" } },
                                { "foreign", new[] { "--foreign-line-at", "0" } },
                            };
                            Assert.True(options.ContainsKey(kinds[i]), name + ": a device " + kinds[i]);
                            var simulated = new Device(Path.Combine(folder, "device" + i), options[kinds[i]]);
                            devices.Add(simulated);
                            // Another name that makes the upload file name of the device before it.
                            fleet.AddDevice("127.0.0.1", simulated.Port, kinds[i] == "samefile" ? "dev:" + i : device);
                        }
                        if (what == FleetCommand.Download)
                        {
                            fleet.File = Path.Combine(folder, "plu.txt");
                            AgentTests.PluFile(fleet.File, 1);
                        }
                        else if (what == FleetCommand.Upload) fleet.File = Path.Combine(folder, "up.txt");
                        double stopAfter = 0;
                        foreach (string setting in Words(f[3]))
                        {
                            string[] pair = setting.Split('=');
                            double value = double.Parse(pair[1], System.Globalization.CultureInfo.InvariantCulture);
                            switch (pair[0])
                            {
                            case "parallel": fleet.Parallel = (int)value; break;
                            case "retries": fleet.Retries = (int)value; break;
                            case "delay": fleet.RetryDelay = TimeSpan.FromSeconds(value); break;
                            case "silence": fleet.SilenceTimeout = TimeSpan.FromSeconds(value); break;
                            case "stop": stopAfter = value; break;
                            case "replace": fleet.Replace = value != 0; break;
                            default: throw new AssertionException(name + ": a setting " + setting);
                            }
                        }
                        if (run == "refused")
                        {
                            var refused = Assert.Throws<FleetException>(() => fleet.Start(), name + ": refused");
                            Assert.True(refused.Message.Contains(reasons[0]), name + ": " + refused.Message);
                            Assert.Equal(FleetState.Ready, fleet.State, name + ": nothing ran");
                            continue;
                        }
                        fleet.Start();
                        if (stopAfter > 0)
                        {
                            Thread.Sleep(TimeSpan.FromSeconds(stopAfter));
                            Assert.True(fleet.Stop(), name + ": stopped");
                        }
                        Assert.True(fleet.Wait(Limit), name + ": the run ended");
                        Assert.Equal(FleetState.Ended, fleet.State, name + ": ended");
                        var document = (object[])Document(fleet)["devices"];
                        IList<FleetDevice> ended = fleet.Devices;
                        Assert.Equal(kinds.Count, document.Length, name + ": the document's devices");
                        Assert.Equal(kinds.Count, results.Count, name + ": a result a device");
                        for (int i = 0; i < kinds.Count; ++i)
                        {
                            string where = name + ", device " + (i + 1) + " (" + kinds[i] + ")";
                            FleetDevice device = ended[i];
                            var entry = (Dictionary<string, object>)document[i];
                            DeviceState wanted = results[i] == "ok" ? DeviceState.Ok
                                                 : results[i] == "failed" ? DeviceState.Failed : DeviceState.Interrupted;
                            Assert.Equal(wanted, device.State, where + ": " + device.Reason);
                            Assert.Equal(results[i] == "ok" ? "ok" : "failed", (string)entry["result"], where + ": document");
                            string reason = i < reasons.Count ? reasons[i] : "";
                            if (reason == "" || reason == "ok") Assert.Equal("", device.Reason, where + ": no reason");
                            else
                            {
                                Assert.True(device.Reason.StartsWith(reason), where + ": " + device.Reason);
                                Assert.Equal(device.Reason, (string)entry["reason"], where + ": the document's reason");
                            }
                            Assert.True(device.Error != TaskError.SendRefused, where + ": no refused line");
                            if (attempts.Count == kinds.Count && attempts[i] != "-")
                                Assert.Equal(int.Parse(attempts[i]), device.Attempts, where + ": attempts");
                            if (files.Count == kinds.Count && files[i] != "-")
                                Assert.Equal(files[i] == "present", File.Exists(device.File), where + ": " + device.File);
                        }
                        Assert.True(!Directory.GetFiles(folder).Any(p => p.EndsWith(".tmp")), name + ": no .tmp file");
                    }
                }
                finally
                {
                    foreach (IDisposable device in devices) device.Dispose();
                    refusing.Dispose();
                }
            }
        }

        [Test]
        public static void A_download_to_many_devices_comes_back_in_their_uploads()
        {
            string folder = Files.NewFolder();
            string data = Path.Combine(folder, "plu.txt");
            AgentTests.PluFile(data, 50);
            using (var devices = new Device(Path.Combine(folder, "devices"), 3))
            {
                // A hosts list in GBK with a name that is no ASCII: kept as UTF-8, told as text.
                string hosts = string.Format("# the shop's scales\r\n127.0.0.1:{0} 一号秤\r\n127.0.0.1:{1} two\r\n127.0.0.1:{2}\r\n",
                                             devices.Ports[0], devices.Ports[1], devices.Ports[2]);
                using (var fleet = new Fleet(FleetCommand.Download, Category.PLU))
                {
                    Assert.Equal(3, fleet.AddHostsText(GbkEncoding.Instance.GetBytes(hosts), "hosts.txt"), "three devices");
                    Assert.Equal("一号秤", fleet.Devices[0].Name, "a GBK name as text");
                    Assert.Equal("hosts.txt:2", fleet.Devices[0].Place, "its place");
                    Assert.Equal("127.0.0.1:" + devices.Ports[2], fleet.Devices[2].Label, "a device without a name");
                    fleet.File = data;
                    int reports = 0;
                    fleet.Progress += (sender, e) => Interlocked.Increment(ref reports);
                    IList<FleetDevice> sent = fleet.Run();
                    Assert.True(sent.All(d => d.State == DeviceState.Ok && d.Finished && d.Lines == 50 && d.Total == 50),
                                string.Join("; ", sent));
                    Assert.Equal(3, fleet.Count(DeviceState.Ok), "three ok");
                    Assert.Equal(0, fleet.ExitCode, "the tool's exit code");
                    Assert.True(reports >= 1, "the progress event came");
                    Dictionary<string, object> document = Document(fleet);
                    Assert.Equal("一号秤", (string)((Dictionary<string, object>)((object[])document["devices"])[0])["name"],
                                 "the document's name in UTF-8");
                }
                using (var fleet = new Fleet(FleetCommand.Upload, Category.PLU))
                {
                    foreach (int port in devices.Ports) fleet.AddDevice("127.0.0.1", port, "scale" + port);
                    fleet.File = Path.Combine(folder, "up.txt");
                    IList<FleetDevice> received = fleet.Run();
                    var expected = UploadReader.Records(data, Category.PLU).Select(r => r.ToString()).ToList();
                    foreach (FleetDevice device in received)
                    {
                        Assert.Equal(DeviceState.Ok, device.State, device.ToString());
                        Assert.Equal(Path.Combine(folder, "up.scale" + device.Port + ".txt"), device.File, "STEM.NAME.EXT");
                        var got = UploadReader.ReadAll(device.File, Category.PLU).Select(r => r.ToString()).ToList();
                        Assert.Equal(string.Join("\n", expected), string.Join("\n", got), device.Label + ": its records");
                    }
                }
            }
        }

        [Test]
        public static void A_replacing_download_leaves_the_file_alone_on_the_device_and_a_check_sends_nothing()
        {
            string folder = Files.NewFolder();
            string many = Path.Combine(folder, "many.txt"), few = Path.Combine(folder, "few.txt");
            AgentTests.PluFile(many, 30);
            using (var pack = new DataPack(Category.PLU))
            using (var item = new Record(Category.PLU))
            {
                pack.Push(item.Reset(Category.PLU).Set(2, 100).Set(4, "新品"));
                pack.Save(few);
            }
            using (var device = new Device(Path.Combine(folder, "device")))
            {
                Func<FleetCommand, string, Action<Fleet>, FleetDevice> run = (command, file, set) => {
                    using (var fleet = new Fleet(command, Category.PLU))
                    {
                        fleet.AddDevice("127.0.0.1", device.Port, "scale");
                        fleet.File = file;
                        set(fleet);
                        return fleet.Run().Single();
                    }
                };
                Assert.Equal(DeviceState.Ok, run(FleetCommand.Download, many, f => {}).State, "30 items down");
                FleetDevice checkOnly = run(FleetCommand.Download, few, f => f.CheckOnly = true);
                Assert.Equal(DeviceState.Ok, checkOnly.State, "a check of the device: " + checkOnly);
                Assert.Equal(0, checkOnly.Lines, "nothing sent");
                FleetDevice replaced = run(FleetCommand.Download, few, f => f.Replace = true);
                Assert.Equal(DeviceState.Ok, replaced.State, "cleared, then one item down: " + replaced);
                Assert.Equal(2, replaced.Attempts, "the clear and the download");
                FleetDevice back = run(FleetCommand.Upload, Path.Combine(folder, "up.txt"), f => {});
                Assert.Equal("PLU|100|0|新品", string.Join("|", UploadReader.Records(back.File, Category.PLU)
                                                                 .Select(r => string.Join("|", r.Texts().Take(4)))),
                             "the device holds the file's item and no other");
            }
        }

        [Test]
        public static void Refusals_carry_the_fleets_words()
        {
            using (var fleet = new Fleet(FleetCommand.Clear, Category.TMT))
            {
                Assert.Equal(TimeSpan.FromSeconds(30), fleet.SilenceTimeout, "the tool's silence default");
                var refused = Assert.Throws<FleetException>(() => fleet.Retries = 1000, "too many retries");
                Assert.True(refused.Message.StartsWith("retries: 0 to 100"), refused.Message);
                Assert.Throws<FleetException>(() => fleet.RetryDelay = TimeSpan.FromSeconds(-5), "a negative delay");
                var bad = Assert.Throws<FleetException>(() => fleet.AddHostsText("127.0.0.1\nx: y z\n", "h.txt"),
                                                        "a bad hosts line");
                Assert.True(bad.Message.StartsWith("h.txt:2: "), bad.Message);
                Assert.Equal(0, fleet.DeviceCount, "nothing added");
                Assert.Throws<FleetException>(() => fleet.Start(), "no device");
                fleet.AddHost("127.0.0.1:4001");
                fleet.AddDevice("localhost", 4001);
                var twice = Assert.Throws<FleetException>(() => fleet.CheckDevices(), "a device named twice");
                Assert.True(twice.Message.Contains("is named twice"), twice.Message);
            }
        }

        [Test]
        public static void A_stop_keeps_what_finished_and_interrupts_the_rest()
        {
            string folder = Files.NewFolder();
            using (var ok = new Device(Path.Combine(folder, "ok")))
            using (var silent = new Device(Path.Combine(folder, "silent"), "--silent"))
            using (var fleet = new Fleet(FleetCommand.Upload, Category.PLU))
            {
                fleet.AddDevice("127.0.0.1", ok.Port, "ok");
                fleet.AddDevice("127.0.0.1", silent.Port, "silent");
                fleet.File = Path.Combine(folder, "up.txt");
                fleet.SilenceTimeout = TimeSpan.Zero;
                // The host stops the run from its progress handler once one
                // device is done; releasing or waiting there is refused.
                Exception inside = null;
                fleet.Progress += (sender, e) => {
                    var self = (Fleet)sender;
                    if (self.Count(DeviceState.Ok) != 1 || inside != null) return;
                    try { self.Dispose(); } catch (InvalidOperationException refused) { inside = refused; }
                    self.Stop();
                };
                IList<FleetDevice> ended = fleet.Run();
                Assert.Equal(DeviceState.Ok, ended[0].State, ended[0].ToString());
                Assert.True(File.Exists(ended[0].File), "the finished upload kept");
                Assert.Equal(DeviceState.Interrupted, ended[1].State, ended[1].ToString());
                Assert.Equal("interrupted", ended[1].Reason, "its reason");
                Assert.True(!File.Exists(ended[1].File), "the unfinished upload absent");
                Assert.Equal(130, fleet.ExitCode, "an interrupt's exit code");
                Assert.True(inside != null, "no release from the handler");
            }
        }
    }
}
