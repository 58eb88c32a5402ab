"""The record builder, the data pack, the parser, the conversions and the
declaration text through the package, against the library of build/linux
and, for files, against what the C interface and the yotsync tool write."""

from __future__ import annotations

import decimal
import errno
import os
import subprocess
from pathlib import Path
from typing import Any, Callable

import pytest
from conftest import HEADER, LIBRARY, TOOL

import yotsync
from yotsync import DataPack, Record, RecordError

FORMAT_INTEGER = 'Data format error, format specification: "0" or "-0"'
FORMAT_DECIMAL = 'Data format error, format specification: "0.0" or "-0.0"'


@pytest.mark.parametrize("field, value, message", [
    (1, "PLU", "The index number with operation less than 2 is not supported. The index "
               "number 1 data is defined in the relevant interface of resetting data type"),
    (148, "1", "The index number exceeds the maximum number of current data members"),
    (2, "12a", FORMAT_INTEGER),
    (2, "4294967296", FORMAT_INTEGER),  # beyond 32 bits
    (6, "2,49", FORMAT_DECIMAL),
    (4, "苹" * 11, "The length of the parameter transfer data is too long. The maximum length "
                   "supported by the current field:21"),  # 22 GBK bytes, not 11 characters
    (17, b"x" * 800, "The length of the passed in string is too long. Exceeded the total "
                     "length of text messages 1 to 7 by 94 bytes."),
])
def test_a_refused_value_raises_the_librarys_message_and_field(field, value, message) -> None:
    with Record("PLU") as record:
        before = record.line
        with pytest.raises(RecordError) as refused:
            record.set(field, value)
        assert isinstance(refused.value, ValueError)
        assert (refused.value.message, refused.value.field) == (message, field)
        assert str(refused.value) == f"field {field}: {message}"
        if field != 17:  # a refused text message empties its field, nothing else changes
            assert record.line == before


@pytest.mark.parametrize("call, message", [
    (lambda r: r.set_discount(4, "1", 0, "1"), "Parameter: dwLowerBound setting value error"),
    (lambda r: r.set_discount(0, "1", 4, "1"), "Parameter: dwUpperBound setting value error"),
    (lambda r: r.set_activity_rule(1, 2, 0, "0800", "2400", "1"),
     'The parameter text format is incorrect. Preferential conditions:time period; Text '
     'format requirements: "HHMM.0" (0.0~2359.0 or 0~2359).\r\nError source: parameter 4'),
    (lambda r: r.set_activity_rule(1, 3, 0, "1", "2", "1"), "Error source: parameter 2."),
])
def test_a_refused_plu_rule_names_its_parameter(call, message) -> None:
    with Record("PLU") as record, pytest.raises(RecordError) as refused:
        call(record)
    assert (refused.value.message, refused.value.field) == (message, None)


def test_arguments_that_would_be_cut_or_wrapped_on_the_way_are_refused() -> None:
    with Record("PLU") as record:
        before = record.line
        cases = [
            (lambda: record.set(2**32 + 2, "1"), ValueError),   # ctypes would pass field 2
            (lambda: record.set(4, "Ap\0ples"), ValueError),    # C would see "Ap"
            (lambda: record.set(4, "한글"), UnicodeEncodeError),  # not in GBK
            (lambda: record.set(2, True), TypeError),
            (lambda: record.set(2, None), TypeError),
            (lambda: record.set(6, float("nan")), ValueError),
            (lambda: record.set_discount(-1, "1", 0, "1"), ValueError),
            (lambda: Record("PLU", encoding=None).set(4, "text"), TypeError),
        ]
        for call, error in cases:
            with pytest.raises(error):
                call()
        assert record.line == before
    for category, error in [("XYZ", ValueError), (0, ValueError), (30, ValueError),
                            (-2, ValueError), (2.0, TypeError)]:
        with pytest.raises(error):
            Record(category)


