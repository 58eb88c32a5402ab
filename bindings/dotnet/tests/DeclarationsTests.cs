// The P/Invoke declarations held against include/yotsync.h and the DLL's
// module-definition file, read from the compiled assembly: every function
// of the header declared once, each argument and result of its width and
// kind (a pointer never an integer, a handle of its own type), the calling
// convention, the Windows names, the task record's fields, and every table
// of values as an enumeration with the header's names, values and labels.
using System;
using System.Collections.Generic;
using System.ComponentModel;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;

namespace Yotsync.Tests
{
    public static class DeclarationsTests
    {
        static readonly Assembly Binding = typeof(Record).Assembly;

        static string Header()
        {
            string text = File.ReadAllText(Path.Combine(Files.Source, "include/yotsync.h"));
            text = Regex.Replace(text, @"/\*.*?\*/", " ", RegexOptions.Singleline);
            return Regex.Replace(text, @"\\\n", " ");
        }

        static string RawHeader() { return File.ReadAllText(Path.Combine(Files.Source, "include/yotsync.h")); }

        /// <summary>name -> (result type, argument types) of every YOT_API declaration.</summary>
        static Dictionary<string, Tuple<string, List<string>>> HeaderFunctions()
        {
            var functions = new Dictionary<string, Tuple<string, List<string>>>();
            foreach (Match m in Regex.Matches(Header(), @"YOT_API\s+([^;]*?)\s*YOT_CALL\s+(\w+)\s*\(([^)]*)\)\s*;"))
                functions[m.Groups[2].Value] = Tuple.Create(m.Groups[1].Value, Arguments(m.Groups[3].Value));
            return functions;
        }

        static List<string> Arguments(string list)
        {
            return list.Split(',')
                .Select(a => Regex.Replace(a.Trim(), @"\s+", " "))
                .Where(a => a != "" && a != "void")
                .Select(a => Regex.Replace(a, @"\s*\b\w+$", ""))  // the parameter's name
                .ToList();
        }

        static readonly Dictionary<string, string> Scalars = new Dictionary<string, string> {
            { "int", "int32" }, { "unsigned int", "uint32" }, { "unsigned short", "uint16" }, { "bool", "bool8" },
            { "double", "float64" }, { "char", "char" }, { "unsigned char", "char" }, { "void", "void" },
        };

        /// <summary>A C type of the header as a kind precise enough to tell
        /// every width and every pointer's target apart.</summary>
        static string CKind(string type)
        {
            bool constant = type.Contains("const");
            type = Regex.Replace(type.Replace("const", " ").Replace("*", " * "), @"\s+", " ").Trim();
            int stars = type.Count(c => c == '*');
            string target = type.Replace("*", "").Trim();
            if (stars == 0) return target.EndsWith("Callback") ? "callback:" + target : Scalars[target];
            string pointee = Scalars.ContainsKey(target) ? Scalars[target] : "object:" + target;
            if (stars == 2) return "pointer to pointer to " + pointee;
            return (pointee == "char" && constant ? "text " : "buffer ") + pointee;
        }

        static readonly Dictionary<string, string> HandleTypes = new Dictionary<string, string> {
            { "RecordHandle", "VAKData" }, { "DataPackHandle", "VAKDataPack" }, { "ParserHandle", "VAKParser" },
            { "FileCheckHandle", "VAKFileCheck" }, { "ReaderHandle", "VAKReader" },
            { "AgentHandle", "YOT_TcpPullAgent" }, { "FleetHandle", "YOTFleet" },
        };

