// The binding's test runner: every public static method marked [Test] in
// this assembly, run in turn (or those whose names contain the arguments),
// each reported, then "N passed, N failed"; the exit code is 1 on any
// failure. The library, the yotsync tool and the source tree come from
// YOTSYNC_LIBRARY, YOTSYNC_TOOL and YOTSYNC_SOURCE.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Text.RegularExpressions;
using System.Threading;

namespace Yotsync.Tests
{
    [AttributeUsage(AttributeTargets.Method)]
    public sealed class TestAttribute : Attribute {}

    public sealed class AssertionException : Exception
    {
        public AssertionException(string message) : base(message) {}
    }

    public static class Assert
    {
        public static void True(bool condition, string what)
        {
            if (!condition) throw new AssertionException(what);
        }

        public static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new AssertionException(string.Format("{0}: expected <{1}>, got <{2}>", what, expected, actual));
        }

        public static void Bytes(byte[] expected, byte[] actual, string what)
        {
            if (expected == null || actual == null || !expected.SequenceEqual(actual))
                throw new AssertionException(string.Format("{0}: expected {1}, got {2}", what, Show(expected),
                                                           Show(actual)));
        }

        public static string Show(byte[] bytes)
        {
            return bytes == null ? "null" : "\"" + Files.Escape(bytes) + "\"";
        }

        public static T Throws<T>(Action action, string what) where T : Exception
        {
            try
            {
                action();
            }
            catch (T expected)
            {
                return expected;
            }
            catch (Exception other)
            {
                throw new AssertionException(string.Format("{0}: expected {1}, got {2}: {3}", what, typeof(T).Name,
                                                           other.GetType().Name, other.Message));
            }
            throw new AssertionException(string.Format("{0}: expected {1}, nothing was thrown", what, typeof(T).Name));
        }
    }

    /// <summary>Paths of the build and a temporary folder per test.</summary>
    public static class Files
    {
        public static string Source { get { return Required("YOTSYNC_SOURCE"); } }
        public static string Tool { get { return Required("YOTSYNC_TOOL"); } }

        static string Required(string name)
        {
            string value = Environment.GetEnvironmentVariable(name);
            if (string.IsNullOrEmpty(value)) throw new InvalidOperationException(name + " is not set");
            return value;
        }

        public static string NewFolder()
        {
            string folder = Path.Combine(Path.GetTempPath(), "yotsync-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(folder);
            folders.Add(folder);
            return folder;
        }

        internal static readonly List<string> folders = new List<string>();

        public static string Escape(byte[] bytes)
        {
            var text = new System.Text.StringBuilder();
            foreach (byte b in bytes)
            {
                if (b == '\t') text.Append("\\t");
                else if (b == '\r') text.Append("\\r");
                else if (b == '\n') text.Append("\\n");
                else if (b >= 0x20 && b < 0x7f) text.Append((char)b);
                else text.AppendFormat("\\x{0:X2}", b);
            }
            return text.ToString();
        }
    }

    /// <summary>A simulated device (`yotsync device`) on an ephemeral port of
    /// 127.0.0.1, stopped (by its pid) when disposed.</summary>
    public sealed class Device : IDisposable
    {
        readonly Process process;
        readonly List<string> log = new List<string>();
        Thread reader;  // reads its output as it comes, so that its pipe never fills

        public int Port { get; private set; }
        public IList<int> Ports { get; private set; }
        public string Data { get; private set; }

        public Device(string data, params string[] options) : this(data, 1, options) {}

        public Device(string data, int count, params string[] options)
        {
            Data = data;
            Directory.CreateDirectory(data);
            var arguments = new List<string> { "device", "--listen", "127.0.0.1:0", "--data", data };
            if (count > 1)
            {
                arguments[2] = "127.0.0.1";
                arguments.Add("--count");
                arguments.Add(count.ToString());
            }
            arguments.AddRange(options);
            var start = new ProcessStartInfo(Files.Tool, string.Join(" ", arguments.Select(Quote))) {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            process = Process.Start(start);
            var ports = new List<int>();
            var listening = new Regex(@"^listening on 127\.0\.0\.1:(\d+)$");
            while (ports.Count < count)
            {
                string line = process.StandardOutput.ReadLine();
                Match match = line == null ? null : listening.Match(line);
                if (match == null || !match.Success)
                {
                    Dispose();
                    throw new InvalidOperationException("the device did not start: " + line + " " +
                                                        process.StandardError.ReadToEnd());
                }
                ports.Add(int.Parse(match.Groups[1].Value));
            }
            Ports = ports;
            Port = ports[0];
            StreamReader output = process.StandardOutput;
            reader = new Thread(() => {
                string line;
                while ((line = output.ReadLine()) != null)
                    lock (log) log.Add(line);
            }) { IsBackground = true };
            reader.Start();
        }

        static string Quote(string argument)
        {
            return argument.IndexOfAny(new[] { ' ', '\'', '"', '\\' }) < 0 ? argument
                   : "\"" + argument.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\"";
        }

        public string[] Log()
        {
            lock (log) return log.ToArray();
        }

        public void Dispose()
        {
            if (!process.HasExited)
            {
                // SIGTERM, so that the device saves its records; then SIGKILL.
                Mono.Unix.Native.Syscall.kill(process.Id, Mono.Unix.Native.Signum.SIGTERM);
                if (!process.WaitForExit(30000)) process.Kill();
            }
            process.WaitForExit();
            if (reader != null) reader.Join(30000);
            process.Dispose();
        }
    }

    public static class Runner
    {
        public static int Main(string[] filters)
        {
            var tests = Assembly.GetExecutingAssembly().GetTypes()
                            .SelectMany(type => type.GetMethods(BindingFlags.Public | BindingFlags.Static))
                            .Where(method => method.GetCustomAttributes(typeof(TestAttribute), false).Length > 0)
                            .Where(method => filters.Length == 0 ||
                                             filters.Any(f => (method.DeclaringType.Name + "." + method.Name).Contains(f)))
                            .OrderBy(method => method.DeclaringType.Name + "." + method.Name)
                            .ToList();
            int passed = 0, failed = 0;
            foreach (MethodInfo test in tests)
            {
                string name = test.DeclaringType.Name + "." + test.Name;
                var clock = Stopwatch.StartNew();
                try
                {
                    test.Invoke(null, null);
                    ++passed;
                    Console.WriteLine("PASS {0} ({1:F1} s)", name, clock.Elapsed.TotalSeconds);
                }
                catch (TargetInvocationException error)
                {
                    ++failed;
                    Exception cause = error.InnerException;
                    Console.WriteLine("FAIL {0}: {1}", name,
                                      cause is AssertionException ? cause.Message : cause.ToString());
                }
                finally
                {
                    foreach (string folder in Files.folders)
                        try { Directory.Delete(folder, true); } catch (IOException) {}
                    Files.folders.Clear();
                }
            }
            Console.WriteLine("{0} passed, {1} failed", passed, failed);
            return failed == 0 && passed > 0 ? 0 : 1;
        }
    }
}
