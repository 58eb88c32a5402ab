// Texts at the binding's edge. The library converts no character set: the
// devices store, show and print GBK (code page 936) and count their field
// limits in its bytes. Strings given to this binding become GBK here, and
// the bytes the library returns become strings here; every call also has a
// byte[] form that passes the bytes unchanged.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;

namespace Yotsync
{
    /// <summary>
    /// Code page 936 as the yotsync tool converts it (Windows' table, the euro
    /// sign at 0x80), strict both ways: a character the devices cannot hold
    /// throws EncoderFallbackException, bytes that are no GBK character throw
    /// DecoderFallbackException; nothing is replaced by '?'.
    /// </summary>
    /// <remarks>
    /// The table comes from the system's code page 936 (Mono's I18N.CJK, from
    /// mono-complete, on Linux; the system's own on Windows), checked and
    /// narrowed here to the tool's: Mono's table lacks the euro sign, maps
    /// U+0080 and U+00FF to single bytes and decodes byte sequences that are no
    /// character to '?'; the user-defined areas (U+E000 to U+F8FF) and every
    /// character beyond U+FFFF have no form, as in the tool.
    /// </remarks>
    public sealed class GbkEncoding : Encoding
    {
        /// <summary>The one instance.</summary>
        public static readonly GbkEncoding Instance = new GbkEncoding();

        const ushort None = 0;
        const char Euro = '\u20ac';

        // char -> its GBK bytes (one byte below 0x80 stands for itself; two
        // bytes as lead * 256 + trail), None for no form; and the reverse for
        // two-byte sequences, '\0' for none.
        readonly Lazy<ushort[]> encodeTable;
        readonly Lazy<char[]> decodeTable;

        GbkEncoding() : base(936)
        {
            encodeTable = new Lazy<ushort[]>(BuildEncodeTable);
            decodeTable = new Lazy<char[]>(BuildDecodeTable);
        }

        public override string EncodingName { get { return "GBK (code page 936)"; } }
        public override string WebName { get { return "gbk"; } }

        static bool IsTrail(int b) { return (b >= 0x40 && b <= 0x7e) || (b >= 0x80 && b <= 0xfe); }
        static bool IsLead(int b) { return b >= 0x81 && b <= 0xfe; }
        static bool NoForm(int c) { return (c >= 0xd800 && c <= 0xdfff) || (c >= 0xe000 && c <= 0xf8ff); }

        static Encoding SystemTable()
        {
            try
            {
                return Encoding.GetEncoding(936, EncoderFallback.ExceptionFallback,
                                            DecoderFallback.ExceptionFallback);
            }
            catch (Exception error)
            {
                throw new NotSupportedException(
                    "code page 936 (GBK) is not available: on Mono install mono-complete (I18N.CJK); on .NET Core "
                    + "register System.Text.CodePagesEncodingProvider.Instance first", error);
            }
        }

        ushort[] BuildEncodeTable()
        {
            Encoding system = SystemTable();
            var table = new ushort[0x10000];
            var one = new char[1];
            for (int c = 0; c < 0x80; ++c) table[c] = (ushort)c;
            for (int c = 0x80; c < 0x10000; ++c)
            {
                if (NoForm(c)) continue;
                one[0] = (char)c;
                byte[] bytes;
                try { bytes = system.GetBytes(one); }
                catch (EncoderFallbackException) { continue; }
                // Only a lead and a trail byte are a GBK form beyond ASCII.
                if (bytes.Length == 2 && IsLead(bytes[0]) && IsTrail(bytes[1]))
                    table[c] = (ushort)(bytes[0] << 8 | bytes[1]);
            }
            table[Euro] = 0x80;
            return table;
        }

        char[] BuildDecodeTable()
        {
            Encoding system = SystemTable();
            var table = new char[0x10000];
            var pair = new byte[2];
            for (int lead = 0x81; lead <= 0xfe; ++lead)
                for (int trail = 0x40; trail <= 0xfe; ++trail)
                {
                    if (!IsTrail(trail)) continue;
                    pair[0] = (byte)lead;
                    pair[1] = (byte)trail;
                    string text;
                    try { text = system.GetString(pair); }
                    catch (DecoderFallbackException) { continue; }
                    // A table that decodes what is no character as '?' (or
                    // as anything that does not encode back) has no character
                    // there.
                    if (text.Length != 1 || NoForm(text[0]) || text[0] < 0x80) continue;
                    table[lead << 8 | trail] = text[0];
                }
            return table;
        }

        public override int GetByteCount(char[] chars, int index, int count)
        {
            return GetBytes(chars, index, count, null, 0);
        }

