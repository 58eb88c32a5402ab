"""Record lines, download data files, uploaded files, scaled decimal text and
the declaration text: the record builder, the data pack, the upload parser,
the two conversions and the constant catalogue in Python's terms."""

from __future__ import annotations

import ctypes
import decimal
import math
import numbers
import os
import weakref
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple, Union

from . import _text
from ._native import native
from ._text import DEFAULT_ENCODING, Category, PathLike, Text

FieldValue = Union[Text, int, float, decimal.Decimal]


class RecordError(ValueError):
    """A value the record builder or the data pack refused. `message` is the
    library's message, `field` the field number (None when the refusal
    names a parameter of a PLU rule setter or concerns the whole record)."""

    def __init__(self, message: str, field: Optional[int] = None) -> None:
        super().__init__(message if field is None else f"field {field}: {message}")
        self.message = message
        self.field = field


def _message(raw: Optional[bytes], encoding: Optional[str]) -> str:
    # The library's messages are its own ASCII texts; a message must never
    # fail to decode, whatever encoding the object has.
    return (raw or b"").decode(encoding or DEFAULT_ENCODING, errors="replace")


class _Handle:
    """An object behind a library handle, released exactly once: by close(),
    the end of a with block, or the finalizer when it is collected."""

    def __init__(self, handle: Optional[int], destroy: Callable[[Any], None]) -> None:
        if not handle:
            raise MemoryError("the library could not create the object")
        self._handle: Optional[int] = handle
        self._finalizer = weakref.finalize(self, destroy, handle)

    def close(self) -> None:
        """Releases the library's object; later use raises ValueError."""
        self._finalizer()
        self._handle = None

    def _live(self) -> int:
        if self._handle is None:
            raise ValueError(f"the {type(self).__name__} has been closed")
        return self._handle

    def __enter__(self) -> Any:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Record(_Handle):
    """One record of one data category, validated field by field as it is set.

    `category` is a tag ("PLU") or any code of the category. Text values are
    bytes taken as they are or str encoded with `encoding` (None: bytes only,
    and `line` returns bytes). Numbers are written as their decimal text.
    """

    def __init__(self, category: Category, encoding: Optional[str] = DEFAULT_ENCODING) -> None:
        number = _text.category_number(category)
        lib = native()
        super().__init__(lib.Create_VAKData(number), lib.Destroy_VAKData)
        self.encoding = encoding
        self._category: Optional[int] = None
        self.reset(number)

    @property
    def category(self) -> Optional[str]:
        """The record's tag, None after a refused reset."""
        return None if self._category is None else _text.tag(self._category)

    def reset(self, category: Category) -> "Record":
        """Drops every field and starts a record of `category` with its
        defaults; a category without a record layout raises RecordError."""
        number = _text.category_number(category)
        lib = native()
        handle = self._live()
        if not lib.VAKData_ResetType(handle, number):
            self._category = None
            raise RecordError(_message(lib.VAKData_GetLastError(handle), self.encoding))
        self._category = number
        return self

    def set(self, field: int, value: FieldValue) -> "Record":
        """Sets field `field` (2 and up; 1 is the tag). Raises RecordError
        with the library's message and the field number when refused."""
        _text.whole(field, "field")
        data = _text.field_value(value, self.encoding)
        lib = native()
        handle = self._live()
        if not lib.VAKData_SetItem(handle, field, data):
            raise RecordError(_message(lib.VAKData_GetLastError(handle), self.encoding), field)
        return self

    def _rule(self, ok: int) -> "Record":
        if not ok:
            lib = native()
            raise RecordError(_message(lib.VAKData_GetLastError(self._live()), self.encoding))
        return self

    def set_discount(self, lower_kind: int, lower_bound: FieldValue,
                     upper_kind: int, upper_bound: FieldValue) -> "Record":
        """The discount of a PLU record: each bound's kind (0 to 3) and value
        (fields 34, 36, 35, 37). Fields stored before a refusal keep their
        new texts."""
        _text.whole(lower_kind, "lower_kind", 0, _text.UINT_MAX)
        _text.whole(upper_kind, "upper_kind", 0, _text.UINT_MAX)
        lower = _text.field_value(lower_bound, self.encoding, "lower_bound")
        upper = _text.field_value(upper_bound, self.encoding, "upper_bound")
        return self._rule(native().VAKData_SetDiscountToPLU(
            self._live(), lower_kind, lower, upper_kind, upper))

    def set_activity_rule(self, rule: int, condition: int, option: int,
                          lower_bound: FieldValue, upper_bound: FieldValue,
                          value: FieldValue) -> "Record":
        """Activity rule `rule` (1 to 6) of a PLU record: the condition type
        (2 for a time period, whose bounds are times of day such as "830"),
        the option, the two bounds and the rule's value. Fields stored before
        a refusal keep their new texts."""
        for number, name in ((rule, "rule"), (condition, "condition"), (option, "option")):
            _text.whole(number, name)
        lower = _text.field_value(lower_bound, self.encoding, "lower_bound")
        upper = _text.field_value(upper_bound, self.encoding, "upper_bound")
        rule_value = _text.field_value(value, self.encoding, "value")
        # The library takes the upper bound before the lower one.
        return self._rule(native().VAKData_SetActivityRuleToPLU(
            self._live(), rule, condition, option, upper, lower, rule_value))

    @property
    def line(self) -> Text:
        """The record line: every field's text and a TAB, then CR LF."""
        lib = native()
        handle = self._live()
        raw = lib.VAKData_Format(handle)
        if raw is None:
            raise RecordError(_message(lib.VAKData_GetLastError(handle), self.encoding))
        return _text.decode(raw, self.encoding)