def test_categories_without_a_layout_and_closed_objects_are_refused() -> None:
    with pytest.raises(RecordError) as refused:
        Record("INF")
    assert refused.value.message == \
        "This version library does not support processing this data category"
    record = Record(152)  # eDAT_PLU: any code of the category
    assert record.category == "PLU"
    with pytest.raises(RecordError):
        record.reset("LAB")
    assert record.category is None
    assert record.line == "\r\n"  # an unsupported builder formats as CR LF alone
    record.reset("TMT")
    assert record.line.startswith("TMT\t")
    record.close()
    record.close()  # released once; a second close does nothing
    with pytest.raises(ValueError, match="closed"):
        record.set(2, "1")


def test_the_pack_saves_the_same_bytes_as_the_c_interface(tmp_path: Path) -> None:
    program = tmp_path / "pack_reference"
    subprocess.run(["cc", "-std=c99", "-Wall", "-Werror", f"-I{HEADER.parent}",
                    str(Path(__file__).with_name("pack_reference.c")), str(LIBRARY),
                    f"-Wl,-rpath,{LIBRARY.parent}", "-o", str(program)], check=True)
    subprocess.run([str(program), str(tmp_path / "c.txt")], check=True)

    with DataPack("PLU") as pack, Record("PLU") as item:
        pack.push(item.set(2, 1002).set(4, "苹果").set(6, 2.49)
                  .set_discount(1, decimal.Decimal("0.50"), 2, "1.00"))
        item.reset("PLU").set(2, "1001").set(4, b"Pears")
        item.set_activity_rule(1, 1, 5, lower_bound="1", upper_bound="10", value=0.5)
        item.set_activity_rule(6, 2, 3, lower_bound="0830", upper_bound=1730, value="0.8")
        pack.push(item)
        pack.push(item.reset("PLU").set(2, 7).set(6, 1e-05))
        item.set(2, 8)  # after the push: the pack holds its own copy
        assert len(pack) == 3
        pack.save(tmp_path / "python.txt")
    saved = (tmp_path / "python.txt").read_bytes()
    assert saved == (tmp_path / "c.txt").read_bytes()
    lines = saved.split(b"\r\n")
    assert [line.split(b"\t")[1] for line in lines[:3]] == [b"7", b"1001", b"1002"]
    assert b"\t\xc6\xbb\xb9\xfb\t" in lines[2]


def test_the_pack_refuses_mixed_categories_and_reports_file_failures(tmp_path: Path) -> None:
    with DataPack() as pack:
        with pytest.raises(OSError, match="the pack holds no records: no file was written$"):
            pack.save(tmp_path / "empty.txt")
        # Refused whole: no file, and no temporary file left beside it.
        assert list(tmp_path.iterdir()) == []
        pack.push(Record("TMT").set(2, 1))
        with pytest.raises(RecordError) as refused:
            pack.push(Record("PLU"))
        assert refused.value.message == \
            "Different data types!It is not allowed to gather together!"
        with pytest.raises(FileNotFoundError) as missing:
            pack.save(tmp_path / "no folder" / "tmt.txt")
        # The user's file, not the temporary one beside it.
        assert missing.value.filename == str(tmp_path / "no folder" / "tmt.txt")
        assert str(missing.value).endswith("No such file or directory: "
                                           f"'{tmp_path / 'no folder' / 'tmt.txt'}'")
        pack.clear()
        pack.push(Record("PLU").set(2, 5))  # the next record sets the category again
        pack.save(tmp_path / "plu.txt")
    assert (tmp_path / "plu.txt").read_bytes().startswith(b"PLU\t5\t")


def _plu(call: Callable[[Record], Any]) -> Callable[[], Any]:
    return lambda: call(Record("PLU"))


