"""Record lines, download data files, uploaded files, scaled decimal text and
the declaration text: the record builder, the data pack, the upload parser,
the two conversions and the constant catalogue in Python's terms."""

from __future__ import annotations

import ctypes
import functools
import io
import decimal
import math
import numbers
import os
import re
import weakref
import warnings
from typing import (Any, Callable, Dict, Iterator, List, NamedTuple, Optional, Sequence,
                    Tuple, TypeVar, Union, cast, overload, Generic)

from . import _text, status
from ._native import native, native_error
from ._output import write_whole
from ._text import DEFAULT_ENCODING, Category, PathLike, Text

FieldValue = Union[Text, int, float, decimal.Decimal]
_Self = TypeVar("_Self", bound="_Handle")

# The messages of refusals the package words in its own terms.
OUT_OF_RANGE = "{value} is out of range for field {field}"
PARAMETER_REFUSED = "{name}: {detail}"
VALUE_REFUSED = "the value {value!r} is refused"
ALLOWED_VALUES = " (it takes {allowed})"
EMPTY_PACK = ("the pack holds no records: no file was written"
              "{kept}")
EMPTY_PACK_KEPT = ", and the file there is as it was"



class RecordError(ValueError):
    """A value the record builder or the data pack refused. `message` is the
    library's message, `field` the field number (None when the refusal
    names a parameter of a PLU rule setter or concerns the whole record),
    `parameter` the Python parameter of a rule setter at fault."""

    def __init__(self, message: str, field: Optional[int] = None,
                 parameter: Optional[str] = None, text: Optional[str] = None) -> None:
        if text is None:
            # The library's own message may name the field again ("...: field
            # 4, byte 0x09 (TAB)"): named once, in front.
            text = message if field is None else \
                f"field {field}: " + message.replace(f"field {field}, ", "")
        super().__init__(text)
        self.message = message
        self.field = field
        self.parameter = parameter


class FieldEncodeError(RecordError, UnicodeEncodeError):
    """A text with a character its encoding has no form for (GBK by
    default: the devices' table), naming the field or the parameter: a
    RecordError and a UnicodeEncodeError."""

    def __init__(self, failure: UnicodeEncodeError, field: Optional[int] = None,
                 parameter: Optional[str] = None) -> None:
        UnicodeEncodeError.__init__(self, failure.encoding, failure.object, failure.start,
                                    failure.end, failure.reason)
        # RecordError's attributes set here: its __init__ would reach
        # UnicodeEncodeError's, which takes the five values above.
        self.message = _text.no_form_text(failure)
        self.field = field
        self.parameter = parameter
        where = f"field {field}" if parameter is None else parameter
        self._text = f"{where}: {self.message}"

    def __str__(self) -> str:
        return self._text


def _field_value(value: FieldValue, encoding: Optional[str], field: Optional[int] = None,
                 parameter: Optional[str] = None) -> bytes:
    try:
        return _text.field_value(value, encoding, parameter or "value")
    except UnicodeEncodeError as failure:
        raise FieldEncodeError(failure, field, parameter) from None


# The library names the parameters of its two PLU rule setters by their C
# names, or by their place in the C parameter list (whose bounds come upper
# first): here each is named as the Python method names it.
_DISCOUNT_PARAMETERS = {"dwLowerBound": "lower_kind", "lpszLowerBound": "lower_bound",
                        "dwUpperBound": "upper_kind", "lpszUpperBound": "upper_bound"}
_ACTIVITY_PARAMETERS = {"1": "rule", "2": "condition", "3": "option", "4": "upper_bound",
                        "5": "lower_bound", "6": "value", "lpszLowerBound": "lower_bound",
                        "lpszUpperBound": "upper_bound"}
# What each parameter of the two setters takes, for their refusals.
_ALLOWED = {"lower_kind": "0 to 3", "upper_kind": "0 to 3", "rule": "1 to 6",
            "condition": "0, 1 or 2, which is a time period", "option": "0 to 127"}
_PARAMETER_NAMED = re.compile(r"\s*(?:Error source: parameter (\d+)\.?|"
                              r"Parameter: (\w+) setting value error)\s*$")


