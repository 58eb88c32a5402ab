"""Categories, texts, paths and whole numbers as the library takes them: the
checks every argument passes before it crosses into C, so that nothing is
cut, wrapped or reinterpreted on the way."""

from __future__ import annotations

import codecs
import decimal
import os
import sys
from typing import Optional, Tuple, Union

from ._native import WINDOWS

#: The default encoding of texts given as str and of texts returned as str.
#: The devices of this trade are set up from Chinese Windows hosts, whose
#: narrow texts are in code page 936 (GBK): item names and label texts reach
#: the device and its print fonts as GBK bytes, the library's own E-language
#: declarations hold GBK words, and the field limits are counted in these
#: bytes. GBK, not GB18030, so that a character the devices cannot show is
#: refused here instead of becoming a four-byte sequence on the label.
DEFAULT_ENCODING = "gbk"


def _euro_sign(error: UnicodeError) -> Tuple[Union[str, bytes], int]:
    """Code page 936, the devices' table and the yotsync tool's, has the euro
    sign at 0x80, which Python's gbk codec lacks; every other character that
    the codec refuses stays refused (the tool refuses the same ones)."""
    if isinstance(error, UnicodeEncodeError) and error.object[error.start] == "\u20ac":
        return b"\x80", error.start + 1
    if isinstance(error, UnicodeDecodeError) and error.object[error.start] == 0x80:
        return "\u20ac", error.start + 1
    raise error


codecs.register_error("yotsync.cp936", _euro_sign)


def _errors(encoding: str) -> str:
    return "yotsync.cp936" if codecs.lookup(encoding).name == "gbk" else "strict"

#: The data category tags, category 1 to 21 in order.
TAGS = ("INF", "PLU", "TMT", "TMS", "SCP", "UNT", "CLS", "SAL", "BAR", "LCK", "LOG",
        "RLK", "DPT", "FID", "VIP", "TIM", "WUT", "PWT", "LAB", "REP", "ORP")

#: The command blocks of the code table: a category's download, upload and
#: clear command is its block plus the category (eDWL_NIL, eUPL_NIL, eCLR_NIL).
DOWNLOAD_BLOCK, UPLOAD_BLOCK, CLEAR_BLOCK = 0, 60, 90

Text = Union[str, bytes]
Category = Union[str, int]
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

INT_MIN, INT_MAX = -(2**31), 2**31 - 1
UINT_MAX = 2**32 - 1


def category_number(category: Category) -> int:
    """1..21 for a tag ("PLU") or any code of the header's catalogue whose
    category (code % 30) is one of them (2, eDAT_PLU = 152, ...)."""
    if isinstance(category, str):
        try:
            return TAGS.index(category.upper()) + 1
        except ValueError:
            raise ValueError(f"no data category is tagged {category!r}") from None
    if isinstance(category, int) and not isinstance(category, bool):
        if 0 <= category <= 241 and 1 <= category % 30 <= len(TAGS):
            return category % 30
        raise ValueError(f"code {category} names no data category")
    raise TypeError(f"a category is a tag or a code, not {type(category).__name__}")


def tag(category: int) -> str:
    return TAGS[category - 1]


def whole(value: int, name: str, low: int = INT_MIN, high: int = INT_MAX) -> int:
    """A whole number within the C parameter's range: ctypes would wrap a
    larger one silently."""
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} is a whole number, not {type(value).__name__}")
    if not low <= value <= high:
        raise ValueError(f"{name} {value} is outside {low}..{high}")
    return value


def encode(value: Text, encoding: Optional[str], name: str = "text") -> bytes:
    """bytes as they are, str encoded; no NUL, since the library's texts end
    at the first one and the rest would be dropped unseen."""
    if isinstance(value, (bytes, bytearray, memoryview)):
        data = bytes(value)
    elif isinstance(value, str):
        if encoding is None:
            raise TypeError(f"{name} must be bytes: this object has no encoding")
        data = value.encode(encoding, _errors(encoding))
    else:
        raise TypeError(f"{name} is str or bytes, not {type(value).__name__}")
    if b"\0" in data:
        raise ValueError(f"{name} holds a NUL byte, which would end it early")
    return data


def no_form_text(failure: UnicodeEncodeError) -> str:
    """The words for a character a text's encoding has no form for, as the
    tool says them: "\U0001f600" has no GBK form."""
    characters = failure.object[failure.start:failure.end]
    name = "GBK" if codecs.lookup(failure.encoding).name == "gbk" else failure.encoding
    return f'"{characters}" has no {name} form'


_PACKAGE_FOLDER = os.path.dirname(os.path.abspath(__file__))


def caller_stacklevel() -> int:
    """The stacklevel that attributes a warning to the first caller outside
    this package, however deep inside it the warning is raised (for the
    function that calls warnings.warn, and calls this)."""
    frame = sys._getframe(1)
    level = 1
    while frame is not None and os.path.dirname(
            os.path.abspath(frame.f_code.co_filename)) == _PACKAGE_FOLDER:
        frame = frame.f_back  # type: ignore[assignment]
        level += 1
    return level


def decode(data: bytes, encoding: Optional[str]) -> Text:
    return data if encoding is None else data.decode(encoding, _errors(encoding))


#: How a byte-order mark at the start of a quoted line is shown: its bytes
#: read as GBK would be two unrelated characters glued to the line's text.
BYTE_ORDER_MARK_SHOWN = "[byte-order mark]"


def quoted_text(data: bytes) -> str:
    """A library message that quotes a line's bytes (the device's GBK) as
    text; bytes that are no GBK stay visible as \\x escapes, never replaced.
    A UTF-8 byte-order mark at the start of a quote is named, not decoded."""
    if b"'\xef\xbb\xbf" in data:
        before, _, after = data.partition(b"'\xef\xbb\xbf")
        return quoted_text(before) + "'" + BYTE_ORDER_MARK_SHOWN + quoted_text(after)
    try:
        return data.decode(DEFAULT_ENCODING, _errors(DEFAULT_ENCODING))
    except UnicodeDecodeError:
        return data.decode(DEFAULT_ENCODING, "backslashreplace")


def field_value(value: Union[Text, int, float, decimal.Decimal], encoding: Optional[str],
                name: str = "value") -> bytes:
    """A field value: text as for encode(); a number as its decimal text
    (a float by its shortest exact form, never in exponent notation)."""
    if isinstance(value, bool):
        raise TypeError(f"{name} is text or a number, not bool")
    if isinstance(value, int):
        return str(value).encode("ascii")
    if isinstance(value, float):
        value = decimal.Decimal(repr(value))
    if isinstance(value, decimal.Decimal):
        if not value.is_finite():
            raise ValueError(f"{name} {value} is not a finite number")
        return format(value, "f").encode("ascii")
    return encode(value, encoding, name)


def path_bytes(path: PathLike) -> bytes:
    """A file path as the library opens it: the file system's bytes on POSIX;
    on Windows the ANSI code page, which the DLL's narrow file functions use."""
    path = os.fspath(path)
    if isinstance(path, bytes):
        data = path
    elif WINDOWS:
        data = path.encode("mbcs")
    else:
        data = os.fsencode(path)
    if not data or b"\0" in data:
        raise ValueError(f"{path!r} is no file path")
    return data


def host_bytes(host: Text) -> bytes:
    """A device address or host name: ASCII, or IDNA for a non-ASCII name."""
    if isinstance(host, str):
        host = host.encode("ascii" if host.isascii() else "idna")
    data = encode(host, None, "host")
    if not data:
        raise ValueError("the host is empty")
    return data
