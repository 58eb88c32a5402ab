// The library's own file formats read for the host: the download data file
// check (VAKFileCheck), the upload reader (VAKReader) with the records and
// skipped lines it gives, the upload parser (VAKParser), and the one way
// this binding writes a file (complete or absent).
using System;
using System.Collections.Generic;
using System.IO;
using Yotsync.Native;

namespace Yotsync
{
    internal static class Files
    {
        /// <summary>Runs `fill` on a temporary file beside `path` and puts it
        /// in place of `path` once `fill` returned; on any failure the
        /// temporary file is removed and `path` stays as it was.</summary>
        internal static void WriteWhole(string path, Action<string> fill)
        {
            if (string.IsNullOrEmpty(path)) throw new ArgumentException("no file path", "path");
            string full = Path.GetFullPath(path);
            string temporary = Path.Combine(Path.GetDirectoryName(full),
                                            "." + Path.GetFileName(full) + "." + Guid.NewGuid().ToString("N") + ".tmp");
            try
            {
                fill(temporary);
                Replace(temporary, full);
            }
            finally
            {
                if (File.Exists(temporary)) File.Delete(temporary);
            }
        }

        internal static void Replace(string from, string to)
        {
            if (File.Exists(to)) File.Replace(from, to, null);
            else File.Move(from, to);
        }
    }

    /// <summary>One issue of a data file check or one skipped line.</summary>
    public sealed partial class FileIssue
    {
        internal FileIssue(uint line, LineReason reason, string text)
        {
            Line = line;
            Reason = reason;
            Text = text;
        }

        /// <summary>The line number, from 1; 0 for the file as a whole.</summary>
        public uint Line { get; private set; }
        public LineReason Reason { get; private set; }
        /// <summary>The issue in the library's words, with its detail.</summary>
        public string Text { get; private set; }

        public override string ToString() { return Line == 0 ? Text : string.Format("line {0}: {1}", Line, Text); }
    }

    /// <summary>What a data file check found.</summary>
    public sealed partial class FileCheckResult
    {
        internal FileCheckResult(int sends, IList<FileIssue> issues, bool refuses)
        {
            Sends = sends;
            Issues = issues;
            Refuses = refuses;
        }

        /// <summary>The lines the download would send; -1 when the file could
        /// not be read (with the one issue Unreadable).</summary>
        public int Sends { get; private set; }
        /// <summary>Every issue, in line order.</summary>
        public IList<FileIssue> Issues { get; private set; }
        /// <summary>True when an issue means the file cannot arrive whole
        /// (a byte-order mark, a line too long, cut short, a wrong field
        /// count, no record, unreadable); false when every issue is a line
        /// left out, or there is none.</summary>
        public bool Refuses { get; private set; }
    }

    /// <summary>The check of a download data file of one category: what the
    /// download would send, and every line it would leave out or that cannot
    /// arrive whole; run before any device is contacted.</summary>
    public sealed partial class FileCheck : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static FileCheck() { Library.Load(); }

        readonly FileCheckHandle handle;

        public FileCheck(Category category)
        {
            handle = Handles.Checked(NativeMethods.Create_VAKFileCheck((int)Codes.Checked(category)), "file check");
        }

        /// <summary>Checks one category's data file.</summary>
        public static FileCheckResult Check(string path, Category category)
        {
            using (var check = new FileCheck(category)) return check.Run(path);
        }

        public FileCheckResult Run(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            if (handle.IsClosed) throw new ObjectDisposedException("FileCheck");
            return Collect(NativeMethods.VAKFileCheck_Run(handle, path));
        }

        /// <summary>The issues of the last run, in their order.</summary>
        FileCheckResult Collect(int sends)
        {
            int count = NativeMethods.VAKFileCheck_GetIssueCount(handle);
            var issues = new List<FileIssue>(count);
            for (uint index = 0; index < count; ++index)
            {
                uint line;
                int reason;
                if (NativeMethods.VAKFileCheck_GetIssue(handle, index, out line, out reason) != 1) break;
                var issue = new FileIssue(line, (LineReason)reason,
                                          Texts.Message(NativeMethods.VAKFileCheck_GetIssueText(handle, index)));
                Describe(issue, index);
                issues.Add(issue);
            }
            var result = new FileCheckResult(sends, issues.AsReadOnly(), NativeMethods.VAKFileCheck_Refuses(handle) == 1);
            Count(result);
            return result;
        }