def _rule_error(message: str, names: Dict[str, str], values: Dict[str, Any]) -> RecordError:
    """The library's refusal of a rule setter, named by the Python parameter
    and without the library's line breaks."""
    found = _PARAMETER_NAMED.search(message)
    if found is None:
        return RecordError(message, text=" ".join(message.split()))
    name = names.get(found.group(1) or found.group(2), found.group(1) or found.group(2))
    detail = " ".join(message[:found.start()].split())
    if not detail:
        detail = VALUE_REFUSED.format(value=values.get(name))
        if name in _ALLOWED:
            detail += ALLOWED_VALUES.format(allowed=_ALLOWED[name])
    return RecordError(message, parameter=name,
                       text=PARAMETER_REFUSED.format(name=name, detail=detail))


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

    def __enter__(self: _Self) -> _Self:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


_Line = TypeVar("_Line", str, bytes)


class Record(_Handle, Generic[_Line]):
    """One record of one data category, validated field by field as it is set.

    `category` is a tag ("PLU") or any code of the category. Text values are
    bytes taken as they are or str encoded with `encoding` (None: bytes only,
    and `line` returns bytes: a Record[bytes]; else a Record[str]). Numbers
    are written as their decimal text.
    """

    @overload
    def __init__(self: "Record[str]", category: Category, encoding: str = ...) -> None: ...
    @overload
    def __init__(self: "Record[bytes]", category: Category, encoding: None) -> None: ...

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

    def reset(self, category: Category) -> "Record[_Line]":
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

    def set(self, field: int, value: FieldValue) -> "Record[_Line]":
        """Sets field `field` (2 and up; 1 is the tag). Raises RecordError
        with the library's message and the field number when refused."""
        _text.whole(field, "field")
        data = _field_value(value, self.encoding, field)
        lib = native()
        handle = self._live()
        if not lib.VAKData_SetItem(handle, field, data):
            message = _message(lib.VAKData_GetLastError(handle), self.encoding)
            if (isinstance(value, int) and not isinstance(value, bool)
                    and not _text.INT_MIN <= value <= _text.INT_MAX):
                # No field holds a number beyond 32 bits; the library reads
                # its digits as a format error.
                raise RecordError(message, field,
                                  text=OUT_OF_RANGE.format(value=value, field=field))
            raise RecordError(message, field)
        return self

    def _rule(self, ok: int, names: Dict[str, str], values: Dict[str, Any]) -> "Record[_Line]":
        if not ok:
            lib = native()
            message = _message(lib.VAKData_GetLastError(self._live()), self.encoding)
            raise _rule_error(message, names, values)
        return self

    def __repr__(self) -> str:
        if self._handle is None:
            return "<yotsync.Record closed>"
        return f"<yotsync.Record {self.category}>"

    def set_discount(self, lower_kind: int, lower_bound: FieldValue,
                     upper_kind: int, upper_bound: FieldValue) -> "Record[_Line]":
        """The discount of a PLU record: each bound's kind (0 to 3) and value
        (fields 34, 36, 35, 37). Fields stored before a refusal keep their
        new texts."""
        _text.whole(lower_kind, "lower_kind", 0, _text.UINT_MAX)
        _text.whole(upper_kind, "upper_kind", 0, _text.UINT_MAX)
        lower = _field_value(lower_bound, self.encoding, parameter="lower_bound")
        upper = _field_value(upper_bound, self.encoding, parameter="upper_bound")
        return self._rule(native().VAKData_SetDiscountToPLU(
            self._live(), lower_kind, lower, upper_kind, upper), _DISCOUNT_PARAMETERS,
            dict(lower_kind=lower_kind, lower_bound=lower_bound, upper_kind=upper_kind,
                 upper_bound=upper_bound))

    def set_activity_rule(self, rule: int, condition: int, option: int,
                          lower_bound: FieldValue, upper_bound: FieldValue,
                          value: FieldValue) -> "Record[_Line]":
        """Activity rule `rule` (1 to 6) of a PLU record: the condition type
        (2 for a time period, whose bounds are times of day such as "830"),
        the option, the two bounds and the rule's value. Fields stored before
        a refusal keep their new texts."""
        for number, name in ((rule, "rule"), (condition, "condition"), (option, "option")):
            _text.whole(number, name)
        lower = _field_value(lower_bound, self.encoding, parameter="lower_bound")
        upper = _field_value(upper_bound, self.encoding, parameter="upper_bound")
        rule_value = _field_value(value, self.encoding, parameter="value")
        # The library takes the upper bound before the lower one.
        return self._rule(native().VAKData_SetActivityRuleToPLU(
            self._live(), rule, condition, option, upper, lower, rule_value),
            _ACTIVITY_PARAMETERS, dict(rule=rule, condition=condition, option=option,
                                       lower_bound=lower_bound, upper_bound=upper_bound,
                                       value=value))

    @property
    def line(self) -> _Line:
        """The record line: every field's text and a TAB, then CR LF."""
        lib = native()
        handle = self._live()
        raw = lib.VAKData_Format(handle)
        if raw is None:
            raise RecordError(_message(lib.VAKData_GetLastError(handle), self.encoding))
        return cast(_Line, _text.decode(raw, self.encoding))


