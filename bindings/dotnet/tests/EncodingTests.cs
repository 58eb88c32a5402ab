// The binding and the yotsync tool agree on text: a character the binding
// refuses is refused by the tool, and one CSV gives one data file through
// both, character by character over the whole Basic Multilingual Plane; the
// file read back gives every name again.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text;

namespace Yotsync.Tests
{
    public static class EncodingTests
    {
        static readonly GbkEncoding Gbk = GbkEncoding.Instance;

        /// <summary>Every BMP character a CSV cell can hold: no surrogates, no
        /// control characters (the tool refuses TAB, CR, LF and NUL of its own).</summary>
        static IEnumerable<string> Characters()
        {
            for (int c = 0x20; c < 0x10000; ++c)
                if (c != 0x7f && (c < 0xd800 || c >= 0xe000)) yield return ((char)c).ToString();
        }

        static bool Accepted(string text)
        {
            try
            {
                Gbk.GetBytes(text);
                return true;
            }
            catch (EncoderFallbackException)
            {
                return false;
            }
        }

        static void WriteCsv(string path, IList<string> names)
        {
            var csv = new StringBuilder("2,4\r\n");
            for (int i = 0; i < names.Count; ++i)
                csv.AppendFormat("{0},\"{1}\"\r\n", i + 1, names[i].Replace("\"", "\"\""));
            File.WriteAllText(path, csv.ToString(), new UTF8Encoding(false));
        }

        [Test]
        public static void A_character_the_binding_refuses_the_tool_refuses()
        {
            var all = Characters().ToList();
            var accepted = all.Where(Accepted).ToList();
            var refused = all.Where(c => !Accepted(c)).ToList();
            // The figures of code page 936 outside its user-defined areas, the
            // euro sign included, less ASCII's 33 control characters.
            Assert.Equal(21920 - 33, accepted.Count, "characters with a GBK form");
            Assert.True(accepted.Contains("\u20ac") && refused.Contains("\ue000") && refused.Contains("\u00ff") &&
                        refused.Contains("\u0080"), "the euro sign in, the user-defined area and U+0080/U+00FF out");
            Assert.Bytes(new byte[] { 0x80 }, Gbk.GetBytes("\u20ac"), "the euro sign at 0x80");
            Assert.Equal("\u20ac", Gbk.GetString(new byte[] { 0x80 }), "and back");
            foreach (byte[] bad in new[] { new byte[] { 0xFF }, new byte[] { 0xA1 }, new byte[] { 0xA1, 0x20 },
                                           new byte[] { 0xAA, 0xA1 } })
                Assert.Throws<DecoderFallbackException>(() => Gbk.GetString(bad), "no GBK character: " + Assert.Show(bad));
            Assert.Equal("a\\xFFb", Gbk.Quoted(new byte[] { 0x61, 0xFF, 0x62 }), "quoted for a message");

            // Bytes in pieces of any size, a character split between two of
            // them: a StreamReader's decoder keeps the lead byte for the next.
            string text = "苹果 A€" + string.Concat(Enumerable.Repeat("香蕉", 100));
            byte[] bytes = Gbk.GetBytes(text);
            foreach (int piece in new[] { 1, 2, 3, 7 })
            {
                Decoder decoder = Gbk.GetDecoder();
                var got = new StringBuilder();
                var chars = new char[16];
                for (int at = 0; at < bytes.Length; at += piece)
                {
                    int count = Math.Min(piece, bytes.Length - at);
                    got.Append(chars, 0, decoder.GetChars(bytes, at, count, chars, 0, at + count == bytes.Length));
                }
                Assert.Equal(text, got.ToString(), "decoded in pieces of " + piece);
            }
            using (var reader = new StreamReader(new MemoryStream(bytes), Gbk, false, 128))
                Assert.Equal(text, reader.ReadToEnd(), "through a StreamReader of small buffers");
            Assert.Throws<DecoderFallbackException>(
                () => Gbk.GetDecoder().GetChars(new byte[] { 0x61, 0xC6 }, 0, 2, new char[4], 0, true),
                "a lead byte at the end of the text");

            string folder = Files.NewFolder();
            WriteCsv(Path.Combine(folder, "refused.csv"), refused.Select(c => "a" + c).ToList());
            var run = Assert.Throws<AssertionException>(
                () => Tool.Run(Files.Tool, "build", "--category", "PLU", "--csv", Path.Combine(folder, "refused.csv"),
                               "-o", Path.Combine(folder, "refused.txt")),
                "the tool refuses them");
            Assert.True(run.Message.Contains(refused.Count + " of " + refused.Count + " rows refused"), run.Message);
            Assert.True(!File.Exists(Path.Combine(folder, "refused.txt")), "no file written");
        }

        [Test]
        public static void One_csv_gives_one_data_file_through_both_and_reads_back()
        {
            var accepted = Characters().Where(Accepted).ToList();
            // Ten characters to a name while they fit field 4's 21 bytes.
            var names = new List<string>();
            for (int i = 0; i < accepted.Count; i += 10)
            {
                string name = string.Concat(accepted.Skip(i).Take(10));
                if (Gbk.GetByteCount(name) <= 21) names.Add(name);
            }
            var covered = new HashSet<char>(names.SelectMany(n => n));
            names.AddRange(accepted.Where(c => !covered.Contains(c[0])));
            string folder = Files.NewFolder();
            WriteCsv(Path.Combine(folder, "items.csv"), names);
            Tool.Run(Files.Tool, "build", "--category", "PLU", "--csv", Path.Combine(folder, "items.csv"), "-o",
                     Path.Combine(folder, "tool.txt"));
            using (var pack = new DataPack(Category.PLU))
            using (var item = new Record(Category.PLU))
            {
                for (int i = 0; i < names.Count; ++i) pack.Push(item.Reset(Category.PLU).Set(2, i + 1).Set(4, names[i]));
                pack.Save(Path.Combine(folder, "dotnet.txt"));
            }
            byte[] tool = File.ReadAllBytes(Path.Combine(folder, "tool.txt"));
            Assert.Bytes(tool, File.ReadAllBytes(Path.Combine(folder, "dotnet.txt")), "one file");
            Assert.True(Array.IndexOf(tool, (byte)0x80) >= 0, "the euro sign's byte in it");
            var read = UploadReader.Records(Path.Combine(folder, "tool.txt"), Category.PLU).Select(r => r[4]).ToList();
            Assert.Equal(string.Join("\n", names), string.Join("\n", read), "every name read back");
        }
    }
}