        /// <summary>Whether a C# parameter or result carries the C kind.</summary>
        static string Mismatch(string cKind, Type type, ICustomAttributeProvider place)
        {
            MarshalAsAttribute marshal = place.GetCustomAttributes(typeof(MarshalAsAttribute), false)
                                             .Cast<MarshalAsAttribute>().FirstOrDefault();
            string got;
            if (type == typeof(void)) got = "void";
            else if (type == typeof(int)) got = "int32";
            else if (type == typeof(uint)) got = "uint32";
            else if (type == typeof(ushort)) got = "uint16";
            else if (type == typeof(double)) got = "float64";
            else if (type == typeof(bool))
                got = marshal != null && marshal.Value == UnmanagedType.I1 ? "bool8" : "bool of 4 bytes";
            else if (typeof(Delegate).IsAssignableFrom(type)) got = "callback:" + type.Name;
            else if (type == typeof(byte[])) got = "buffer char";
            else if (type == typeof(string))
                got = marshal != null && marshal.Value == UnmanagedType.LPStr ? "text char" : "string without LPStr";
            else if (type == typeof(int[]) || type == typeof(int).MakeByRefType()) got = "buffer int32";
            else if (type == typeof(uint[]) || type == typeof(uint).MakeByRefType()) got = "buffer uint32";
            else if (type == typeof(double).MakeByRefType()) got = "buffer float64";
            else if (type == typeof(IntPtr).MakeByRefType()) got = "pointer to pointer";
            else if (type == typeof(IntPtr)) got = "pointer";
            else if (typeof(SafeHandle).IsAssignableFrom(type) && HandleTypes.ContainsKey(type.Name))
                got = "buffer object:" + HandleTypes[type.Name];
            else got = "unknown " + type.Name;

            bool fits = got == cKind
                        // A byte array passes any char buffer, an input text too.
                        || (got == "buffer char" && cKind == "text char")
                        // A plain pointer passes or returns any one-level pointer
                        // that this side does not read through (a task, a
                        // returned text, the release of a handle, a context).
                        || (got == "pointer" && (cKind.StartsWith("buffer ") || cKind.StartsWith("text ")))
                        || (got == "pointer to pointer" && cKind.StartsWith("pointer to pointer"));
            return fits ? null : string.Format("the header's {0}, declared as {1}", cKind, got);
        }

        static IEnumerable<MethodInfo> Declarations()
        {
            return Binding.GetTypes()
                .Where(t => t.Namespace == "Yotsync.Native")
                .SelectMany(t => t.GetMethods(BindingFlags.Static | BindingFlags.NonPublic | BindingFlags.Public))
                .Where(m => (m.Attributes & MethodAttributes.PinvokeImpl) != 0);
        }

        static DllImportAttribute Import(MethodInfo method)
        {
            return method.GetCustomAttributes(typeof(DllImportAttribute), false).Cast<DllImportAttribute>().Single();
        }

        static string EntryName(MethodInfo method)
        {
            string entry = Import(method).EntryPoint ?? method.Name;
            Match decorated = Regex.Match(entry, @"^_(\w+)@\d+$");
            return decorated.Success ? decorated.Groups[1].Value : entry;
        }

        [Test]
        public static void Every_function_of_the_header_is_declared_with_its_widths()
        {
            var header = HeaderFunctions();
            Assert.True(header.Count > 40, "the header's functions were found");
            var ours = Declarations().Where(m => m.DeclaringType.Name != "NativeWin32" && m.DeclaringType.Name != "Library")
                           .ToList();
            Assert.Equal(string.Join(" ", header.Keys.OrderBy(n => n, StringComparer.Ordinal)),
                         string.Join(" ", ours.Select(EntryName).OrderBy(n => n, StringComparer.Ordinal)),
                         "the functions declared: the header's, each once");
            foreach (MethodInfo method in Declarations().Where(m => m.DeclaringType.Name != "Library"))
            {
                string name = EntryName(method);
                Tuple<string, List<string>> c = header[name];
                ParameterInfo[] parameters = method.GetParameters();
                Assert.Equal(c.Item2.Count, parameters.Length, name + ": the number of arguments");
                string wrong = Mismatch(CKind(c.Item1), method.ReturnType, method.ReturnTypeCustomAttributes);
                Assert.True(wrong == null, name + " result: " + wrong);
                for (int i = 0; i < parameters.Length; ++i)
                {
                    wrong = Mismatch(CKind(c.Item2[i]), parameters[i].ParameterType, parameters[i]);
                    Assert.True(wrong == null, string.Format("{0} argument {1} ({2}): {3}", name, i + 1,
                                                             parameters[i].Name, wrong));
                }
                DllImportAttribute import = Import(method);
                Assert.Equal(CallingConvention.Winapi, import.CallingConvention, name + ": YOT_CALL");
                Assert.True(import.ExactSpelling, name + ": no name guessed");
                Assert.Equal("yotsync", import.Value, name + ": the library");
            }
        }