class DataPack(_Handle):
    """Copies of formatted records of one category, saved in key order as a
    download data file. `category` None leaves it to the first record."""

    def __init__(self, category: Optional[Category] = None) -> None:
        number = 0 if category is None else _text.category_number(category)
        lib = native()
        super().__init__(lib.Create_VAKDataPack(number), lib.Destroy_VAKDataPack)
        self._count = 0

    def __len__(self) -> int:
        self._live()
        return self._count

    def __repr__(self) -> str:
        if self._handle is None:
            return "<yotsync.DataPack closed>"
        return f"<yotsync.DataPack {self._count} record{'s' if self._count != 1 else ''}>"

    def push(self, record: "Record[Any]") -> "DataPack":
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
        """Writes the download data file, complete or not at all: into a
        temporary file beside `path` that replaces it once whole, so an
        existing file stays as it was on any failure. An empty pack writes
        no file. Raises OSError with the library's message and the
        system's reason (a full disk, say)."""
        data = _text.path_bytes(path)
        lib = native()
        handle = self._live()
        target = os.fsdecode(data)
        if not self._count:
            kept = EMPTY_PACK_KEPT if os.path.lexists(target) else ""
            raise OSError(f"{target}: {EMPTY_PACK.format(kept=kept)}")

        def fill(written: str) -> None:
            native_error.clear()
            if not lib.VAKDataPack_SaveFile(handle, _text.path_bytes(written)):
                message = _message(lib.VAKDataPack_GetLastError(handle), None)
                code, reason = native_error.last()
                failure = OSError(f"{target}: {message}: {reason}" if reason else
                                  f"{target}: {message}")
                failure.errno = code or None  # type: ignore[assignment]
                raise failure

        write_whole(target, fill)


_Field = TypeVar("_Field", str, bytes)


class ParsedRecord(Tuple[_Field, ...], Generic[_Field]):
    """One uploaded record: its field texts from field 1 (the tag) on,
    converted as the library converts them; for LAB, REP and ORP the group's
    companion lines as `sub_items`; `line` its first line's number and
    `raw` the bytes of each field as they stood on that line."""

    sub_items: Tuple[Tuple[_Field, ...], ...]
    line: int
    _raw: Union[bytes, Sequence[bytes]]  # the library's NUL-ended block, or the fields

    def __new__(cls, fields: Sequence[_Field], sub_items: Sequence[Sequence[_Field]] = (),
                line: int = 0, raw: Sequence[bytes] = ()) -> "ParsedRecord[_Field]":
        record = tuple.__new__(cls, fields)
        record.sub_items = tuple(tuple(sub) for sub in sub_items)
        record.line = line
        record._raw = tuple(raw)
        return record

    @property
    def raw(self) -> Tuple[bytes, ...]:
        """The bytes of each field as they stood on the record's line."""
        if isinstance(self._raw, bytes):
            self._raw = tuple(self._raw.split(b"\0")[:-1])
        return tuple(self._raw)

    def field(self, number: int) -> _Field:
        """Field `number`, counted from 1 as the record builder counts."""
        if number < 1:
            raise IndexError(number)
        return self[number - 1]

    def __repr__(self) -> str:
        return (f"ParsedRecord({tuple(self)!r}, sub_items={self.sub_items!r}, "
                f"line={self.line})")