        // Where the library tells more of an issue and counts every reason
        // (Rules.cs, with a header that has them).
        partial void Describe(FileIssue issue, uint index);
        partial void Count(FileCheckResult result);

        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>One result of the upload reader: a record, or a line (or a
    /// group) that did not become one, in its place among the records.</summary>
    public sealed class UploadRecord
    {
        internal UploadRecord() {}

        /// <summary>Record, or Skipped for a line that did not become one.</summary>
        public ReadResult Kind { get; internal set; }
        /// <summary>The number (from 1) of the result's first line.</summary>
        public uint LineNumber { get; internal set; }
        /// <summary>The lines the result spans: 1, or a group's lines.</summary>
        public uint LineCount { get; internal set; }
        /// <summary>Why a skipped line is not a record (0 for a record).</summary>
        public LineReason Reason { get; internal set; }
        /// <summary>The reason in the library's words, with the line's detail.</summary>
        public string ReasonText { get; internal set; }
        /// <summary>The bytes of the first line, without its line feed.</summary>
        public byte[] Line { get; internal set; }
        /// <summary>The fields (column 1, the tag, first), converted as the
        /// parser converts them: whole numbers without leading zeros, scaled
        /// decimals as decimal text. Empty for a skipped line, except a last
        /// record cut short only of its line end, whose fields stay readable.</summary>
        public IList<byte[]> Fields { get; internal set; }
        /// <summary>The fields as their bytes stood on the line.</summary>
        public IList<byte[]> RawFields { get; internal set; }
        /// <summary>The companion lines of a LAB, REP or ORP group, each a list of fields.</summary>
        public IList<IList<byte[]>> SubItems { get; internal set; }

        public bool IsRecord { get { return Kind == ReadResult.Record; } }

        /// <summary>Field `column` (from 1) as text (GBK decoded).</summary>
        public string this[int column]
        {
            get
            {
                if (column < 1 || column > Fields.Count)
                    throw new ArgumentOutOfRangeException("column", column, "the record has no such field");
                return GbkEncoding.Instance.GetString(Fields[column - 1]);
            }
        }

        /// <summary>Every field as text.</summary>
        public string[] Texts()
        {
            var texts = new string[Fields.Count];
            for (int i = 0; i < texts.Length; ++i) texts[i] = GbkEncoding.Instance.GetString(Fields[i]);
            return texts;
        }

        public override string ToString()
        {
            return IsRecord ? string.Join("|", Texts()) : string.Format("line {0}: {1}", LineNumber, ReasonText);
        }
    }

    /// <summary>An upload file fed to the library's reader at a skipped line in
    /// strict reading.</summary>
    public sealed class ParseException : YotsyncException
    {
        internal ParseException(string path, UploadRecord skipped)
            : base(string.Format("{0}: line {1}: {2}", path, skipped.LineNumber, skipped.ReasonText))
        {
            Skipped = skipped;
        }

        public UploadRecord Skipped { get; private set; }
    }

    /// <summary>
    /// The reader of an uploaded file of one category: bytes in, in pieces of
    /// any size; records out in file order, each line that did not become one
    /// in its place among them. It holds one line and one group, never the
    /// file.
    /// </summary>
    public sealed partial class UploadReader : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static UploadReader() { Library.Load(); }

        readonly ReaderHandle handle;

        public UploadReader(Category category)
        {
            handle = Handles.Checked(NativeMethods.Create_VAKReader((int)Codes.Checked(category)), "reader");
        }

        ReaderHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("UploadReader");
            return handle;
        }

        /// <summary>Hands the reader the next bytes of the file.</summary>
        public void Feed(byte[] data, int count)
        {
            if (data == null) throw new ArgumentNullException("data");
            if (count < 0 || count > data.Length) throw new ArgumentOutOfRangeException("count");
            if (NativeMethods.VAKReader_Feed(Live(), data, count) != 1)
                throw new InvalidOperationException("the reader takes no more bytes (finished, or out of memory)");
        }

        public void Feed(byte[] data) { Feed(data, data == null ? 0 : data.Length); }

        /// <summary>The file has ended: bytes after its last line feed are its
        /// last line, cut short.</summary>
        public void Finish() { NativeMethods.VAKReader_Finish(Live()); }

        /// <summary>The results the bytes fed so far complete (after Finish,
        /// all that are left).</summary>
        public IEnumerable<UploadRecord> Results()
        {
            while (true)
            {
                int kind = NativeMethods.VAKReader_Next(Live());
                if (kind == (int)ReadResult.None) yield break;
                yield return Current((ReadResult)kind);
            }
        }

