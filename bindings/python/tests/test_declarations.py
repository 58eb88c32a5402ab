"""The ctypes declarations held against include/yotsync.h and the DLL's
module-definition file: every argument and result of every function of the
header, the task record's fields, the names looked up on Windows, the
category tags and the version. The Windows DLL cannot be loaded by a Windows
Python here, so these are what keep its declarations from drifting."""

from __future__ import annotations

import ctypes
import re
from typing import Any, Dict, List, Optional, Tuple

from conftest import HEADER, PACKAGE_ROOT, REPO

import yotsync
from yotsync import _native

DEF_FILE = REPO / "src/api/yotsync.def"


def header_text() -> str:
    text = HEADER.read_text()
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"\\\n", " ", text)


def header_functions() -> Dict[str, Tuple[str, List[str]]]:
    """name -> (result type, argument types) of every YOT_API declaration."""
    functions = {}
    for result, name, arguments in re.findall(
            r"YOT_API\s+([^;]*?)\s*YOT_CALL\s+(\w+)\s*\(([^)]*)\)\s*;", header_text()):
        types = []
        for argument in arguments.split(","):
            argument = " ".join(argument.split())
            if argument in ("", "void"):
                continue
            # Drop the parameter's name: the last identifier, after any '*'.
            types.append(re.sub(r"\s*\b\w+$", "", argument))
        functions[name] = (result, types)
    return functions


_C_SCALARS = {"int": "int32", "unsigned int": "uint32", "unsigned short": "uint16",
              "bool": "bool8", "double": "float64", "char": "char", "unsigned char": "uint8",
              "YOTTask": "task"}
_HANDLES = {"VAKData", "VAKDataPack", "VAKParser", "VAKFileCheck", "VAKReader",
            "YOT_TcpPullAgent", "YOTFleet"}


def c_kind(c_type: str) -> Optional[str]:
    """What a C type of the header is, precisely enough to tell every
    width and every pointer's target apart."""
    c_type = " ".join(c_type.replace("const", " ").replace("*", " * ").split())
    if c_type == "void":
        return None
    if c_type == "YOTTaskCallback":
        return "callback"
    if c_type == "YOTFleetCallback":
        return "fleet callback"
    stars = c_type.count("*")
    base = c_type.replace("*", "").strip()
    if base in _HANDLES and stars == 1:
        return "handle"
    if base == "void" and stars == 1:
        return "handle"
    kind = _C_SCALARS[base]
    if stars and kind == "char":
        kind, stars = "text", stars - 1
    return "ptr:" * stars + kind


_CTYPES_SCALARS = {"i": "int32", "I": "uint32", "H": "uint16", "?": "bool8", "d": "float64",
                   "c": "char", "B": "uint8"}


def ctypes_kind(t: Any) -> Optional[str]:
    if t is None:
        return None
    if t is _native.YOTTaskCallback:
        return "callback"
    if t is _native.YOTFleetCallback:
        return "fleet callback"
    if t is ctypes.c_void_p:
        return "handle"
    if t is ctypes.c_char_p:
        return "text"
    if t is _native.YOTTask:
        return "task"
    if isinstance(t, type) and issubclass(t, ctypes._Pointer):
        target = ctypes_kind(t._type_)
        return "text" if target == "char" else f"ptr:{target}"
    code = t._type_
    kind = _CTYPES_SCALARS[code]
    width = {"int32": 4, "uint32": 4, "uint16": 2, "bool8": 1, "float64": 8, "char": 1,
             "uint8": 1}[kind]
    assert ctypes.sizeof(t) == width, t
    return kind


def slots(kinds: List[Optional[str]]) -> int:
    """Bytes of arguments of a 32-bit __stdcall function."""
    return sum(8 if kind == "float64" else 4 for kind in kinds)


def def_exports() -> Dict[str, str]:
    """export name -> internal name, from yotsync.def."""
    exports = {}
    for line in DEF_FILE.read_text().splitlines():
        match = re.fullmatch(r"\s*(\S+)=(\S+)\s*", line)
        if match:
            exports[match.group(1)] = match.group(2)
    return exports