class DataPack(_Handle):
    """Copies of formatted records of one category, saved in key order as a
    download data file. `category` None leaves it to the first record."""

    def __init__(self, category: Optional[Category] = None) -> None:
        number = 0 if category is None else _text.category_number(category)
        lib = native()
        super().__init__(lib.Create_VAKDataPack(number), lib.Destroy_VAKDataPack)
        self._count = 0

    def __len__(self) -> int:
        return self._count

    def push(self, record: Record) -> "DataPack":
        """Appends a copy of the record's line; later changes to the record
        do not reach the pack. Raises RecordError when refused."""
        if not isinstance(record, Record):
            raise TypeError(f"push takes a Record, not {type(record).__name__}")
        lib = native()
        handle = self._live()
        if not lib.VAKDataPack_Push(handle, record._live()):
            raise RecordError(_message(lib.VAKDataPack_GetLastError(handle), record.encoding))
        self._count += 1
        return self

    def clear(self) -> None:
        """Removes every record; the next record pushed sets the category."""
        native().VAKDataPack_Clear(self._live())
        self._count = 0

    def save(self, path: PathLike) -> None:
        """Writes the download data file (replacing an existing one). Raises
        OSError with the library's message when the file is not complete;
        an empty pack writes CR LF alone and raises too."""
        data = _text.path_bytes(path)
        lib = native()
        handle = self._live()
        if not lib.VAKDataPack_SaveFile(handle, data):
            message = _message(lib.VAKDataPack_GetLastError(handle), None)
            raise OSError(f"{os.fsdecode(data)}: {message}")


class ParsedRecord(Tuple[Text, ...]):
    """One uploaded record: its field texts from field 1 (the tag) on, and
    for LAB, REP and ORP the group's companion lines as `sub_items`."""

    sub_items: Tuple[Tuple[Text, ...], ...]

    def __new__(cls, fields: Sequence[Text],
                sub_items: Sequence[Sequence[Text]] = ()) -> "ParsedRecord":
        record = super().__new__(cls, fields)
        record.sub_items = tuple(tuple(sub) for sub in sub_items)
        return record

    def field(self, number: int) -> Text:
        """Field `number`, counted from 1 as the record builder counts."""
        if number < 1:
            raise IndexError(number)
        return self[number - 1]

    def __repr__(self) -> str:
        return f"ParsedRecord({tuple(self)!r}, sub_items={self.sub_items!r})"


