// The quick start of bindings/dotnet/README.md, compiled by mcs and run as
// written against a simulated device: the example a reader copies works.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;

namespace Yotsync.Tests
{
    public static class ReadmeTests
    {
        [Test]
        public static void The_readmes_example_runs_as_written()
        {
            string readme = File.ReadAllText(Path.Combine(Files.Source, "bindings/dotnet/README.md"));
            Match block = Regex.Match(readme, "<!-- quickstart:csharp -->\\s*```csharp\\n(.*?)```\\s*<!-- /quickstart:csharp -->",
                                      RegexOptions.Singleline);
            Assert.True(block.Success, "the README's quick start");
            string folder = Files.NewFolder();
            string binding = typeof(Record).Assembly.Location;
            foreach (string file in new[] { binding, binding + ".config" })
                File.Copy(file, Path.Combine(folder, Path.GetFileName(file)));
            File.WriteAllText(Path.Combine(folder, "Example.cs"), block.Groups[1].Value);
            Tool.Run("mcs", "-nologo", "-warnaserror", "-out:" + Path.Combine(folder, "Example.exe"),
                     "-r:" + Path.Combine(folder, "Yotsync.Net.dll"), Path.Combine(folder, "Example.cs"));
            using (var device = new Device(Path.Combine(folder, "device")))
            {
                var start = new ProcessStartInfo("mono", Path.Combine(folder, "Example.exe")) {
                    UseShellExecute = false,
                    RedirectStandardOutput = true,
                    RedirectStandardError = true,
                    WorkingDirectory = folder,
                };
                start.EnvironmentVariables["DEVICE_PORT"] = device.Port.ToString();
                start.EnvironmentVariables["EXAMPLE_FOLDER"] = folder;
                start.EnvironmentVariables["LANG"] = "C.UTF-8";
                // As an installed library is found: by the assembly's dllmap
                // to libyotsync.so.0 on the system's search path.
                string lib = Path.Combine(folder, "lib");
                Directory.CreateDirectory(lib);
                File.Copy(Environment.GetEnvironmentVariable("YOTSYNC_LIBRARY"), Path.Combine(lib, "libyotsync.so.0"));
                start.EnvironmentVariables.Remove("YOTSYNC_LIBRARY");
                start.EnvironmentVariables["LD_LIBRARY_PATH"] = lib;
                using (var example = System.Diagnostics.Process.Start(start))
                {
                    var error = example.StandardError.ReadToEndAsync();
                    string output = example.StandardOutput.ReadToEnd();
                    example.WaitForExit();
                    Assert.Equal(0, example.ExitCode, "the example's exit code: " + error.Result);
                    Assert.Equal("2 lines to send, refused: False\n2 records uploaded\n1 苹果 12.5\n2 香蕉 3.2\n",
                                 output.Replace("\r\n", "\n"), "what it prints");
                }
            }
        }
    }
}