# The constant buffer belongs to the host and goes back to the library as
# it came: a plain pointer both ways, never a copy.
_PLAIN_POINTER_TEXTS = {("YOT_GetConstant", "result"), ("YOT_PutFreeConstant", 0)}


def test_every_function_of_the_header_is_declared_with_its_widths() -> None:
    header = header_functions()
    declared = {d.name: d for d in _native.DECLARATIONS}
    assert len(header) > 40
    assert sorted(declared) == sorted(header)
    for name, (result, arguments) in header.items():
        declaration = declared[name]
        wanted = [c_kind(result)] + [c_kind(t) for t in arguments]
        places = ["result"] + list(range(len(arguments)))
        for place in places:
            if (name, place) in _PLAIN_POINTER_TEXTS:
                wanted[places.index(place)] = "handle"
        got = [ctypes_kind(declaration.restype)] + [ctypes_kind(t) for t in declaration.argtypes]
        assert got == wanted, name


def test_the_windows_names_are_the_dll_exports_with_the_headers_byte_counts() -> None:
    header = header_functions()
    exports = def_exports()
    for declaration in _native.DECLARATIONS:
        name = _native.export_name(declaration, windows=True)
        assert name in exports, name
        arguments = [c_kind(t) for t in header[declaration.name][1]]
        # The decorated name of the internal function carries the header's count.
        assert exports[name].endswith(f"@{slots(arguments)}"), (name, exports[name])
        assert _native.stdcall_argument_bytes(declaration.argtypes) == slots(arguments)
        # Decorated alone exactly where the DLL has no plain name.
        assert declaration.decorated_only == (declaration.name not in exports), name
    assert _native.export_name(_native.DECLARATIONS[0], windows=False) == "Create_YOTTask"


def test_the_task_record_has_the_headers_fields_in_order() -> None:
    body = re.search(r"struct YOTTask\s*\{(.*?)\};", header_text(), re.S).group(1)
    fields = [re.fullmatch(r"(.+?)\s*\b(\w+)", f.strip()).groups()
              for f in body.split(";") if f.strip()]
    ours = _native.YOTTask._fields_

    def width(kind: Optional[str]) -> str:
        pointer = kind in ("text", "handle", "callback") or kind.startswith("ptr:")
        return "pointer" if pointer else kind

    assert [name for name, _ in ours] == [name for _, name in fields]
    assert [width(ctypes_kind(t)) for _, t in ours] == [width(c_kind(c)) for c, _ in fields]


def test_the_callback_takes_the_headers_arguments() -> None:
    match = re.search(r"typedef void\s*\(YOT_CALL \*YOTTaskCallback\)\s*\(([^)]*)\)",
                      header_text())
    arguments = [re.sub(r"\s*\b\w+$", "", " ".join(a.split())) for a in match.group(1).split(",")]
    ours = _native.YOTTaskCallback._argtypes_
    kinds = [c_kind(a) for a in arguments]
    # The line is declared as a plain pointer: its bytes carry no NUL.
    assert kinds[3] == "text" and ctypes_kind(ours[3]) == "handle"
    assert [ctypes_kind(t) for i, t in enumerate(ours) if i != 3] == \
        [k for i, k in enumerate(kinds) if i != 3]
    assert _native.YOTTaskCallback._restype_ is None


def test_tags_and_version_are_the_headers() -> None:
    text = HEADER.read_text()
    tags = re.findall(r"XX\((\w{3}), (\d+)\)", re.search(
        r"#define YOT_CATEGORY_MAP\(XX\)(.*?)\n\n", text, re.S).group(1))
    assert [(tag, str(n)) for n, tag in enumerate(yotsync.TAGS, 1)] == tags
    version = re.search(r'#define YOTSYNC_VERSION "([^"]+)"', text).group(1)
    assert yotsync.__version__ == version
    assert f'version = "{version}"' in (PACKAGE_ROOT / "pyproject.toml").read_text()


def test_default_port_is_the_headers() -> None:
    port = re.search(r"#define YOT_DEFAULT_PORT (\d+)", HEADER.read_text()).group(1)
    assert yotsync.agent.DEFAULT_PORT == int(port)


