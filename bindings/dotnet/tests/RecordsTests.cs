// The record builder, the PLU rule setters, the data pack, the conversions
// and the catalogue through the binding, against the library of the build
// and, for files, against what the yotsync tool writes.
using System;
using System.IO;
using System.Linq;
using System.Text;

namespace Yotsync.Tests
{
    public static class RecordsTests
    {
        const string FormatInteger = "Data format error, format specification: \"0\" or \"-0\"";
        const string FormatDecimal = "Data format error, format specification: \"0.0\" or \"-0.0\"";
        static readonly Encoding Gbk = GbkEncoding.Instance;

        [Test]
        public static void The_loaded_library_tells_the_version_the_binding_was_written_against()
        {
            Assert.Equal(Library.Version, Library.LoadedVersion, "the loaded library's version");
            string[] parts = Library.Version.Split('.');
            int number = int.Parse(parts[0]) * 1000000 + int.Parse(parts[1]) * 1000 + int.Parse(parts[2]);
            Assert.Equal(number, Library.LoadedVersionNumber, "the loaded library's version number");
        }

        [Test]
        public static void A_record_line_holds_its_fields_in_gbk_and_scaled_decimals()
        {
            using (var item = new Record(Category.PLU))
            {
                item.Set(2, 17).Set(4, "苹果").Set(6, 12.5m).Set(7, 0.25);
                byte[] line = item.LineBytes;
                string[] fields = Gbk.GetString(line).Split('\t');
                Assert.Equal(148, fields.Length, "147 fields, each with its TAB, then CR LF");
                Assert.Equal("\r\n", fields[147], "the line end");
                Assert.Equal("PLU", fields[0], "the tag");
                Assert.Equal("17", fields[1], "the key");
                Assert.Bytes(new byte[] { 0xC6, 0xBB, 0xB9, 0xFB }, Gbk.GetBytes(fields[3]), "the name in GBK");
                Assert.Equal("125,1", fields[5], "12.5 as scaled decimal text");
                Assert.Equal("25,2", fields[6], "0.25 as scaled decimal text");
                Assert.Equal(Gbk.GetString(line), item.Line, "Line is LineBytes decoded");
                // The byte[] form passes the bytes as they are.
                item.Set(4, new byte[] { 0xC6, 0xBB });
                Assert.Equal("苹", item.Line.Split('\t')[3], "a name given as bytes");
            }
        }

        [Test]
        public static void A_refused_value_throws_the_librarys_message_and_field()
        {
            var cases = new[] {
                Tuple.Create(1, (object)"PLU", "The index number with operation less than 2 is not supported. The " +
                             "index number 1 data is defined in the relevant interface of resetting data type"),
                Tuple.Create(148, (object)"1", "The index number exceeds the maximum number of current data members"),
                Tuple.Create(2, (object)"12a", FormatInteger),
                Tuple.Create(6, (object)"2,49", FormatDecimal),
                // 22 GBK bytes, not 11 characters.
                Tuple.Create(4, (object)new string('苹', 11), "The length of the parameter transfer data is too " +
                             "long. The maximum length supported by the current field:21"),
                Tuple.Create(4, (object)"a\tb", "The parameter transfer data holds a byte that would break the record " +
                             "line: field 4, byte 0x09 (TAB)"),
            };
            using (var item = new Record(Category.PLU))
            {
                string before = item.Line;
                foreach (var c in cases)
                {
                    var refused = Assert.Throws<RecordException>(() => item.Set(c.Item1, (string)c.Item2),
                                                                 "field " + c.Item1);
                    Assert.Equal(c.Item3, refused.LibraryMessage, "the library's message");
                    Assert.Equal((int?)c.Item1, refused.Field, "the field");
                    Assert.Equal("field " + c.Item1 + ": " + c.Item3, refused.Message, "the exception's message");
                    Assert.True(refused is YotsyncException, "a YotsyncException");
                    Assert.Equal(before, item.Line, "a refusal changes no field");
                }
                // Arguments that C would cut or that have no GBK form never reach it.
                Assert.Throws<ArgumentException>(() => item.Set(4, "Ap\0ples"), "a NUL");
                Assert.Throws<EncoderFallbackException>(() => item.Set(4, "한글"), "not in GBK");
                Assert.Throws<EncoderFallbackException>(() => item.Set(4, "\U0001F600"), "beyond U+FFFF");
                Assert.Throws<RecordException>(() => item.Set(2, 4294967296L), "beyond 32 bits");
                Assert.Throws<ArgumentException>(() => item.Set(6, double.NaN), "not finite");
                Assert.Equal(before, item.Line, "nothing changed");
            }
            Assert.Throws<ArgumentOutOfRangeException>(() => new Record((Category)0), "no category");
            Assert.Throws<ArgumentOutOfRangeException>(() => new Record((Category)22), "no category");
        }