@pytest.mark.parametrize("call, kind, words", [
    # a character without a GBK form, named with its field as the tool names it
    (_plu(lambda r: r.set(4, "a\U0001f600")), yotsync.FieldEncodeError,
     'field 4: "\U0001f600" has no GBK form'),
    (_plu(lambda r: r.set_discount(1, "\U0001f600", 1, "2")), yotsync.FieldEncodeError,
     'lower_bound: "\U0001f600" has no GBK form'),
    # the field named once
    (_plu(lambda r: r.set(4, "a\tb")), RecordError,
     "field 4: The parameter transfer data holds a byte that would break the record line: "
     "byte 0x09 (TAB)"),
    # a refused number with what the parameter takes
    (_plu(lambda r: r.set_discount(5, "1", 1, "2")), RecordError,
     "lower_kind: the value 5 is refused (it takes 0 to 3)"),
    (_plu(lambda r: r.set_discount(0, "1", 4, "2")), RecordError,
     "upper_kind: the value 4 is refused (it takes 0 to 3)"),
    (_plu(lambda r: r.set_activity_rule(7, 2, 0, "830", "1700", "1")), RecordError,
     "rule: the value 7 is refused (it takes 1 to 6)"),
    (_plu(lambda r: r.set_activity_rule(1, 9, 0, "830", "1700", "1")), RecordError,
     "condition: the value 9 is refused (it takes 0, 1 or 2, which is a time period)"),
])
def test_a_refusal_says_what_is_wrong_once_and_what_would_do(call, kind, words) -> None:
    with pytest.raises(kind) as raised:
        call()
    assert str(raised.value) == words
    if kind is yotsync.FieldEncodeError:
        # still what code that catches the codec's error expects, and a RecordError
        assert isinstance(raised.value, UnicodeEncodeError)
        assert isinstance(raised.value, RecordError)


@pytest.mark.skipif(not os.path.exists("/dev/full"), reason="needs /dev/full")
def test_a_save_onto_a_full_disk_gives_the_systems_reason() -> None:
    with DataPack("PLU") as pack:
        pack.push(Record("PLU").set(2, 1))
        with pytest.raises(OSError) as raised:
            pack.save("/dev/full")
    assert str(raised.value) == ("/dev/full: File cannot be written completely: "
                                 + os.strerror(errno.ENOSPC))
    assert raised.value.errno == errno.ENOSPC


@pytest.mark.parametrize("member, shown", [
    (yotsync.TaskState.CLOSED, "TaskState.CLOSED"),
    (yotsync.TaskError.UPLOAD_WRITE, "TaskError.UPLOAD_WRITE"),
    (yotsync.LineReason.BYTE_ORDER_MARK, "LineReason.BYTE_ORDER_MARK"),
    (yotsync.AgentError.CONNECT_SERVER, "AgentError.CONNECT_SERVER"),
])
def test_the_tables_members_print_by_name_and_equal_their_numbers(member, shown) -> None:
    assert str(member) == f"{member}" == shown
    assert f"{member:d}" == str(int(member)) and member == int(member)


def test_the_tool_and_the_package_build_the_same_file_from_one_table(tmp_path: Path) -> None:
    rows = [["2", "4", "6", "34", "36", "35", "37"],
            ["3", "Melon", "12.5", "1", "0.50", "2", "1.00"],
            ["1", "Plum", "0.3", "0", "0", "0", "0"]]
    (tmp_path / "items.csv").write_text("\n".join(",".join(r) for r in rows) + "\n")
    subprocess.run([str(TOOL), "build", "--category", "PLU", "--csv", str(tmp_path / "items.csv"),
                    "-o", str(tmp_path / "tool.txt")], check=True, capture_output=True)
    with DataPack("PLU") as pack, Record("PLU") as item:
        for row in rows[1:]:
            item.reset("PLU")
            for field, value in zip(rows[0], row):
                item.set(int(field), value)
            pack.push(item)
        pack.save(tmp_path / "python.txt")
    assert (tmp_path / "python.txt").read_bytes() == (tmp_path / "tool.txt").read_bytes()