class SkippedLine(NamedTuple):
    """A line of an uploaded file that did not become a record: its number
    (from 1), the reason (the library's table of line fates), the reason in
    words with its detail, and the line's bytes."""

    line: int
    reason: int
    text: str
    data: bytes

    def __str__(self) -> str:
        return f"line {self.line}: {self.text}"


class ParseError(ValueError):
    """parse(strict=True) met a line that did not become a record."""

    def __init__(self, path: str, skipped: SkippedLine) -> None:
        super().__init__(f"{path}: {skipped}")
        self.path = path
        self.skipped = skipped
        self.line = skipped.line
        self.reason = skipped.reason


class ParseWarning(UserWarning):
    """Lines of an uploaded file that did not become records."""


class FieldDecodeError(UnicodeDecodeError):
    """A field's bytes that do not decode in the chosen encoding, naming the
    line and the field."""

    def __init__(self, failure: UnicodeDecodeError, line: int, field: int) -> None:
        super().__init__(failure.encoding, failure.object, failure.start, failure.end,
                         failure.reason)
        self.line = line
        self.field = field

    def __str__(self) -> str:
        return f"line {self.line}, field {self.field}: {super().__str__()}"


_READ_NONE, _READ_RECORD, _READ_SKIPPED = status.READ_NONE, status.READ_RECORD, status.READ_SKIPPED
# The categories whose records are groups of lines.
_GROUP_TAGS = ("LAB", "REP", "ORP")
_CHUNK = 1 << 16
# The space for records taken many to a call: their texts, and how many.
_RUN_BYTES = 1 << 16
_RUN_RECORDS = 512