        [Test]
        public static void The_plu_rules_are_stored_and_refusals_name_the_parameter()
        {
            using (var item = new Record(Category.PLU))
            {
                item.SetDiscount(1, 2.5m, 2, 10m);
                item.SetActivityRule(1, 2, 0, "0800", "2000", "5");
                string[] fields = item.Line.Split('\t');
                Assert.Equal("1", fields[33], "field 34, the lower bound's kind");
                Assert.Equal("2", fields[34], "field 35, the upper bound's kind");
                Assert.Equal("25,1", fields[35], "field 36, the lower bound");
                Assert.Equal("10,0", fields[36], "field 37, the upper bound");
                Assert.Equal("2", fields[37], "field 38, the condition type");
                Assert.Equal("800,0", fields[39], "the lower bound, a time of day, in its field");
                Assert.Equal("2000,0", fields[40], "the upper bound in its field");
                var refused = Assert.Throws<RecordException>(() => item.SetDiscount(4, "1", 0, "1"), "kind 4");
                Assert.Equal("Parameter: dwLowerBound setting value error", refused.LibraryMessage, "discount");
                Assert.Equal(null, refused.Field, "no field");
                refused = Assert.Throws<RecordException>(() => item.SetActivityRule(1, 3, 0, "1", "2", "1"), "type 3");
                Assert.Equal("Error source: parameter 2.", refused.LibraryMessage, "activity rule");
            }
            using (var other = new Record(Category.TMT))
            {
                var refused = Assert.Throws<RecordException>(() => other.SetDiscount(0, "1", 0, "1"), "not PLU");
                Assert.Equal("The currently set data class does not support calling this interface",
                             refused.LibraryMessage, "a TMT record");
            }
        }

        [Test]
        public static void A_pack_saves_its_records_in_key_order_complete_or_not_at_all()
        {
            string folder = Files.NewFolder();
            string path = Path.Combine(folder, "plu.txt");
            using (var pack = new DataPack(Category.PLU))
            using (var item = new Record(Category.PLU))
            {
                var lines = new byte[4][];
                foreach (int key in new[] { 3, 1, 2 })
                {
                    pack.Push(item.Reset(Category.PLU).Set(2, key).Set(4, "品" + key));
                    lines[key] = item.LineBytes;
                }
                Assert.Equal(3, pack.Count, "three records");
                item.Set(4, "changed later");
                pack.Save(path);
                Assert.Bytes(lines[1].Concat(lines[2]).Concat(lines[3]).ToArray(), File.ReadAllBytes(path),
                             "the file: the lines by key, nothing else");
                Assert.Equal(1, Directory.GetFiles(folder).Length, "no temporary file left");

                // Another category is refused with the library's message.
                using (var tmt = new Record(Category.TMT))
                {
                    var refused = Assert.Throws<RecordException>(() => pack.Push(tmt), "a TMT record");
                    Assert.Equal("Different data types!It is not allowed to gather together!",
                                 refused.LibraryMessage, "the pack's message");
                }
                // An empty pack writes no file and leaves the old one whole.
                byte[] before = File.ReadAllBytes(path);
                pack.Clear();
                var empty = Assert.Throws<IOException>(() => pack.Save(path), "an empty pack");
                Assert.True(empty.Message.EndsWith("Data is empty,A blank file will be generated"), empty.Message);
                Assert.Bytes(before, File.ReadAllBytes(path), "the file before stays");
                Assert.Equal(1, Directory.GetFiles(folder).Length, "no temporary file left");
                Assert.Throws<IOException>(() => pack.Push(item).Save(Path.Combine(folder, "no/such/dir.txt")),
                                           "a folder that does not exist");
            }
            var disposed = new Record(Category.PLU);
            disposed.Dispose();
            disposed.Dispose();
            Assert.Throws<ObjectDisposedException>(() => disposed.Set(2, 1), "a disposed record");
        }

