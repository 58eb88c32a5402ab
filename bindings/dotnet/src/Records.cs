// The record builder (VAKData) with the PLU rule setters, the data pack
// (VAKDataPack), the number conversions and the constant catalogue. Every
// refusal is an exception carrying the library's own message.
using System;
using System.IO;
using Yotsync.Native;

namespace Yotsync
{
    /// <summary>The base of every exception of this binding: a failure the
    /// library reported, with its message.</summary>
    public class YotsyncException : Exception
    {
        public YotsyncException(string message) : base(message) {}
        public YotsyncException(string message, Exception inner) : base(message, inner) {}
    }

    /// <summary>A value the record builder or the data pack refused.
    /// LibraryMessage is the library's message; Field the field number, or
    /// null when the refusal concerns a rule setter's parameter or the whole
    /// record.</summary>
    public class RecordException : YotsyncException
    {
        public string LibraryMessage { get; private set; }
        public int? Field { get; private set; }

        public RecordException(string message, int? field = null)
            : base(field == null ? message : string.Format("field {0}: {1}", field, message))
        {
            LibraryMessage = message;
            Field = field;
        }
    }

    /// <summary>One record of one category, built field by field and
    /// validated as each is set; Line formats it.</summary>
    /// <example><code>
    /// using (var item = new Record(Category.PLU))
    ///     item.Set(2, 1).Set(4, "苹果").Set(6, 12.5m);
    /// </code></example>
    public sealed class Record : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static Record() { Library.Load(); }

        readonly RecordHandle handle;

        /// <summary>A builder reset to the category's defaults.</summary>
        public Record(Category category)
        {
            handle = Handles.Checked(NativeMethods.Create_VAKData((int)Codes.Checked(category)), "record");
            Category = category;
        }

        public Category Category { get; private set; }

        internal RecordHandle Handle { get { return Live(); } }

        RecordHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("Record");
            return handle;
        }

        string LastMessage() { return Texts.Message(NativeMethods.VAKData_GetLastError(Live())); }

        /// <summary>Drops every field and resets the record to the defaults of
        /// a category.</summary>
        public Record Reset(Category category)
        {
            if (NativeMethods.VAKData_ResetType(Live(), (int)Codes.Checked(category)) != 1)
                throw new RecordException(LastMessage());
            Category = category;
            return this;
        }

        /// <summary>Sets field `field` (2 and up; 1 is the tag) to these bytes
        /// as they are.</summary>
        public Record Set(int field, byte[] value)
        {
            if (NativeMethods.VAKData_SetItem(Live(), field, Texts.Terminated(value, "value")) != 1)
                throw new RecordException(LastMessage(), field);
            return this;
        }

        /// <summary>Sets a field to a text, in GBK.</summary>
        public Record Set(int field, string value)
        {
            return Set(field, GbkEncoding.Instance.GetBytes(value ?? throw new ArgumentNullException("value")));
        }

        /// <summary>Sets an integer field (or any field) to a whole number.</summary>
        public Record Set(int field, long value)
        {
            if (value < int.MinValue || value > int.MaxValue)
                throw new RecordException(string.Format("{0} is beyond the 32 bits of every number field", value),
                                          field);
            return Set(field, value.ToString(System.Globalization.CultureInfo.InvariantCulture));
        }

        /// <summary>Sets a decimal field to a number, written exactly.</summary>
        public Record Set(int field, decimal value) { return Set(field, Texts.Decimal(value)); }

        /// <summary>Sets a decimal field to a double by its shortest exact form.</summary>
        public Record Set(int field, double value) { return Set(field, Texts.Decimal(value)); }

        /// <summary>The discount of a PLU record: each bound's kind (0 to 3) and
        /// value (fields 34, 36, 35, 37). Fields stored before a refusal keep
        /// their new texts.</summary>
        public Record SetDiscount(uint lowerKind, string lowerBound, uint upperKind, string upperBound)
        {
            if (NativeMethods.VAKData_SetDiscountToPLU(Live(), lowerKind, Texts.Terminated(lowerBound, "lowerBound"),
                                                       upperKind, Texts.Terminated(upperBound, "upperBound")) != 1)
                throw new RecordException(OneLine(LastMessage()));
            return this;
        }

        public Record SetDiscount(uint lowerKind, decimal lowerBound, uint upperKind, decimal upperBound)
        {
            return SetDiscount(lowerKind, Texts.Decimal(lowerBound), upperKind, Texts.Decimal(upperBound));
        }

        /// <summary>Activity rule `rule` (1 to 6) of a PLU record: the condition
        /// type (2 for a time period, whose bounds are times of day such as
        /// "830"), the option, the two bounds and the rule's value. Fields
        /// stored before a refusal keep their new texts.</summary>
        public Record SetActivityRule(int rule, int condition, int option, string lowerBound, string upperBound,
                                      string value)
        {
            // The library takes the upper bound before the lower one.
            if (NativeMethods.VAKData_SetActivityRuleToPLU(Live(), rule, condition, option,
                                                           Texts.Terminated(upperBound, "upperBound"),
                                                           Texts.Terminated(lowerBound, "lowerBound"),
                                                           Texts.Terminated(value, "value")) != 1)
                throw new RecordException(OneLine(LastMessage()));
            return this;
        }

        static string OneLine(string message)
        {
            return string.Join(" ", message.Split(new[] { ' ', '\r', '\n', '\t' },
                                                  StringSplitOptions.RemoveEmptyEntries));
        }

        /// <summary>The record line as its bytes: every field's text and a TAB,
        /// then CR LF.</summary>
        public byte[] LineBytes
        {
            get
            {
                IntPtr line = NativeMethods.VAKData_Format(Live());
                if (line == IntPtr.Zero) throw new RecordException(LastMessage());
                return Texts.Bytes(line);
            }
        }

        /// <summary>The record line as text (GBK decoded).</summary>
        public string Line { get { return GbkEncoding.Instance.GetString(LineBytes); } }

        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>Copies of formatted records of one category, saved in key order
    /// as a download data file.</summary>
    public sealed partial class DataPack : IDisposable
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static DataPack() { Library.Load(); }

        readonly DataPackHandle handle;

        /// <summary>A pack of a category; null leaves it to the first record.</summary>
        public DataPack(Category? category = null)
        {
            handle = Handles.Checked(
                NativeMethods.Create_VAKDataPack(category == null ? 0 : (int)Codes.Checked(category.Value)),
                "data pack");
        }

        /// <summary>The number of records pushed since the last Clear.</summary>
        public int Count { get; private set; }

        DataPackHandle Live()
        {
            if (handle.IsClosed) throw new ObjectDisposedException("DataPack");
            return handle;
        }

        string LastMessage() { return Texts.Message(NativeMethods.VAKDataPack_GetLastError(Live())); }

        /// <summary>Appends a copy of the record's line; later changes to the
        /// record do not reach the pack.</summary>
        public DataPack Push(Record record)
        {
            if (record == null) throw new ArgumentNullException("record");
            if (NativeMethods.VAKDataPack_Push(Live(), record.Handle) != 1) throw new RecordException(LastMessage());
            ++Count;
            return this;
        }

        /// <summary>Removes every record; the next record pushed sets the category.</summary>
        public void Clear()
        {
            NativeMethods.VAKDataPack_Clear(Live());
            Count = 0;
        }

        /// <summary>Writes the download data file, complete or not at all: into
        /// a temporary file beside `path` that replaces it once whole, so an
        /// existing file stays as it was on any failure (an empty pack
        /// included). Throws IOException with the library's message.</summary>
        public void Save(string path)
        {
            RefuseBeforeSave(path);
            WriteFile(path);
        }

        // The library's check of the records before they are written
        // (Rules.cs, with a header that has it).
        partial void RefuseBeforeSave(string path);

        internal DataPackHandle Handle { get { return Live(); } }

        void WriteFile(string path)
        {
            Files.WriteWhole(path, written => {
                if (NativeMethods.VAKDataPack_SaveFile(Live(), written) != 1)
                    throw new IOException(path + ": " + LastMessage());
            });
        }

        public void Dispose() { handle.Dispose(); }
    }

    /// <summary>Scaled decimal text ("125,1" is 12.5), as the devices write
    /// numbers.</summary>
    public static class ScaledDecimal
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static ScaledDecimal() { Library.Load(); }

        /// <summary>The value of scaled decimal text; FormatException when the
        /// text is none.</summary>
        public static double ToDouble(byte[] text)
        {
            if (text == null) throw new ArgumentNullException("text");
            double value;
            bool ok = Library.IsWindows ? NativeWin32.ConVert_StringToDouble(text, text.Length, out value)
                                        : NativeMethods.ConVert_StringToDouble(text, text.Length, out value);
            if (!ok) throw new FormatException(string.Format("\"{0}\" is no scaled decimal text",
                                                             GbkEncoding.Instance.Quoted(text)));
            return value;
        }

        public static double ToDouble(string text)
        {
            return ToDouble(System.Text.Encoding.ASCII.GetBytes(text ?? throw new ArgumentNullException("text")));
        }

        /// <summary>A value as scaled decimal text, rounded to three decimals.</summary>
        public static string FromDouble(double value)
        {
            var buffer = new byte[128];
            bool ok = Library.IsWindows ? NativeWin32.ConVert_DoubleToString(value, buffer, buffer.Length - 1)
                                        : NativeMethods.ConVert_DoubleToString(value, buffer, buffer.Length - 1);
            if (!ok) throw new ArgumentOutOfRangeException("value", value, "no scaled decimal text holds this value");
            int length = Array.IndexOf(buffer, (byte)0);
            return System.Text.Encoding.ASCII.GetString(buffer, 0, length);
        }
    }

    /// <summary>The code catalogue as declaration text.</summary>
    public static class Constants
    {
        // The library named by YOTSYNC_LIBRARY is loaded before any call reaches it.
        static Constants() { Library.Load(); }

        /// <summary>The catalogue's bytes: E-language, C #define and C enum
        /// sections, CR LF line ends, two GBK words.</summary>
        public static byte[] Bytes()
        {
            IntPtr text = NativeMethods.YOT_GetConstant();
            if (text == IntPtr.Zero) throw new OutOfMemoryException("the library could not make the catalogue");
            try { return Texts.Bytes(text); }
            finally { NativeMethods.YOT_PutFreeConstant(text); }
        }

        /// <summary>The catalogue as text.</summary>
        public static string Text() { return GbkEncoding.Instance.GetString(Bytes()); }
    }
}
