// The build's rules as the library tells them: the check over a data pack's
// records (a repeated sort key, a decimal that reads back as another number,
// a number field the reader would drop), each issue's detail and values, the
// count of every reason in bounded memory, and the pack's save that refuses
// what would not come back from a device. Built when include/yotsync.h has
// VAKFileCheck_RunPack (the compiler then defines YOT_RULES).
using System;
using System.Collections.Generic;
using System.Linq;
using System.Runtime.InteropServices;
using Yotsync.Native;

namespace Yotsync.Native
{
    internal static class RulesNativeMethods
    {
        const string Library = NativeMethods.Library;
        const CallingConvention Call = NativeMethods.Call;

        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_RunPack(FileCheckHandle hCheck, DataPackHandle hPack, uint dwFromRecord);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_GetReasonCount(FileCheckHandle hCheck, int iReason);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKFileCheck_GetIssueDetail(FileCheckHandle hCheck, uint dwIndex, out int piField,
                                                               out uint pdwEarlier);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern IntPtr VAKFileCheck_GetIssueValue(FileCheckHandle hCheck, uint dwIndex, int bReadBack);
        [DllImport(Library, CallingConvention = Call, ExactSpelling = true)]
        internal static extern int VAKReader_GetReasonCount(ReaderHandle hReader, int iReason);
    }
}

namespace Yotsync
{
    public static partial class Codes
    {
        /// <summary>The issues a check keeps of one run (YOT_ISSUE_LIMIT); every
        /// issue is counted all the same.</summary>
        public const int IssueLimit = 1000;
    }

    public sealed partial class FileIssue
    {
        /// <summary>The field the issue concerns (2 for a repeated key, the
        /// decimal's field, the field that does not convert); 0 for the others.</summary>
        public int Field { get; internal set; }
        /// <summary>For a repeated key, the earlier line (or record) with the key; 0 otherwise.</summary>
        public uint Earlier { get; internal set; }
        /// <summary>The value as the line holds it ("1234567.89", the key "7"), or null.</summary>
        public string Value { get; internal set; }
        /// <summary>The value as it reads back ("1234567.92"), or null.</summary>
        public string ReadBack { get; internal set; }
    }

    public sealed partial class FileCheckResult
    {
        /// <summary>The number of issues of each reason in the run, kept or not.</summary>
        public IDictionary<LineReason, int> Counts { get; internal set; }
        /// <summary>Every issue of the run, kept or not (Issues holds the first IssueLimit).</summary>
        public int IssueTotal { get; internal set; }
    }

    public sealed partial class FileCheck
    {
        /// <summary>Checks the records of a data pack, each line as Save would
        /// write it; issues are numbered by record (push order, from 1). Records
        /// before `fromRecord` are not checked again (a repeated key is still
        /// found against them); 0 or 1 checks them all.</summary>
        public FileCheckResult Run(DataPack pack, uint fromRecord = 0)
        {
            if (pack == null) throw new ArgumentNullException("pack");
            if (handle.IsClosed) throw new ObjectDisposedException("FileCheck");
            return Collect(RulesNativeMethods.VAKFileCheck_RunPack(handle, pack.Handle, fromRecord));
        }

        partial void Describe(FileIssue issue, uint index)
        {
            int field;
            uint earlier;
            if (RulesNativeMethods.VAKFileCheck_GetIssueDetail(handle, index, out field, out earlier) != 1) return;
            issue.Field = field;
            issue.Earlier = earlier;
            byte[] value = Texts.Bytes(RulesNativeMethods.VAKFileCheck_GetIssueValue(handle, index, 0));
            byte[] back = Texts.Bytes(RulesNativeMethods.VAKFileCheck_GetIssueValue(handle, index, 1));
            issue.Value = value == null ? null : GbkEncoding.Instance.Quoted(value);
            issue.ReadBack = back == null ? null : GbkEncoding.Instance.Quoted(back);
        }

        partial void Count(FileCheckResult result)
        {
            var counts = new Dictionary<LineReason, int>();
            foreach (LineReason reason in Enum.GetValues(typeof(LineReason)))
            {
                int count = RulesNativeMethods.VAKFileCheck_GetReasonCount(handle, (int)reason);
                if (count > 0) counts[reason] = count;
            }
            result.Counts = counts;
            result.IssueTotal = RulesNativeMethods.VAKFileCheck_GetReasonCount(handle, 0);
        }
    }

    public sealed partial class UploadReader
    {
        /// <summary>The results of a reason handed out so far (null: every
        /// skipped result); the reader keeps no list of them.</summary>
        public int ReasonCount(LineReason? reason = null)
        {
            return RulesNativeMethods.VAKReader_GetReasonCount(Live(), reason == null ? 0 : (int)reason.Value);
        }
    }

    /// <summary>DataPack.Save refused the pack: a record would not come back
    /// from a device as written. Record and Reason are the first refusing
    /// issue's; Check holds every issue the check kept and the counts.</summary>
    public sealed class PackException : RecordException
    {
        internal PackException(string path, FileCheckResult check, FileIssue first)
            : base(string.Format("{0}: record {1}: {2}", path, first.Line, first.Text), null)
        {
            Path = path;
            Check = check;
            Record = first.Line;
            Reason = first.Reason;
        }

        public string Path { get; private set; }
        public FileCheckResult Check { get; private set; }
        public uint Record { get; private set; }
        public LineReason Reason { get; private set; }
    }

    public sealed partial class DataPack
    {
        /// <summary>The library's check of the pack's records.</summary>
        public FileCheckResult Check()
        {
            using (var check = new FileCheck(Category.PLU))  // the pack's own category rules
                return check.Run(this);
        }

        /// <summary>Saves the pack as Save(path) does and returns the check's
        /// result, whose ReadsBackOtherwise issues are the decimals that a device
        /// will hold otherwise (warnings); a repeated key is allowed when asked
        /// (a device then keeps only the last record of the key).</summary>
        public FileCheckResult Save(string path, bool allowRepeatedKeys)
        {
            FileCheckResult check = Check();
            Refuse(path, check, allowRepeatedKeys);
            WriteFile(path);
            return check;
        }

        partial void RefuseBeforeSave(string path) { Refuse(path, Check(), false); }

        static void Refuse(string path, FileCheckResult check, bool allowRepeatedKeys)
        {
            FileIssue refusing = check.Issues.FirstOrDefault(
                i => i.Reason != LineReason.ReadsBackOtherwise && (i.Reason != LineReason.RepeatedKey || !allowRepeatedKeys));
            if (refusing == null && check.Refuses) refusing = check.Issues.FirstOrDefault();
            if (refusing != null) throw new PackException(path, check, refusing);
        }
    }
}