        [Test]
        public static void The_windows_names_are_the_dll_exports_with_the_headers_byte_counts()
        {
            var exports = new Dictionary<string, string>();
            foreach (string line in File.ReadAllLines(Path.Combine(Files.Source, "src/api/yotsync.def")))
            {
                Match m = Regex.Match(line, @"^\s*(\S+)=(\S+)\s*$");
                if (m.Success) exports[m.Groups[1].Value] = m.Groups[2].Value;
            }
            var header = HeaderFunctions();
            var decoratedOnly = Declarations().Where(m => m.DeclaringType.Name == "NativeWin32").ToList();
            Assert.Equal(2, decoratedOnly.Count, "the two conversion functions");
            foreach (MethodInfo method in Declarations().Where(m => m.DeclaringType.Name != "Library"))
            {
                string name = EntryName(method);
                int bytes = header[name].Item2.Sum(t => CKind(t) == "float64" ? 8 : 4);
                bool plain = exports.ContainsKey(name);
                if (method.DeclaringType.Name == "NativeWin32")
                {
                    Assert.Equal("_" + name + "@" + bytes, Import(method).EntryPoint, name + ": the decorated name");
                    Assert.True(exports.ContainsKey(Import(method).EntryPoint), name + ": exported so");
                    Assert.True(!plain, name + ": exported decorated only");
                }
                else if (!decoratedOnly.Any(d => EntryName(d) == name))
                {
                    Assert.True(plain, name + ": exported under its plain name");
                    Assert.True(exports[name].EndsWith("@" + bytes), name + ": " + exports[name] + " takes " + bytes);
                }
            }
        }

        [Test]
        public static void The_task_record_and_the_callbacks_are_the_headers()
        {
            string header = Header();
            string body = Regex.Match(header, @"struct YOTTask\s*\{(.*?)\};", RegexOptions.Singleline).Groups[1].Value;
            var fields = body.Split(';').Select(f => f.Trim()).Where(f => f != "")
                             .Select(f => Regex.Match(f, @"^(.+?)\s*\b(\w+)$")).ToList();
            FieldInfo[] ours = typeof(Record).Assembly.GetType("Yotsync.Native.YOTTask")
                                   .GetFields(BindingFlags.Public | BindingFlags.Instance);
            Assert.Equal(string.Join(" ", fields.Select(f => f.Groups[2].Value)),
                         string.Join(" ", ours.Select(f => f.Name)), "the fields in order");
            for (int i = 0; i < ours.Length; ++i)
            {
                string kind = CKind(fields[i].Groups[1].Value);
                if (kind.StartsWith("callback:") || kind.StartsWith("buffer ")) kind = "pointer";
                string wrong = Mismatch(kind, ours[i].FieldType, ours[i]);
                Assert.True(wrong == null, "field " + ours[i].Name + ": " + wrong);
            }
            foreach (Match typedef in Regex.Matches(header, @"typedef void\s*\(YOT_CALL \*(\w+)\)\s*\(([^)]*)\)"))
            {
                Type ours2 = Binding.GetType("Yotsync.Native." + typedef.Groups[1].Value);
                Assert.True(ours2 != null, typedef.Groups[1].Value + " is declared");
                MethodInfo invoke = ours2.GetMethod("Invoke");
                List<string> arguments = Arguments(typedef.Groups[2].Value);
                ParameterInfo[] parameters = invoke.GetParameters();
                Assert.Equal(arguments.Count, parameters.Length, typedef.Groups[1].Value + ": its arguments");
                for (int i = 0; i < parameters.Length; ++i)
                {
                    string wrong = Mismatch(CKind(arguments[i]), parameters[i].ParameterType, parameters[i]);
                    Assert.True(wrong == null, typedef.Groups[1].Value + " argument " + (i + 1) + ": " + wrong);
                }
                Assert.Equal(typeof(void), invoke.ReturnType, "no result");
                var convention = ours2.GetCustomAttributes(typeof(UnmanagedFunctionPointerAttribute), false)
                                     .Cast<UnmanagedFunctionPointerAttribute>().Single();
                Assert.Equal(CallingConvention.Winapi, convention.CallingConvention, "YOT_CALL");
            }
        }