        public override int GetBytes(char[] chars, int charIndex, int charCount, byte[] bytes, int byteIndex)
        {
            if (chars == null) throw new ArgumentNullException("chars");
            if (charIndex < 0 || charCount < 0 || charIndex > chars.Length - charCount)
                throw new ArgumentOutOfRangeException("charCount");
            ushort[] table = encodeTable.Value;
            int at = byteIndex;
            for (int i = charIndex; i < charIndex + charCount; ++i)
            {
                char c = chars[i];
                ushort form = table[c];
                if (form == None && c != '\0')
                {
                    string shown = char.IsSurrogate(c) && i + 1 < charIndex + charCount
                                       ? new string(chars, i, 2) : c.ToString();
                    throw new EncoderFallbackException(string.Format(
                        CultureInfo.InvariantCulture, "\"{0}\" (U+{1:X4}) at index {2} has no GBK form",
                        shown, char.IsSurrogate(c) ? char.ConvertToUtf32(shown, 0) : c, i - charIndex));
                }
                int width = form > 0xff ? 2 : 1;
                if (bytes != null)
                {
                    if (at + width > bytes.Length) throw new ArgumentException("the byte array is too small", "bytes");
                    if (width == 2) bytes[at] = (byte)(form >> 8);
                    bytes[at + width - 1] = (byte)form;
                }
                at += width;
            }
            return at - byteIndex;
        }

        public override int GetCharCount(byte[] bytes, int index, int count)
        {
            return GetChars(bytes, index, count, null, 0);
        }

        public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
        {
            if (bytes == null) throw new ArgumentNullException("bytes");
            if (byteIndex < 0 || byteCount < 0 || byteIndex > bytes.Length - byteCount)
                throw new ArgumentOutOfRangeException("byteCount");
            char[] table = null;
            int at = charIndex;
            int end = byteIndex + byteCount;
            for (int i = byteIndex; i < end; ++i)
            {
                int b = bytes[i];
                char c;
                if (b < 0x80) c = (char)b;
                else if (b == 0x80) c = Euro;
                else
                {
                    if (table == null) table = decodeTable.Value;
                    c = IsLead(b) && i + 1 < end ? table[b << 8 | bytes[i + 1]] : '\0';
                    if (c == '\0')
                    {
                        byte[] unknown = i + 1 < end && IsLead(b) && IsTrail(bytes[i + 1])
                                             ? new[] { (byte)b, bytes[i + 1] } : new[] { (byte)b };
                        throw new DecoderFallbackException(
                            string.Format(CultureInfo.InvariantCulture, "{0} at byte {1} is no GBK character",
                                          Escaped(unknown), i - byteIndex), unknown, i - byteIndex);
                    }
                    ++i;
                }
                if (chars != null)
                {
                    if (at >= chars.Length) throw new ArgumentException("the char array is too small", "chars");
                    chars[at] = c;
                }
                ++at;
            }
            return at - charIndex;
        }

        public override int GetMaxByteCount(int charCount) { return charCount * 2; }
        public override int GetMaxCharCount(int byteCount) { return byteCount + 1; }

        /// <summary>A decoder for bytes that come in pieces (a StreamReader's
        /// buffers): a lead byte at the end of a piece waits for its trail
        /// byte in the next.</summary>
        public override Decoder GetDecoder() { return new GbkDecoder(this); }

        sealed class GbkDecoder : Decoder
        {
            readonly GbkEncoding encoding;
            int pending = -1;  // a lead byte whose trail byte has not come yet

            internal GbkDecoder(GbkEncoding encoding) { this.encoding = encoding; }

            byte[] Joined(byte[] bytes, int index, int count, bool flush, out int held)
            {
                if (bytes == null) throw new ArgumentNullException("bytes");
                if (index < 0 || count < 0 || index > bytes.Length - count)
                    throw new ArgumentOutOfRangeException("count");
                var joined = new byte[count + (pending >= 0 ? 1 : 0)];
                if (pending >= 0) joined[0] = (byte)pending;
                Buffer.BlockCopy(bytes, index, joined, joined.Length - count, count);
                // Whether the last byte is a lead byte still waiting. Every byte
                // below 0x81 ends a character (a single byte or a trail byte),
                // and so does the start; the bytes from 0x81 to 0xFE after it
                // pair up from there, so an odd run of them ends in a lead byte.
                int run = 0;
                while (run < joined.Length && joined[joined.Length - 1 - run] >= 0x81 &&
                       joined[joined.Length - 1 - run] <= 0xfe)
                    ++run;
                held = run % 2 == 1 && !flush ? joined[joined.Length - 1] : -1;
                return joined;
            }

            public override int GetCharCount(byte[] bytes, int index, int count)
            {
                return GetCharCount(bytes, index, count, false);
            }