def _columns(read: Callable[[int], Optional[bytes]], encoding: Optional[str]) -> List[Text]:
    fields: List[Text] = []
    while True:
        raw = read(len(fields) + 1)
        if raw is None:
            return fields
        fields.append(_text.decode(raw, encoding))


def parse(path: PathLike, category: Category,
          encoding: Optional[str] = DEFAULT_ENCODING) -> Iterator[ParsedRecord]:
    """The records of `category` in a file an upload wrote, copied out of the
    parser, which is released before this returns. Whole numbers come back
    without leading zeros and scaled decimals as ordinary decimal text; a
    line whose conversion fails is dropped. Raises OSError when the file
    cannot be read."""
    data = _text.path_bytes(path)
    number = _text.category_number(category)
    with open(os.fspath(path), "rb"):  # a missing or unreadable file raises here, by name
        pass
    lib = native()
    handle = lib.Create_VAKParser(number)
    if not handle:
        raise MemoryError("the library could not create a parser")
    records: List[ParsedRecord] = []
    try:
        for row in range(lib.VAKParser_Parse(handle, data)):
            fields = _columns(lambda c: lib.VAKParser_GetItemTextFormIndex(handle, row, c),
                              encoding)
            subs = [_columns(lambda c: lib.VAKParser_GetSubItemTextFormIndex(handle, row, s, c),
                             encoding)
                    for s in range(lib.VAKParser_GetSubItemCount(handle, row))]
            records.append(ParsedRecord(fields, subs))
    finally:
        lib.Destroy_VAKParser(handle)
    return iter(records)


def to_double(text: Text) -> float:
    """The value of scaled decimal text ("125,1" is 12.5). Raises ValueError
    when the text is not scaled decimal text."""
    data = text.encode("ascii", errors="replace") if isinstance(text, str) else bytes(text)
    value = ctypes.c_double()
    if not native().ConVert_StringToDouble(data, len(data), ctypes.byref(value)):
        raise ValueError(f"not scaled decimal text: {text!r}")
    return value.value


def from_double(value: float, decimals: int = 3) -> str:
    """`value` as scaled decimal text with at most `decimals` (0 to 3)
    decimals, trailing zeros dropped (12.5 gives "125,1"). The library rounds
    to three decimals; fewer are rounded first, half to even on the exact
    value, which the library's three-decimal rounding then keeps."""
    _text.whole(decimals, "decimals", 0, 3)
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"value is a number, not {type(value).__name__}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{value} has no scaled decimal text")
    if decimals < 3:
        value = round(value, decimals)
    buffer = ctypes.create_string_buffer(128)
    # One byte less than the buffer, so the zeroed buffer ends the text.
    if not native().ConVert_DoubleToString(value, buffer, len(buffer) - 1):
        raise ValueError(f"{value} is too large for scaled decimal text")
    return buffer.value.decode("ascii")


_C_SECTION_START = b"#define eDWL_NIL\t"


def constants(section: Optional[str] = None,
              encoding: Optional[str] = DEFAULT_ENCODING) -> Text:
    """The code catalogue as declaration text, every line ending in CR LF:
    the E-language declarations ("e", with two GBK words), the C definitions
    and enumeration ("c"), or both (None)."""
    if section not in (None, "e", "c"):
        raise ValueError(f"section is None, 'e' or 'c', not {section!r}")
    lib = native()
    pointer = lib.YOT_GetConstant()
    if not pointer:
        raise MemoryError("the library could not build the declaration text")
    try:
        text = ctypes.string_at(pointer)
    finally:
        lib.YOT_PutFreeConstant(pointer)
    start = text.find(_C_SECTION_START)
    if section == "e":
        text = text[:start]
    elif section == "c":
        text = text[start:]
    return _text.decode(text, encoding)
