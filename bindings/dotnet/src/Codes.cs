// The contract's numbers as enumerations: the categories, and each table of
// values of include/yotsync.h (XX(name, value, text)) with its short label.
// Held to the header by the declarations test.
using System;
using System.ComponentModel;
using System.Reflection;

namespace Yotsync
{
    /// <summary>The data categories, by their tags, in their fixed order.</summary>
    public enum Category
    {
        INF = 1, PLU = 2, TMT = 3, TMS = 4, SCP = 5, UNT = 6, CLS = 7, SAL = 8, BAR = 9, LCK = 10, LOG = 11,
        RLK = 12, DPT = 13, FID = 14, VIP = 15, TIM = 16, WUT = 17, PWT = 18, LAB = 19, REP = 20, ORP = 21,
    }

    /// <summary>The command blocks of the code table: a category's command is
    /// its block plus the category (eDWL_NIL, eUPL_NIL, eCLR_NIL).</summary>
    public enum Command
    {
        Download = 0,
        Upload = 60,
        Clear = 90,
    }

    /// <summary>The task's states (YOTTask.state and the callback's state), in the order an exchange passes them.</summary>
    public enum TaskState
    {
        [Description("created")] Created = 0,
        [Description("command sent")] CommandSent = 1,
        [Description("streaming")] Streaming = 2,
        [Description("receiving")] Receiving = 3,
        [Description("end sent")] EndSent = 4,
        [Description("end received")] EndReceived = 5,
        [Description("closed")] Closed = 6,
    }

    /// <summary>The task's errors (YOTTask.error).</summary>
    public enum TaskError
    {
        [Description("none")] None = 0,
        [Description("the file did not open")] FileNotOpen = 1,
        [Description("the code is no command")] NoCommand = 2,
        [Description("the engine refused a line")] SendRefused = 3,
        [Description("a line did not belong to the exchange")] ForeignLine = 4,
        [Description("more than 4096 bytes without a line end")] LineTooLong = 5,
        [Description("the download data file has no lines")] EmptyFile = 6,
        [Description("the upload file could not be written")] UploadWrite = 7,
    }

    /// <summary>The agent's states.</summary>
    public enum AgentState
    {
        [Description("starting")] Starting = 0,
        [Description("started")] Started = 1,
        [Description("stopping")] Stopping = 2,
        [Description("stopped")] Stopped = 3,
    }

    /// <summary>The agent's error codes, with the library's fixed texts.</summary>
    public enum AgentError
    {
        [Description("SUCCESS")] None = 0,
        [Description("Illegal State")] IllegalState = 1,
        [Description("Invalid Parameter")] InvalidParameter = 2,
        [Description("Create SOCKET Fail")] SocketCreate = 3,
        [Description("Bind SOCKET Fail")] SocketBind = 4,
        [Description("Prepare SOCKET Fail")] SocketPrepare = 5,
        [Description("Listen SOCKET Fail")] SocketListen = 6,
        [Description("Create IOCP Fail")] CompletionPortCreate = 7,
        [Description("Create Worker Thread Fail")] WorkerThreadCreate = 8,
        [Description("Create Detector Thread Fail")] DetectorThreadCreate = 9,
        [Description("Attach SOCKET to IOCP Fail")] SocketAttach = 10,
        [Description("Connect to Server Fail")] ConnectServer = 11,
        [Description("Network Error")] Network = 12,
        [Description("Process Data Error")] DataProcess = 13,
        [Description("Send Data Fail")] DataSend = 14,
        [Description("SSL environment not ready")] SslEnvironment = 101,
    }

    /// <summary>The results of Fetch, Peek and Reduce.</summary>
    public enum PullResult
    {
        [Description("done")] Done = 0,
        [Description("fewer bytes queued, or no destination")] Short = 1,
        [Description("no receive buffer")] NoBuffer = 2,
    }

    /// <summary>Why a line of a data file or an upload does not count, shared by the check and the reader.</summary>
    public enum LineReason
    {
        [Description("the file begins with a byte-order mark")] ByteOrderMark = 1,
        [Description("a line of another category")] OtherCategory = 2,
        [Description("a line of no category")] NoCategory = 3,
        [Description("a line over 4096 bytes with its CR LF")] TooLong = 4,
        [Description("the last line has no CR LF")] CutShort = 5,
        [Description("a record whose number of fields is not its category's")] FieldCount = 6,
        [Description("no line of the category")] NoRecord = 7,
        [Description("a number field that does not convert")] NumberField = 8,
        [Description("a group without its companion or end line")] OpenGroup = 9,
        [Description("the file could not be read")] Unreadable = 10,
#if YOT_RULES
        [Description("a record whose sort key an earlier record has")] RepeatedKey = 11,
        [Description("a decimal that reads back as another number")] ReadsBackOtherwise = 12,
#endif
    }

    /// <summary>What the upload reader has at hand.</summary>
    public enum ReadResult
    {
        [Description("nothing more until more bytes are fed")] None = 0,
        [Description("a record")] Record = 1,
        [Description("a line that did not become a record")] Skipped = 2,
    }
    /// <summary>The labels and the checks of the enumerations.</summary>
    public static partial class Codes
    {
        /// <summary>The protocol's line limit, in bytes (YOT_LINE_LIMIT).</summary>
        public const int LineLimit = 4096;

        /// <summary>The port a device listens on unless set up otherwise.</summary>
        public const int DefaultPort = 4001;

        /// <summary>The command code of a category: 1..21 download,
        /// 61..81 upload, 91..111 clear.</summary>
        public static int Code(Command command, Category category)
        {
            return (int)command + (int)Checked(category);
        }

        internal static Category Checked(Category category)
        {
            if (category < Category.INF || category > Category.ORP)
                throw new ArgumentOutOfRangeException("category", category, "no data category has this number");
            return category;
        }

        /// <summary>The header's short label of a value ("end received"), or
        /// the number for a value the table does not list.</summary>
        public static string Describe(this Enum value)
        {
            FieldInfo field = value.GetType().GetField(value.ToString());
            if (field != null)
                foreach (DescriptionAttribute label in field.GetCustomAttributes(typeof(DescriptionAttribute), false))
                    return label.Description;
            return Convert.ToInt64(value).ToString(System.Globalization.CultureInfo.InvariantCulture);
        }
    }
}