        UploadRecord Current(ReadResult kind)
        {
            ReaderHandle reader = Live();
            int length;
            IntPtr line = NativeMethods.VAKReader_GetLine(reader, out length);
            int count = NativeMethods.VAKReader_GetItemCount(reader);
            // A record's fields in two calls, as blocks of NUL-ended fields;
            // field by field when a field holds a NUL of its own (a block then
            // splits into more pieces than the record has fields).
            List<byte[]> fields = Block(reader, 0, count);
            List<byte[]> raw = fields == null ? null : Block(reader, 1, count);
            if (raw == null)
            {
                fields = new List<byte[]>(count);
                raw = new List<byte[]>(count);
            }
            for (int column = fields.Count + 1; column <= count; ++column)
            {
                int rawLength;
                IntPtr rawField = NativeMethods.VAKReader_GetItemRaw(reader, column, out rawLength);
                raw.Add(Texts.Bytes(rawField, rawLength));
                // A converted field is a NUL-terminated text (numbers, or the
                // raw bytes up to a NUL they may hold).
                fields.Add(Texts.Bytes(NativeMethods.VAKReader_GetItemText(reader, column)));
            }
            var subs = new List<IList<byte[]>>();
            int subCount = NativeMethods.VAKReader_GetSubItemCount(reader);
            for (uint sub = 0; sub < subCount; ++sub)
            {
                var subFields = new List<byte[]>();
                for (int column = 1;; ++column)
                {
                    IntPtr text = NativeMethods.VAKReader_GetSubItemText(reader, sub, column);
                    if (text == IntPtr.Zero) break;
                    subFields.Add(Texts.Bytes(text));
                }
                subs.Add(subFields.AsReadOnly());
            }
            return new UploadRecord {
                Kind = kind,
                LineNumber = NativeMethods.VAKReader_GetLineNumber(reader),
                LineCount = NativeMethods.VAKReader_GetLineCount(reader),
                Reason = (LineReason)NativeMethods.VAKReader_GetReason(reader),
                ReasonText = Texts.Message(NativeMethods.VAKReader_GetReasonText(reader)),
                Line = Texts.Bytes(line, length) ?? new byte[0],
                Fields = fields.AsReadOnly(),
                RawFields = raw.AsReadOnly(),
                SubItems = subs.AsReadOnly(),
            };
        }

        static List<byte[]> Block(ReaderHandle reader, int raw, int count)
        {
            if (count == 0) return null;
            int length;
            IntPtr block = NativeMethods.VAKReader_GetItemBlock(reader, raw, out length);
            byte[] bytes = Texts.Bytes(block, length);
            if (bytes == null) return null;
            var fields = new List<byte[]>(count);
            int start = 0;
            for (int at = 0; at < bytes.Length; ++at)
            {
                if (bytes[at] != 0) continue;
                if (fields.Count == count) return null;
                var field = new byte[at - start];
                Buffer.BlockCopy(bytes, start, field, 0, field.Length);
                fields.Add(field);
                start = at + 1;
            }
            return fields.Count == count && start == bytes.Length ? fields : null;
        }

        /// <summary>Every result of an upload file, records and skipped lines,
        /// read as a stream (64 KB at a time).</summary>
        public static IEnumerable<UploadRecord> ReadAll(string path, Category category)
        {
            using (var reader = new UploadReader(category))
            using (var file = new FileStream(path, FileMode.Open, FileAccess.Read, FileShare.Read))
            {
                var buffer = new byte[65536];
                int got;
                while ((got = file.Read(buffer, 0, buffer.Length)) > 0)
                {
                    reader.Feed(buffer, got);
                    foreach (UploadRecord result in reader.Results()) yield return result;
                }
                reader.Finish();
                foreach (UploadRecord result in reader.Results()) yield return result;
            }
        }

        /// <summary>The whole records of an upload file. `strict`: the first
        /// line that did not become a record throws ParseException; otherwise
        /// such lines are passed over (ReadAll gives them).</summary>
        public static IEnumerable<UploadRecord> Records(string path, Category category, bool strict = false)
        {
            foreach (UploadRecord result in ReadAll(path, category))
            {
                if (result.IsRecord) yield return result;
                else if (strict) throw new ParseException(path, result);
            }
        }

        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>The upload parser: a whole file read at once into rows of
    /// fields (the library's VAKParser; UploadReader streams the same records
    /// and says what became of every other line).</summary>
    public sealed class UploadParser : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static UploadParser() { Library.Load(); }

        readonly ParserHandle handle;

        public UploadParser(Category category)
        {
            handle = Handles.Checked(NativeMethods.Create_VAKParser((int)Codes.Checked(category)), "parser");
        }

        ParserHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("UploadParser");
            return handle;
        }

        /// <summary>Reads the file; returns its number of records (0 when it
        /// cannot be read).</summary>
        public int Parse(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            Count = NativeMethods.VAKParser_Parse(Live(), path);
            return Count;
        }

        public int Count { get; private set; }

        /// <summary>Field `column` (from 1) of record `row` (from 0); null out of range.</summary>
        public byte[] Field(int row, int column)
        {
            if (row < 0) return null;
            return Texts.Bytes(NativeMethods.VAKParser_GetItemTextFormIndex(Live(), (uint)row, column));
        }

        public int SubItemCount(int row)
        {
            return row < 0 ? 0 : NativeMethods.VAKParser_GetSubItemCount(Live(), (uint)row);
        }

        public byte[] SubItemField(int row, int subItem, int column)
        {
            if (row < 0 || subItem < 0) return null;
            return Texts.Bytes(NativeMethods.VAKParser_GetSubItemTextFormIndex(Live(), (uint)row, (uint)subItem,
                                                                              column));
        }

        public void Dispose() { handle.Dispose(); }
    }
}