class Parsing(Iterator[ParsedRecord[_Field]], Generic[_Field]):
    """The records of an uploaded file as they are read, the file read a
    piece at a time through the library's upload reader (memory held: one
    piece and one group). Every line that did not become a record is in
    `skipped` once iteration has passed it; at the end one ParseWarning says
    how many there were. A context manager; close() lets the file go."""

    def __init__(self, path: PathLike, category: Category, encoding: Optional[str],
                 errors: Optional[str], strict: bool) -> None:
        _text.path_bytes(path)
        number = _text.category_number(category)
        if errors is not None and not isinstance(errors, str):
            raise TypeError(f"errors is a str, not {type(errors).__name__}")
        if encoding is not None:
            "".encode(encoding)  # an unknown encoding fails here, before the file is read
        self.path = os.fsdecode(os.fspath(path))
        self.encoding = encoding
        self.errors = errors
        # Without errors= a device's text decodes as the tool reads it: code
        # page 936, the euro sign at 0x80 included.
        self._errors = errors if errors is not None else (
            _text._errors(encoding) if encoding is not None else "strict")
        self.strict = strict
        self.skipped: List[SkippedLine] = []
        self._file: Optional[io.BufferedReader] = open(self.path, "rb")  # missing: OSError by name
        lib = native()
        self._lib = lib
        self._handle: Optional[int] = lib.Create_VAKReader(number)
        if not self._handle:
            self._file.close()
            raise MemoryError("the library could not create a reader")
        self._finalizer = weakref.finalize(self, _release_reader, self._handle, self._file)
        self._finished = False
        self._groups = _text.tag(number) in _GROUP_TAGS
        self._length = ctypes.c_int(0)
        self._length_out = ctypes.byref(self._length)
        # Records come many to a call (VAKReader_NextRecords) and wait in
        # `_pending`, last first; `_at_hand` is the reader's result that
        # did not fit them, handed out after them.
        self._pending: List[ParsedRecord[_Field]] = []
        # A record of a run whose field does not decode: its error, raised
        # in its place, and the run's records after it (last first), each
        # pair waiting last first.
        self._held: List[Tuple[UnicodeDecodeError, List[ParsedRecord[_Field]]]] = []
        self._at_hand = _READ_NONE
        self._text = ctypes.create_string_buffer(_RUN_BYTES)
        self._raw = ctypes.create_string_buffer(_RUN_BYTES)
        self._info = (ctypes.c_uint * (4 * _RUN_RECORDS))()
        self._copied = ctypes.c_int(0)
        self._copied_out = ctypes.byref(self._copied)

    def __iter__(self) -> "Parsing[_Field]":
        return self

    def __enter__(self) -> "Parsing[_Field]":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        self._finalizer()
        self._pending = []
        self._held = []
        self._handle = None
        self._file = None

    def __next__(self) -> ParsedRecord[_Field]:
        pending = self._pending
        if pending:
            return pending.pop()
        if self._held:
            failure, self._pending = self._held.pop()
            raise failure
        lib = self._lib
        handle = self._handle
        if handle is None:
            raise StopIteration
        while True:
            result = self._at_hand
            self._at_hand = _READ_NONE
            if result == _READ_RECORD:
                return self._record(handle)
            if result == _READ_SKIPPED:
                record = self._skipped(handle)
                if record is not None:
                    return record
            elif self._groups:
                self._at_hand = lib.VAKReader_Next(handle)
                if self._at_hand == _READ_NONE and not self._feed(handle):
                    raise StopIteration
            else:
                self._at_hand = lib.VAKReader_NextRecords(handle, self._text, _RUN_BYTES,
                                                          self._raw, _RUN_BYTES, self._info,
                                                          _RUN_RECORDS, self._copied_out)
                if self._copied.value:
                    self._take_run(self._copied.value)
                    return next(self)
                if self._at_hand == _READ_NONE and not self._feed(handle):
                    raise StopIteration

    def _feed(self, handle: int) -> bool:
        """Hands the reader the file's next piece; False at the end, once
        the reader has nothing more."""
        if self._finished:
            self._end()
            return False
        assert self._file is not None
        piece = self._file.read1(_CHUNK)  # what is there: a pipe's first bytes too
        if piece:
            if not self._lib.VAKReader_Feed(handle, piece, len(piece)):
                raise MemoryError("the library's reader could not take the file")
        else:
            self._lib.VAKReader_Finish(handle)
            self._finished = True
        return True

    def _take_run(self, count: int) -> None:
        """The `count` records VAKReader_NextRecords copied, made into
        ParsedRecords in `_pending` (last first): the texts of all of them
        decoded and split at once."""
        info = self._info[:4 * count]
        lines = info[0::4]
        counts = info[1::4]
        text_lengths = info[2::4]
        raw_lengths = info[3::4]
        block = ctypes.string_at(self._text, sum(text_lengths))
        raws = ctypes.string_at(self._raw, sum(raw_lengths))
        fields: Optional[List[Any]] = None
        if self.encoding is None:
            fields = block.split(b"\0")
        else:
            try:
                fields = block.decode(self.encoding, self._errors).split("\0")
            except UnicodeDecodeError:
                fields = None  # record by record below, to name the line and field
            if fields is not None and len(fields) != sum(counts) + 1:
                fields = None
        records: List[ParsedRecord[_Field]] = []
        record: ParsedRecord[_Field]
        new = tuple.__new__
        at = 0
        raw_at = 0
        if fields is not None and counts[0] and counts.count(counts[0]) == count:
            # Records of one length (a category's usual case): their fields
            # grouped into tuples without a Python step per record.
            del fields[-1]  # after the last NUL
            make = cast(Callable[[Tuple[Any, ...]], ParsedRecord[_Field]],
                        functools.partial(new, ParsedRecord))
            records = list(map(make, zip(*[iter(fields)] * counts[0])))
            for record, line, raw_length in zip(records, lines, raw_lengths):
                record.line = line
                record._raw = raws[raw_at:raw_at + raw_length]
                raw_at += raw_length
                record.sub_items = ()
        elif fields is not None:
            for line, fields_count, raw_length in zip(lines, counts, raw_lengths):
                record = new(ParsedRecord, fields[at:at + fields_count])
                at += fields_count
                record.line = line
                record._raw = raws[raw_at:raw_at + raw_length]
                raw_at += raw_length
                record.sub_items = ()
                records.append(record)
        else:
            # Record by record: one whose field does not decode becomes its
            # error, raised in its place, and every other record still comes.
            failures: List[UnicodeDecodeError] = []
            segments: List[List[ParsedRecord[_Field]]] = [records]
            for line, fields_count, text_length, raw_length in zip(lines, counts, text_lengths,
                                                                   raw_lengths):
                piece = block[at:at + text_length]
                at += text_length
                raw_piece = raws[raw_at:raw_at + raw_length]
                raw_at += raw_length
                try:
                    texts = self._decode_block(piece, fields_count, line)
                except UnicodeDecodeError as failure:
                    failures.append(failure)
                    segments.append([])
                    continue
                assert texts is not None  # the library copies no field with a NUL
                record = new(ParsedRecord, texts)
                record.line = line
                record._raw = raw_piece
                record.sub_items = ()
                segments[-1].append(record)
            for segment in segments:
                segment.reverse()
            self._held = list(zip(failures, segments[1:]))[::-1]
            records = segments[0]
            self._pending = records
            return
        records.reverse()
        self._pending = records

    def _end(self) -> None:
        self.close()
        if self.skipped:
            count = len(self.skipped)
            many = count != 1
            warnings.warn(f"{self.path}: {count} line{'s' if many else ''} did not become "
                          f"{'records' if many else 'a record'} (first: {self.skipped[0]})",
                          ParseWarning, stacklevel=_text.caller_stacklevel())

    def _skipped(self, handle: int) -> Optional[ParsedRecord[_Field]]:
        lib = self._lib
        length = ctypes.c_int(0)
        pointer = lib.VAKReader_GetLine(handle, ctypes.byref(length))
        line = pointer[:length.value] if pointer else b""
        skipped = SkippedLine(lib.VAKReader_GetLineNumber(handle),
                              status.as_enum(status.LineReason, lib.VAKReader_GetReason(handle)),
                              _text.quoted_text(lib.VAKReader_GetReasonText(handle) or b""),
                              line)
        self.skipped.append(skipped)
        if self.strict:
            self.close()
            raise ParseError(self.path, skipped)
        return None

    def _decode(self, data: bytes, line: int, field: int) -> _Field:
        if self.encoding is None:
            return data  # type: ignore[return-value]  # bytes: the overload without encoding
        try:
            return data.decode(self.encoding, self._errors)  # type: ignore[return-value]
        except UnicodeDecodeError as failure:
            if self.errors is not None:
                raise
            raise FieldDecodeError(failure, line, field) from None

    def _record(self, handle: int) -> ParsedRecord[_Field]:
        lib = self._lib
        length = self._length
        length_out = self._length_out
        line = lib.VAKReader_GetLineNumber(handle)
        count = lib.VAKReader_GetItemCount(handle)
        # Every field in one call, each followed by a NUL; a field with a
        # NUL of its own makes more pieces and is read field by field.
        block = lib.VAKReader_GetItemBlock(handle, 0, length_out)[:length.value]
        encoding = self.encoding
        fields: Optional[List[Any]] = None
        if encoding is not None and self.errors is None:
            try:
                fields = block.decode(encoding, self._errors).split("\0")
            except UnicodeDecodeError:
                fields = None
            if fields is not None and len(fields) == count + 1:
                del fields[-1]  # after the last NUL
            else:
                fields = None
        whole = fields is not None
        if fields is None:
            fields = self._decode_block(block, count, line)
            whole = fields is not None
        if fields is None:
            texts = [lib.VAKReader_GetItemText(handle, c) or b"" for c in range(1, count + 1)]
            fields = [self._decode(text, line, column) for column, text in enumerate(texts, 1)]
        raw: Union[bytes, List[bytes]] = \
            lib.VAKReader_GetItemBlock(handle, 1, length_out)[:length.value]
        # A NUL inside a field's bytes is inside its converted text too (a
        # field that converts holds digits only): the raw block then splits
        # into more pieces, and is read field by field.
        if not whole:
            raw = []
            for column in range(1, count + 1):
                pointer = lib.VAKReader_GetItemRaw(handle, column, length_out)
                raw.append(pointer[:length.value] if pointer else b"")
        record: ParsedRecord[_Field] = tuple.__new__(ParsedRecord, fields)
        record.line = line
        record._raw = raw
        record.sub_items = ()
        if self._groups:
            subs = []
            for sub in range(lib.VAKReader_GetSubItemCount(handle)):
                pieces = []
                column = 1
                while True:
                    text = lib.VAKReader_GetSubItemText(handle, sub, column)
                    if text is None:
                        break
                    pieces.append(self._decode(text, line + 1 + sub, column))
                    column += 1
                subs.append(tuple(pieces))
            record.sub_items = tuple(subs)
        return record

    def _decode_block(self, block: bytes, count: int, line: int) -> Optional[List[_Field]]:
        """The fields of a block of NUL-ended texts, decoded at once; None
        when a field holds a NUL of its own. A field that does not decode is
        named by decoding them one by one."""
        if self.encoding is None:
            pieces: List[Any] = block.split(b"\0")
        else:
            try:
                pieces = block.decode(self.encoding, self._errors).split("\0")
            except UnicodeDecodeError:
                if self.errors is not None:
                    raise
                pieces = [self._decode(text, line, column)
                          for column, text in enumerate(block.split(b"\0"), 1)]
        if len(pieces) != count + 1:
            return None
        del pieces[-1]  # after the last NUL
        return pieces