        [Test]
        public static void The_pack_and_the_tool_write_one_file_from_one_table()
        {
            // The tool builds the data file from a UTF-8 CSV; the binding from
            // the same strings: the two files are the same bytes.
            string folder = Files.NewFolder();
            string[] names = { "苹果", "café €5", "香蕉 banana", "梨" };
            var csv = new StringBuilder("2,4,6\r\n");
            for (int i = 0; i < names.Length; ++i) csv.AppendFormat("{0},\"{1}\",{2}.25\r\n", i + 1, names[i], i);
            File.WriteAllText(Path.Combine(folder, "items.csv"), csv.ToString(), new UTF8Encoding(false));
            Tool.Run(Files.Tool, "build", "--category", "PLU", "--csv", Path.Combine(folder, "items.csv"), "-o",
                        Path.Combine(folder, "tool.txt"));
            using (var pack = new DataPack(Category.PLU))
            using (var item = new Record(Category.PLU))
            {
                for (int i = 0; i < names.Length; ++i)
                    pack.Push(item.Reset(Category.PLU).Set(2, i + 1).Set(4, names[i]).Set(6, i + 0.25m));
                pack.Save(Path.Combine(folder, "dotnet.txt"));
            }
            Assert.Bytes(File.ReadAllBytes(Path.Combine(folder, "tool.txt")),
                         File.ReadAllBytes(Path.Combine(folder, "dotnet.txt")), "one file");
        }

        [Test]
        public static void Scaled_decimals_and_the_catalogue()
        {
            Assert.Equal(12.5, ScaledDecimal.ToDouble("125,1"), "125,1");
            Assert.Equal(-0.05, ScaledDecimal.ToDouble("-5,2"), "-5,2");
            Assert.Throws<FormatException>(() => ScaledDecimal.ToDouble("12.5"), "no comma");
            Assert.Equal("125,1", ScaledDecimal.FromDouble(12.5), "12.5");
            Assert.Equal("100,0", ScaledDecimal.FromDouble(100.0), "100");
            Assert.Throws<ArgumentOutOfRangeException>(() => ScaledDecimal.FromDouble(double.PositiveInfinity),
                                                       "infinity");
            byte[] catalogue = Constants.Bytes();
            Assert.Equal(8066, catalogue.Length, "the catalogue's bytes");
            Assert.True(Constants.Text().Contains("eDAT_PLU"), "the codes by name");
        }
    }

    /// <summary>Runs a program to its end; throws when it fails.</summary>
    public static class Tool
    {
        public static string Run(string program, params string[] arguments)
        {
            var start = new System.Diagnostics.ProcessStartInfo(program,
                string.Join(" ", arguments.Select(a => "\"" + a.Replace("\\", "\\\\").Replace("\"", "\\\"") + "\""))) {
                UseShellExecute = false,
                RedirectStandardOutput = true,
                RedirectStandardError = true,
            };
            using (var process = System.Diagnostics.Process.Start(start))
            {
                var error = process.StandardError.ReadToEndAsync();
                string output = process.StandardOutput.ReadToEnd();
                process.WaitForExit();
                if (process.ExitCode != 0)
                    throw new AssertionException(string.Format("{0} {1} exited {2}: {3}", program,
                                                               string.Join(" ", arguments), process.ExitCode,
                                                               error.Result));
                return output;
            }
        }
    }
}
