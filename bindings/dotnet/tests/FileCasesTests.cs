// The shared table of file cases (tests/cases/file_cases.txt, its format
// said at its top) through the binding's check and reader: every upload fed
// whole and byte by byte gives the table's results, and every data file the
// check's count, issues and refusal.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace Yotsync.Tests
{
    public static class FileCasesTests
    {
        sealed class Result
        {
            public string Kind;
            public uint Line, Lines;
            public LineReason Reason;
            public List<byte[]> Fields = new List<byte[]>();
            public List<List<byte[]>> Subs = new List<List<byte[]>>();

            public override string ToString()
            {
                return string.Format("{0} {1} {2} {3} [{4}]{5}", Kind, Line, Lines, Reason,
                                     string.Join("|", Fields.Select(Files.Escape)),
                                     string.Concat(Subs.Select(s => " sub " + string.Join("|", s.Select(Files.Escape)))));
            }
        }

        sealed class Case
        {
            public string Name, Kind;
            public Category Category;
            public List<byte> Bytes = new List<byte>();
            public List<Result> Results = new List<Result>();
            public int Sends;
            public List<Tuple<uint, LineReason>> Issues = new List<Tuple<uint, LineReason>>();
            public bool Refuses;
            // A pack's records, each (field, value) set in turn; an issue's
            // detail by its index; the count of a reason (null: every issue).
            public List<List<Tuple<int, byte[]>>> Items = new List<List<Tuple<int, byte[]>>>();
            public Dictionary<int, string> Details = new Dictionary<int, string>();
            public Dictionary<string, int> Counts = new Dictionary<string, int>();
        }

        static byte[] Unescape(string text)
        {
            var bytes = new List<byte>();
            for (int i = 0; i < text.Length; ++i)
            {
                char c = text[i];
                if (c == '\\' && i + 1 < text.Length)
                {
                    char e = text[++i];
                    if (e == 'x')
                    {
                        bytes.Add(Convert.ToByte(text.Substring(i + 1, 2), 16));
                        i += 2;
                    }
                    else bytes.Add((byte)(e == 't' ? '\t' : e == 'r' ? '\r' : e == 'n' ? '\n' : e));
                    continue;
                }
                bytes.Add((byte)c);
            }
            return bytes.ToArray();
        }

        static List<byte[]> Fields(string joined) { return joined.Split('|').Select(Unescape).ToList(); }

        static LineReason Reason(string name)
        {
            // The table names a reason as the header does (CUT_SHORT); the enum
            // spells it CutShort.
            string camel = string.Concat(name.Split('_').Select(w => w.Substring(0, 1) + w.Substring(1).ToLowerInvariant()));
            return (LineReason)Enum.Parse(typeof(LineReason), camel);
        }

        static List<Case> Cases()
        {
            var cases = new List<Case>();
            // Latin-1: one char per byte, so that escapes and bytes stay as written.
            foreach (string line in File.ReadAllLines(Path.Combine(Files.Source, "tests/cases/file_cases.txt"),
                                                      Encoding.GetEncoding(28591)))
            {
                if (line.Length == 0 || line[0] == '#') continue;
                int space = line.IndexOf(' ');
                string word = space < 0 ? line : line.Substring(0, space);
                string rest = space < 0 ? "" : line.Substring(space + 1);
                if (word == "case")
                {
                    cases.Add(new Case { Name = rest });
                    continue;
                }
                Case c = cases[cases.Count - 1];
                string[] parts;
                switch (word)
                {
                case "reader":
                case "check":
#if YOT_RULES
                case "pack":
#endif
                    c.Kind = word;
                    c.Category = (Category)Enum.Parse(typeof(Category), rest);
                    break;
                case "bytes":
                    c.Bytes.AddRange(Unescape(rest));
                    break;
                case "repeat":
                    parts = rest.Split(new[] { ' ' }, 2);
                    byte[] piece = Unescape(parts[1]);
                    for (int n = int.Parse(parts[0]); n > 0; --n) c.Bytes.AddRange(piece);
                    break;
                case "record":
                case "skipped":
                    parts = rest.Split(new[] { ' ' }, 3);
                    var result = new Result { Kind = word, Line = uint.Parse(parts[0]), Lines = uint.Parse(parts[1]) };
                    if (word == "record") result.Fields = Fields(parts[2]);
                    else result.Reason = Reason(parts[2]);
                    c.Results.Add(result);
                    break;
                case "kept":
                    c.Results[c.Results.Count - 1].Fields = Fields(rest);
                    break;
                case "sub":
                    c.Results[c.Results.Count - 1].Subs.Add(Fields(rest));
                    break;
                case "sends":
                    c.Sends = int.Parse(rest);
                    break;
                case "issue":
                    parts = rest.Split(' ');
                    c.Issues.Add(Tuple.Create(uint.Parse(parts[0]), Reason(parts[1])));
                    break;
                case "refuses":
                    c.Refuses = rest == "1";
                    break;
#if YOT_RULES
                case "item":
                    c.Items.Add(rest.Split(' ').Select(p => p.Split(new[] { '=' }, 2))
                                    .Select(p => Tuple.Create(int.Parse(p[0]), Unescape(p[1]))).ToList());
                    break;
                case "detail":
                    c.Details[c.Issues.Count - 1] = rest;
                    break;
                case "count":
                    parts = rest.Split(' ');
                    c.Counts[parts[0]] = int.Parse(parts[1]);
                    break;
#endif
                default:
                    throw new AssertionException("unknown directive: " + line);
                }
            }
            return cases;
        }

        static List<Result> Read(Case c, int piece)
        {
            var results = new List<Result>();
            byte[] data = c.Bytes.ToArray();
            using (var reader = new UploadReader(c.Category))
            {
                Action drain = () => {
                    foreach (UploadRecord got in reader.Results())
                    {
                        Assert.True(got.Line != null, "the line's bytes");
                        results.Add(new Result {
                            Kind = got.IsRecord ? "record" : "skipped",
                            Line = got.LineNumber,
                            Lines = got.LineCount,
                            Reason = got.Reason,
                            Fields = got.Fields.ToList(),
                            Subs = got.SubItems.Select(s => s.ToList()).ToList(),
                        });
                        Assert.Equal(got.IsRecord, got.ReasonText == "", "a reason text for a skipped line alone");
                    }
                };
                int step = piece == 0 ? Math.Max(data.Length, 1) : piece;
                for (int at = 0; at < data.Length; at += step)
                {
                    reader.Feed(data.Skip(at).Take(step).ToArray());
                    drain();
                }
                reader.Finish();
                drain();
            }
            return results;
        }

        [Test]
        public static void The_reader_gives_the_tables_results_in_any_pieces()
        {
            List<Case> uploads = Cases().Where(c => c.Kind == "reader").ToList();
            Assert.True(uploads.Count > 0, "reader cases");
            foreach (Case c in uploads)
                foreach (int piece in new[] { 0, 1 })
                {
                    string expected = string.Join("\n", c.Results);
                    string got = string.Join("\n", Read(c, piece));
                    Assert.Equal(expected, got, c.Name + (piece == 1 ? ", byte by byte" : ""));
                }
        }

        /// <summary>The check's issues, details and counts as the case writes them.</summary>
        static void Issues(Case c, FileCheckResult result)
        {
            Assert.Equal(c.Sends, result.Sends, c.Name + ": lines sent");
            Assert.Equal(string.Join(", ", c.Issues.Select(i => i.Item1 + " " + i.Item2)),
                         string.Join(", ", result.Issues.Select(i => i.Line + " " + i.Reason)), c.Name + ": issues");
            Assert.True(result.Issues.All(i => i.Text.Length > 0), c.Name + ": every issue in words");
            Assert.Equal(c.Refuses, result.Refuses, c.Name + ": refuses");
#if YOT_RULES
            foreach (var detail in c.Details)
            {
                FileIssue issue = result.Issues[detail.Key];
                Assert.Equal(detail.Value, string.Format("{0} {1} {2} {3}", issue.Field, issue.Earlier,
                                                         issue.Value ?? "-", issue.ReadBack ?? "-"),
                             c.Name + ": the detail of issue " + detail.Key);
            }
            foreach (var count in c.Counts)
            {
                int got = count.Key == "ALL" ? result.IssueTotal
                          : result.Counts.TryGetValue(Reason(count.Key), out got) ? got : 0;
                Assert.Equal(count.Value, got, c.Name + ": issues counted of " + count.Key);
            }
#endif
        }

#if YOT_RULES
        static DataPack Packed(Case c)
        {
            var pack = new DataPack(c.Category);
            using (var record = new Record(c.Category))
                foreach (var item in c.Items)
                {
                    record.Reset(c.Category);
                    foreach (var field in item) record.Set(field.Item1, field.Item2);
                    pack.Push(record);
                }
            return pack;
        }

        [Test]
        public static void The_check_over_a_pack_tells_every_records_issues_and_save_refuses_them()
        {
            List<Case> packs = Cases().Where(c => c.Kind == "pack").ToList();
            Assert.True(packs.Count > 0, "pack cases");
            string path = Path.Combine(Files.NewFolder(), "pack.txt");
            foreach (Case c in packs)
                using (DataPack pack = Packed(c))
                {
                    Issues(c, pack.Check());
                    File.WriteAllText(path, "old");
                    bool refused = c.Issues.Any(i => i.Item2 != LineReason.ReadsBackOtherwise) || c.Refuses;
                    try
                    {
                        FileCheckResult saved = pack.Save(path, false);
                        Assert.True(!refused, c.Name + ": saved");
                        Assert.True(File.ReadAllText(path) != "old", c.Name + ": written");
                        Assert.Equal(c.Issues.Count, saved.Issues.Count, c.Name + ": the warnings");
                    }
                    catch (PackException error)
                    {
                        Assert.True(refused, c.Name + ": refused: " + error.Message);
                        Assert.Equal("old", File.ReadAllText(path), c.Name + ": nothing written");
                        Assert.True(c.Issues.Contains(Tuple.Create(error.Record, error.Reason)), c.Name + ": its issue");
                    }
                }
        }
#endif

        [Test]
        public static void The_check_counts_what_is_sent_and_tells_every_issue()
        {
            List<Case> files = Cases().Where(c => c.Kind == "check").ToList();
            Assert.True(files.Count > 0, "check cases");
            string path = Path.Combine(Files.NewFolder(), "data.txt");
            using (var check = new FileCheck(Category.PLU))
                foreach (Case c in files)
                {
                    File.WriteAllBytes(path, c.Bytes.ToArray());
                    Issues(c, c.Category == Category.PLU ? check.Run(path) : FileCheck.Check(path, c.Category));
                }
        }

        [Test]
        public static void A_file_is_read_as_a_stream_and_strictly_when_asked()
        {
            string folder = Files.NewFolder();
            string path = Path.Combine(folder, "upload.txt");
            File.WriteAllBytes(path, Encoding.ASCII.GetBytes(
                "UPL\tTMT\t\r\nTMT\t0012\tApple\t\r\nTMT\tx2\tBad\t\r\nTMT\t7\tPear\t\r\nEND\tTMT\t\r\n"));
            List<UploadRecord> all = UploadReader.ReadAll(path, Category.TMT).ToList();
            Assert.Equal("TMT|12|Apple; line 3: " + all[1].ReasonText + "; TMT|7|Pear",
                         string.Join("; ", all), "records and the skipped line in their places");
            Assert.Equal(LineReason.NumberField, all[1].Reason, "the bad number's reason");
            Assert.Equal("12", all[0][2], "a field as text");
            Assert.Equal(2, UploadReader.Records(path, Category.TMT).Count(), "the records alone");
            var refused = Assert.Throws<ParseException>(() => UploadReader.Records(path, Category.TMT, true).ToList(),
                                                        "strict reading");
            Assert.Equal(3u, refused.Skipped.LineNumber, "the line refused");
            using (var parser = new UploadParser(Category.TMT))
            {
                Assert.Equal(2, parser.Parse(path), "the parser's records");
                Assert.Bytes(Encoding.ASCII.GetBytes("Pear"), parser.Field(1, 3), "row 1, column 3");
                Assert.Equal(null, parser.Field(2, 1), "no row 2");
            }
            // A field holding a NUL: its bytes whole as they stood, the
            // converted text up to the NUL, the fields after it in place.
            File.WriteAllBytes(path, Encoding.ASCII.GetBytes("TMT\t1\tA\0B\t\r\nTMT\t2\tC\t\r\n"));
            List<UploadRecord> nul = UploadReader.ReadAll(path, Category.TMT).ToList();
            Assert.Equal(2, nul.Count(r => r.IsRecord), "both records");
            Assert.Bytes(Encoding.ASCII.GetBytes("A\0B"), nul[0].RawFields[2], "the raw field whole");
            Assert.Bytes(Encoding.ASCII.GetBytes("A"), nul[0].Fields[2], "the converted text up to the NUL");
            Assert.Equal(3, nul[0].Fields.Count, "three fields");
            Assert.Equal("TMT|2|C", nul[1].ToString(), "the next record");
            FileCheckResult missing = FileCheck.Check(Path.Combine(folder, "none.txt"), Category.TMT);
            Assert.Equal(-1, missing.Sends, "a file that is not there");
            Assert.Equal(LineReason.Unreadable, missing.Issues.Single().Reason, "unreadable");
        }
    }
}