def test_the_issue_limit_is_the_headers() -> None:
    limit = re.search(r"#define YOT_ISSUE_LIMIT (\d+)", HEADER.read_text()).group(1)
    assert yotsync.ISSUE_LIMIT == int(limit) >= 100


def test_command_blocks_are_the_headers() -> None:
    codes = dict(re.findall(r"XX\((e[A-Z]{3}_NIL), (\d+)\)", HEADER.read_text()))
    blocks = yotsync._text
    assert (blocks.DOWNLOAD_BLOCK, blocks.UPLOAD_BLOCK, blocks.CLEAR_BLOCK) == \
        (int(codes["eDWL_NIL"]), int(codes["eUPL_NIL"]), int(codes["eCLR_NIL"]))


_STATUS_TABLES = {"YOT_TASK_STATE_MAP": "TASK_STATE_TEXTS",
                  "YOT_TASK_ERROR_MAP": "TASK_ERROR_TEXTS",
                  "YOT_AGENT_STATE_MAP": "AGENT_STATE_TEXTS",
                  "YOT_AGENT_ERROR_MAP": "AGENT_ERROR_TEXTS",
                  "YOT_PULL_RESULT_MAP": "PULL_RESULT_TEXTS",
                  "YOT_LINE_REASON_MAP": "LINE_REASON_TEXTS",
                  "YOT_READ_RESULT_MAP": "READ_RESULT_TEXTS",
                  "YOT_FLEET_COMMAND_MAP": "FLEET_COMMAND_TEXTS",
                  "YOT_FLEET_OPTION_MAP": "FLEET_OPTION_TEXTS",
                  "YOT_FLEET_STATE_MAP": "FLEET_STATE_TEXTS",
                  "YOT_DEVICE_STATE_MAP": "DEVICE_STATE_TEXTS",
                  "YOT_FLEET_VALUE_MAP": "FLEET_VALUE_TEXTS",
                  "YOT_FLEET_DEVICE_TEXT_MAP": "FLEET_DEVICE_TEXT_TEXTS",
                  "YOT_FLEET_TEXT_MAP": "FLEET_TEXT_TEXTS"}


def test_the_states_errors_and_results_are_the_headers() -> None:
    text = HEADER.read_text()
    for table, texts_name in _STATUS_TABLES.items():
        body = re.search(rf"#define {table}\(XX\)(.*?)\n\n", text, re.S)
        assert body, table
        rows = re.findall(r'XX\((YOT_\w+), (-?\d+), "([^"]*)"\)', body.group(1))
        assert rows, table
        texts = getattr(yotsync.status, texts_name)
        assert texts == {int(value): words for _, value, words in rows}, table
        for name, value, _ in rows:
            assert getattr(yotsync.status, name[len("YOT_"):]) == int(value), name
    names = {n for n in vars(yotsync.status) if n.isupper() and not n.endswith("_TEXTS")}
    every = {name[len("YOT_"):] for name in re.findall(r"XX\((YOT_\w+), -?\d+, \"", text)}
    assert names == every, "the package's names are the header's, no more and no fewer"
    assert yotsync.STATE_NAMES is yotsync.status.TASK_STATE_TEXTS
    assert yotsync.ERROR_NAMES is yotsync.status.TASK_ERROR_TEXTS


def test_the_library_is_found_by_variable_then_shipped_copy_then_system(tmp_path) -> None:
    shipped = tmp_path / "libyotsync.so.0"
    cases = [
        ({"YOTSYNC_LIBRARY": "/x/lib.so"}, False, False, "/x/lib.so"),
        ({"YOTSYNC_LIBRARY": "/x/lib.so"}, True, False, "/x/lib.so"),
        ({}, True, False, str(shipped)),
        ({"YOTSYNC_LIBRARY": ""}, False, False, "libyotsync.so.0"),
        ({}, False, True, "YOTSYNC.dll"),
    ]
    for environ, ship, windows, wanted in cases:
        if ship:
            shipped.write_bytes(b"")
        elif shipped.exists():
            shipped.unlink()
        assert _native.library_candidate(environ, str(tmp_path), windows) == wanted, environ