            public override int GetCharCount(byte[] bytes, int index, int count, bool flush)
            {
                int held;
                byte[] joined = Joined(bytes, index, count, flush, out held);
                return encoding.GetCharCount(joined, 0, joined.Length - (held >= 0 ? 1 : 0));
            }

            public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex)
            {
                return GetChars(bytes, byteIndex, byteCount, chars, charIndex, false);
            }

            public override int GetChars(byte[] bytes, int byteIndex, int byteCount, char[] chars, int charIndex,
                                         bool flush)
            {
                int held;
                byte[] joined = Joined(bytes, byteIndex, byteCount, flush, out held);
                int written = encoding.GetChars(joined, 0, joined.Length - (held >= 0 ? 1 : 0), chars, charIndex);
                pending = held;
                return written;
            }

            public override void Reset() { pending = -1; }
        }

        /// <summary>Bytes as text for a message: GBK characters as they are,
        /// every byte that is no character as \xHH, never replaced.</summary>
        public string Quoted(byte[] bytes)
        {
            var text = new StringBuilder();
            var one = new char[1];
            for (int i = 0; i < bytes.Length; ++i)
            {
                int width = bytes[i] >= 0x81 && i + 1 < bytes.Length ? 2 : 1;
                try
                {
                    GetChars(bytes, i, width, one, 0);
                    text.Append(one[0]);
                    i += width - 1;
                }
                catch (DecoderFallbackException)
                {
                    text.Append(Escaped(new[] { bytes[i] }));
                }
            }
            return text.ToString();
        }

        static string Escaped(byte[] bytes)
        {
            var text = new StringBuilder();
            foreach (byte b in bytes) text.AppendFormat(CultureInfo.InvariantCulture, "\\x{0:X2}", b);
            return text.ToString();
        }
    }

    /// <summary>Texts into and out of the library.</summary>
    internal static class Texts
    {
        /// <summary>A string as the NUL-terminated GBK bytes the library takes.</summary>
        internal static byte[] Terminated(string text, string name)
        {
            if (text == null) throw new ArgumentNullException(name);
            return Terminated(GbkEncoding.Instance.GetBytes(text), name);
        }

        /// <summary>Bytes with a NUL added; a NUL among them would end the text
        /// early and drop the rest unseen, so it is refused.</summary>
        internal static byte[] Terminated(byte[] bytes, string name)
        {
            if (bytes == null) throw new ArgumentNullException(name);
            if (Array.IndexOf(bytes, (byte)0) >= 0)
                throw new ArgumentException(name + " holds a NUL byte, which would end it early", name);
            var terminated = new byte[bytes.Length + 1];
            Buffer.BlockCopy(bytes, 0, terminated, 0, bytes.Length);
            return terminated;
        }

        /// <summary>An address or host name: ASCII, or IDNA for a non-ASCII name.</summary>
        internal static byte[] Host(string host)
        {
            if (string.IsNullOrEmpty(host)) throw new ArgumentException("the host is empty", "host");
            string ascii = host;
            foreach (char c in host)
                if (c > 0x7f) { ascii = new IdnMapping().GetAscii(host); break; }
            return Terminated(Encoding.ASCII.GetBytes(ascii), "host");
        }

        /// <summary>The bytes of a NUL-terminated text the library returned
        /// (null for a null pointer).</summary>
        internal static byte[] Bytes(IntPtr text)
        {
            if (text == IntPtr.Zero) return null;
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) ++length;
            return Bytes(text, length);
        }

        internal static byte[] Bytes(IntPtr data, int length)
        {
            if (data == IntPtr.Zero) return null;
            var bytes = new byte[length];
            if (length > 0) Marshal.Copy(data, bytes, 0, length);
            return bytes;
        }

        /// <summary>One of the library's own messages: ASCII, or a line's GBK
        /// bytes it quotes, shown as text and never failing.</summary>
        internal static string Message(IntPtr text)
        {
            byte[] bytes = Bytes(text);
            return bytes == null ? "" : GbkEncoding.Instance.Quoted(bytes);
        }

        internal static string Decimal(decimal value)
        {
            return value.ToString(CultureInfo.InvariantCulture);
        }

        /// <summary>A double by its shortest exact decimal form, never in
        /// exponent notation.</summary>
        internal static string Decimal(double value)
        {
            if (double.IsNaN(value) || double.IsInfinity(value))
                throw new ArgumentException(value + " is not a finite number", "value");
            string text = value.ToString("R", CultureInfo.InvariantCulture);
            if (text.IndexOfAny(new[] { 'E', 'e' }) < 0) return text;
            return decimal.Parse(text, NumberStyles.Float, CultureInfo.InvariantCulture)
                .ToString(CultureInfo.InvariantCulture);
        }
    }
}