def _release_reader(handle: int, file: io.BufferedReader) -> None:
    native().Destroy_VAKReader(handle)
    file.close()


@overload
def parse(path: PathLike, category: Category, encoding: str = ..., *,
          errors: Optional[str] = ..., strict: bool = ...) -> Parsing[str]: ...
@overload
def parse(path: PathLike, category: Category, encoding: None, *,
          errors: Optional[str] = ..., strict: bool = ...) -> Parsing[bytes]: ...


def parse(path: PathLike, category: Category, encoding: Optional[str] = DEFAULT_ENCODING, *,
          errors: Optional[str] = None, strict: bool = False) -> Parsing[Any]:
    """The records of `category` in a file an upload wrote, as an iterator
    that reads the file as it goes: the first record comes before the file
    is read to its end. Whole numbers come back without leading zeros and
    scaled decimals as ordinary decimal text, each field's bytes as they
    stood in `raw`. A line that did not become a record is kept with its
    number and reason in the iterator's `skipped` (one ParseWarning with
    their count at the end); strict=True raises ParseError at the first.
    Texts are decoded with `encoding` (None: bytes) and `errors` as in
    bytes.decode; by default a field that does not decode raises
    FieldDecodeError (a UnicodeDecodeError) naming the line and the field,
    in that record's place: calling next() again goes on with the record
    after it, so that one bad field costs its own record only.
    Raises OSError at once when the file cannot be opened."""
    parsing: Parsing[Any] = Parsing(path, category, encoding, errors, strict)
    return parsing


def to_double(text: Text) -> float:
    """The value of scaled decimal text ("125,1" is 12.5). Raises ValueError
    when the text is not scaled decimal text."""
    if isinstance(text, str):
        data = text.encode("ascii", errors="replace")
    elif isinstance(text, (bytes, bytearray, memoryview)):
        data = bytes(text)
    else:
        raise TypeError(f"to_double takes scaled decimal text, not {type(text).__name__}")
    if len(data) > _text.INT_MAX:
        raise ValueError("not scaled decimal text: too long")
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


@overload
def constants(section: Optional[str] = ..., encoding: str = ...) -> str: ...
@overload
def constants(section: Optional[str], encoding: None) -> bytes: ...
@overload
def constants(section: Optional[str] = ..., *, encoding: None) -> bytes: ...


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