        [Test]
        public static void Every_table_of_values_is_an_enumeration_with_the_headers_names_and_labels()
        {
            string text = RawHeader();
            int tables = 0;
            foreach (Match table in Regex.Matches(text, @"#define YOT_(\w+)_MAP\(XX\)(.*?)\n\n", RegexOptions.Singleline))
            {
                var rows = Regex.Matches(table.Groups[2].Value, @"XX\((YOT_\w+), (-?\d+), ""([^""]*)""\)")
                               .Cast<Match>().ToList();
                if (rows.Count == 0) continue;  // the categories and codes: two columns
                ++tables;
                string enumName = string.Concat(table.Groups[1].Value.Split('_').Select(Camel));
                Type ours = Binding.GetType("Yotsync." + enumName);
                Assert.True(ours != null && ours.IsEnum, "an enumeration " + enumName);
                string prefix = CommonPrefix(rows.Select(r => r.Groups[1].Value).ToList());
                var expected = rows.Select(r => string.Format("{0}={1}:{2}",
                                                              string.Concat(r.Groups[1].Value.Substring(prefix.Length)
                                                                                .Split('_').Select(Camel)),
                                                              r.Groups[2].Value, r.Groups[3].Value));
                var got = Enum.GetValues(ours).Cast<Enum>()
                              .Select(v => string.Format("{0}={1}:{2}", v, Convert.ToInt64(v), v.Describe()));
                Assert.Equal(string.Join(", ", expected), string.Join(", ", got), enumName);
            }
            Assert.True(tables >= 7, "the header's tables were found");

            var categories = Regex.Matches(Regex.Match(text, @"#define YOT_CATEGORY_MAP\(XX\)(.*?)\n/", RegexOptions.Singleline)
                                               .Groups[1].Value, @"XX\((\w{3}), (\d+)\)")
                                 .Cast<Match>().Select(m => m.Groups[1].Value + "=" + m.Groups[2].Value);
            Assert.Equal(string.Join(" ", categories),
                         string.Join(" ", Enum.GetValues(typeof(Category)).Cast<Category>().Select(c => c + "=" + (int)c)),
                         "the categories");
            var codes = Regex.Matches(text, @"XX\((e[A-Z]{3}_NIL), (\d+)\)").Cast<Match>()
                            .ToDictionary(m => m.Groups[1].Value, m => int.Parse(m.Groups[2].Value));
            Assert.Equal(codes["eDWL_NIL"], (int)Command.Download, "the download block");
            Assert.Equal(codes["eUPL_NIL"], (int)Command.Upload, "the upload block");
            Assert.Equal(codes["eCLR_NIL"], (int)Command.Clear, "the clear block");
            Assert.Equal(Regex.Match(text, @"#define YOT_DEFAULT_PORT (\d+)").Groups[1].Value,
                         Codes.DefaultPort.ToString(), "the default port");
            Assert.Equal(Regex.Match(text, @"#define YOT_LINE_LIMIT (\d+)").Groups[1].Value,
                         Codes.LineLimit.ToString(), "the line limit");
            Assert.Equal(Regex.Match(text, @"#define YOTSYNC_VERSION ""([^""]+)""").Groups[1].Value, Library.Version,
                         "the version");
#if YOT_RULES
            Assert.Equal(Regex.Match(text, @"#define YOT_ISSUE_LIMIT (\d+)").Groups[1].Value,
                         Codes.IssueLimit.ToString(), "the issues a check keeps");
#endif
        }

        static string Camel(string word)
        {
            return word.Length == 0 ? "" : word.Substring(0, 1) + word.Substring(1).ToLowerInvariant();
        }

        static string CommonPrefix(List<string> names)
        {
            string prefix = names[0];
            foreach (string name in names)
                while (!name.StartsWith(prefix)) prefix = prefix.Substring(0, prefix.Length - 1);
            return prefix.Substring(0, prefix.LastIndexOf('_') + 1);
        }
    }
}