def test_parse_copies_records_and_groups_out_of_the_parser(tmp_path: Path) -> None:
    plu = Record("PLU", encoding=None).set(2, 12).set(4, "苹果".encode("gbk")).set(6, b"2.49").line
    upload = tmp_path / "upload.txt"
    upload.write_bytes(b"UPL\tLAB\t\r\n"
                       b"LAB\t1\t\xb1\xea\xc7\xa9\t\r\nLAS\ta\t125,1\t\r\nLAS\tb\t\r\nLAE\t\r\n"
                       + plu.replace(b"PLU\t12\t", b"PLU\t0012\t") +
                       b"LAB\t3\tplain\t\r\nLAS\tc\t\r\nLAE\t\r\n"
                       b"END\tLAB\t\r\n")
    records = list(yotsync.parse(upload, "LAB"))
    assert records == [("LAB", "1", "标签"), ("LAB", "3", "plain")]
    assert records[0].sub_items == (("LAS", "a", "125,1"), ("LAS", "b"))
    assert records[1].sub_items == (("LAS", "c"),)
    assert records[0].field(3) == "标签"
    raw = next(yotsync.parse(str(upload), 19, encoding=None))
    assert raw == (b"LAB", b"1", b"\xb1\xea\xc7\xa9")
    (item,) = yotsync.parse(upload, "PLU")
    assert len(item) == 147 and item.sub_items == ()
    # Whole numbers without leading zeros, scaled decimals as decimal text.
    assert (item.field(2), item.field(4), item.field(6)) == ("12", "苹果", "2.49")
    assert list(yotsync.parse(upload, "TMT")) == []
    with pytest.raises(FileNotFoundError):
        yotsync.parse(tmp_path / "missing.txt", "PLU")


@pytest.mark.parametrize("text, value", [
    ("125,1", 12.5), (b"-5,2", -0.05), (" 7 , 0 ", 7.0), ("0,0", 0.0),
    ("16777217,0", 16777216.0),  # the mantissa is rounded to single precision first
])
def test_to_double_reads_scaled_decimal_text(text, value) -> None:
    assert yotsync.to_double(text) == value


@pytest.mark.parametrize("text", ["12.5", "125,", "125,12", "", "1\x002,1", "1e40,0", "１,0"])
def test_to_double_refuses_other_text(text) -> None:
    with pytest.raises(ValueError):
        yotsync.to_double(text)


@pytest.mark.parametrize("value, decimals, text", [
    (12.5, 3, "125,1"), (100.0, 3, "100,0"), (0.0004, 3, "0,0"), (-0.0001, 3, "-0,0"),
    (2.4999, 3, "25,1"), (2.4999, 2, "25,1"), (2.4949, 2, "249,2"), (0.125, 2, "12,2"),
    (0.375, 2, "38,2"), (7.5, 0, "8,0"), (6.5, 0, "6,0"), (-1.25, 1, "-12,1"),
])
def test_from_double_writes_scaled_decimal_text(value, decimals, text) -> None:
    assert yotsync.from_double(value, decimals) == text


@pytest.mark.parametrize("value, decimals, error", [
    (float("inf"), 3, ValueError), (float("nan"), 3, ValueError), (1e130, 3, ValueError),
    (1.0, 4, ValueError), (1.0, -1, ValueError), (1.0, 1.5, TypeError), ("1.5", 3, TypeError),
])
def test_from_double_refuses(value, decimals, error) -> None:
    with pytest.raises(error):
        yotsync.from_double(value, decimals)


def test_the_constant_text_is_the_tools_byte_for_byte() -> None:
    def tool(*options: str) -> bytes:
        return subprocess.run([str(TOOL), "constants", *options], check=True,
                              capture_output=True).stdout

    whole = yotsync.constants(encoding=None)
    assert len(whole) == 8066 and whole == tool()
    assert yotsync.constants("e", encoding=None) == tool("--e")
    assert yotsync.constants("c", encoding=None) == tool("--c")
    assert yotsync.constants("e") + yotsync.constants("c") == whole.decode("gbk")
    with pytest.raises(ValueError):
        yotsync.constants("x")
