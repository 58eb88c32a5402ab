"""The library's reading of data files as the package gives it: parse() on
the upload reader (lazy, every skipped line with its reason, strict, text
decoding errors naming line and field, the raw bytes of fields), and the
data file check that a download passes before any device is contacted."""

from __future__ import annotations

import os
import threading
import warnings
from pathlib import Path
from typing import List, Optional

import pytest
from conftest import WAIT_SECONDS
from test_agent import logged, plu_file  # noqa: F401

import yotsync
from yotsync import Agent, DataFileError, FileCheckWarning, LineReason, ParseError, ParseWarning


def plu_line(number: bytes, name: bytes = b"x", price: bytes = b"249,2") -> bytes:
    """A PLU record line as a device sends it (147 fields, each ended by
    TAB), with fields 2, 4 and 6 as given."""
    with yotsync.Record("PLU", encoding=None) as record:
        line = record.set(2, 1).line
    assert isinstance(line, bytes)
    fields = line[:-3].split(b"\t")
    fields[1], fields[3], fields[5] = number, name, price
    return b"\t".join(fields) + b"\t\r\n"


def test_parse_gives_records_and_every_skipped_line_with_its_reason(tmp_path: Path) -> None:
    lines = [plu_line(b"0001"), b"TMT\t1\tother\t\r\n", b"hello\r\n", plu_line(b"2", price=b"x"),
             plu_line(b"3")]
    path = tmp_path / "up.txt"
    path.write_bytes(b"".join(lines))
    with pytest.warns(ParseWarning, match="3 lines did not become records"):
        parsing = yotsync.parse(path, "PLU")
        records = list(parsing)
    assert [(r.line, r.field(2)) for r in records] == [(1, "1"), (5, "3")]
    assert records[0].raw[:2] == (b"PLU", b"0001")  # the bytes as they stood
    assert records[0].field(6) == "2.49"
    assert [(s.line, s.reason) for s in parsing.skipped] == \
        [(2, LineReason.OTHER_CATEGORY), (3, LineReason.NO_CATEGORY),
         (4, LineReason.NUMBER_FIELD)]
    assert parsing.skipped[0].data == b"TMT\t1\tother\t\r"
    assert "field 6" in parsing.skipped[2].text

    with pytest.raises(ParseError) as raised:
        list(yotsync.parse(path, "PLU", strict=True))
    assert (raised.value.line, raised.value.reason) == (2, LineReason.OTHER_CATEGORY)
    assert str(raised.value).startswith(f"{path}: line 2: ")


def test_a_field_that_does_not_decode_names_its_line_and_field(tmp_path: Path) -> None:
    path = tmp_path / "up.txt"
    path.write_bytes(plu_line(b"1", "苹果".encode("gbk")) + plu_line(b"2", b"bad\xff") +
                     plu_line(b"3"))
    with pytest.raises(UnicodeDecodeError) as raised:
        list(yotsync.parse(path, "PLU"))
    assert str(raised.value).startswith("line 2, field 4: 'gbk' codec can't decode")
    replaced = [r.field(4) for r in yotsync.parse(path, "PLU", errors="replace")]
    assert replaced == ["苹果", "bad\ufffd", "x"]
    raw = [r.field(4) for r in yotsync.parse(path, "PLU", encoding=None)]
    assert raw == ["苹果".encode("gbk"), b"bad\xff", b"x"]
    with pytest.raises(LookupError):
        yotsync.parse(path, "PLU", encoding="no-such-codec")


def read_on(parsing: "yotsync.records.Parsing[str]") -> tuple:
    """Every record and every decoding error of a parse, going on after each
    error as a caller that logs it and reads on does."""
    records, failures = [], []
    while True:
        try:
            records.append(next(parsing))
        except StopIteration:
            return records, failures
        except yotsync.FieldDecodeError as failure:
            failures.append(failure)


@pytest.mark.parametrize("bad", [
    [500],            # one bad field inside a run of records read many at a time
    [1, 2, 1000],     # at the first records, two in a row, at the last
    [7, 519, 520],    # in two runs
])
def test_a_field_that_does_not_decode_costs_only_its_own_record(
        tmp_path: Path, bad: List[int]) -> None:
    path = tmp_path / "up.txt"
    path.write_bytes(b"".join(plu_line(str(n).encode(), b"bad\xff" if n in bad else b"ok")
                              for n in range(1, 1001)))
    with yotsync.parse(path, "PLU") as parsing:
        records, failures = read_on(parsing)
    assert [r.line for r in records] == [n for n in range(1, 1001) if n not in bad]
    assert all(r.field(2) == str(r.line) and r.field(4) == "ok" for r in records)
    assert [(f.line, f.field) for f in failures] == [(n, 4) for n in bad]
    assert str(failures[0]).startswith(f"line {bad[0]}, field 4: 'gbk' codec can't decode")


def test_the_euro_sign_of_code_page_936_reads_back_as_the_tool_reads_it(tmp_path: Path) -> None:
    # 0x80 is the euro sign in the devices' table, which Python's gbk lacks;
    # the records read in a run and the one read alone (a NUL in a field)
    # decode it alike.
    euro = b"\x80" + "苹果".encode("gbk")
    path = tmp_path / "up.txt"
    path.write_bytes(plu_line(b"1", euro) + plu_line(b"2", b"a\0b") + plu_line(b"3", euro))
    assert [r.field(4) for r in yotsync.parse(path, "PLU")] == ["€苹果", "a",
                                                               "€苹果"]


def test_the_first_record_comes_before_the_file_is_read_to_its_end(tmp_path: Path) -> None:
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    first_read = threading.Event()
    rest_written = threading.Event()

    def write() -> None:
        with open(fifo, "wb") as pipe:
            pipe.write(plu_line(b"1") + plu_line(b"2"))
            pipe.flush()
            first_read.wait(WAIT_SECONDS)
            pipe.write(plu_line(b"3"))
            rest_written.set()

    writer = threading.Thread(target=write)
    writer.start()
    try:
        parsing = yotsync.parse(fifo, "PLU")
        assert next(parsing).field(2) == "1"
        # The writer still waits: the record came from the first bytes alone.
        assert not rest_written.is_set()
        first_read.set()
        assert [r.field(2) for r in parsing] == ["2", "3"]
    finally:
        first_read.set()
        writer.join(WAIT_SECONDS)


def test_a_group_keeps_its_companion_lines(tmp_path: Path) -> None:
    path = tmp_path / "lab.txt"
    path.write_bytes(b"LAB\t1\tone\t\r\nLAS\t1\tx\t\r\nLAE\t\r\nLAB\t2\topen\t\r\n")
    with pytest.warns(ParseWarning, match="1 line"):
        parsing = yotsync.parse(path, "LAB")
        records = list(parsing)
    assert records == [("LAB", "1", "one")] and records[0].sub_items == (("LAS", "1", "x"),)
    assert [(s.line, s.reason) for s in parsing.skipped] == [(4, LineReason.OPEN_GROUP)]


# The data file check before a download ------------------------------------

@pytest.mark.parametrize("content, line, reason", [
    (b"\xef\xbb\xbf" + plu_line(b"1") + plu_line(b"2"), 1, LineReason.BYTE_ORDER_MARK),
    (plu_line(b"1") + plu_line(b"2")[:-2], 2, LineReason.CUT_SHORT),
    (plu_line(b"1") + b"PLU\t2\tshort\t\r\n", 2, LineReason.FIELD_COUNT),
    (b"TMT\t1\tother\t\r\n", 0, LineReason.NO_RECORD),
    (plu_line(b"1", b"x" * 5000), 1, LineReason.TOO_LONG),
], ids=["byte-order mark", "cut short", "field count", "no record", "too long"])
def test_a_download_file_that_cannot_arrive_whole_is_refused_before_contact(
        device, tmp_path: Path, content: bytes, line: int, reason: int) -> None:
    path = tmp_path / "plu.txt"
    path.write_bytes(content)
    with Agent() as agent:
        with pytest.raises(DataFileError) as raised:
            agent.download("127.0.0.1", path, "PLU", port=device.port)
        assert isinstance(raised.value, ValueError)
        assert (raised.value.line, raised.value.reason) == (line, reason)
        assert str(raised.value).startswith(f"{path}: ")
        with pytest.raises(DataFileError):
            agent.download_many([("127.0.0.1", device.port)], path, "PLU")
        plu_file(tmp_path / "good.txt", 1)
        assert agent.download("127.0.0.1", tmp_path / "good.txt", "PLU", port=device.port).ok
    # The device's first exchange is the good file's.
    assert "1 record received" in logged(device, 1)


def test_skipped_lines_warn_and_strict_refuses_them(device, tmp_path: Path) -> None:
    path = tmp_path / "plu.txt"
    path.write_bytes(plu_line(b"1") + b"TMT\t1\tother\t\r\n" + plu_line(b"2"))
    with Agent() as agent:
        with pytest.raises(DataFileError) as raised:
            agent.download("127.0.0.1", path, "PLU", port=device.port, strict=True)
        assert (raised.value.line, raised.value.reason) == (2, LineReason.OTHER_CATEGORY)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            result = agent.download("127.0.0.1", path, "PLU", port=device.port)
        assert result.ok and result.count == 2
        # The check's own warnings (the collector may add others of earlier
        # tests' garbage).
        assert [str(w.message) for w in caught if issubclass(w.category, FileCheckWarning)] == \
            [f"{path}: 1 line will be skipped (first: line 2: {raised.value.text})"]
    assert yotsync.check_download(path, "PLU") == 2


def test_a_quoted_line_reads_in_the_shops_script(tmp_path: Path) -> None:
    """The library's messages quote a line's GBK bytes: the package shows
    them as text (bytes that are no GBK escaped), as the tool does; a file
    that does not open says why in the system's words."""
    path = tmp_path / "plu.txt"
    record = plu_file(path, 1)[0]
    path.write_bytes(record + b"\xc6\xbb\xb9\xfb\xff note\r\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert yotsync.check_download(path, "PLU") == 1
    assert [str(w.message) for w in caught] == [
        f"{path}: 1 line will be skipped "
        "(first: line 2: line not sent: no record line: '\u82f9\u679c\\xff note')"]
    upload = tmp_path / "up.txt"
    upload.write_bytes(b"\r\nUPL\tPLU\t\r\n\xc6\xbb\xb9\xfb note\r\n" + record +
                       b"END\tPLU\t\r\n")
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        with yotsync.parse(upload, "PLU") as records:
            list(records)
            assert [s.text for s in records.skipped] == \
                ["line skipped: no record line: '\u82f9\u679c note'"]
    with pytest.raises(DataFileError) as missing:
        yotsync.check_download(tmp_path / "none.txt", "PLU")
    assert missing.value.text == "the file could not be read: " + os.strerror(2)


def test_a_byte_order_mark_is_named_and_warnings_point_at_the_callers_line(
        tmp_path: Path) -> None:
    upload = tmp_path / "up.txt"
    upload.write_bytes(b"\xef\xbb\xbfPLU\t1\t0\tone\t\r\n" + plu_line(b"2"))
    download = tmp_path / "plu.txt"
    download.write_bytes(plu_line(b"1") + b"TMT\t1\tother\t\r\n")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        parsing = yotsync.parse(upload, "PLU")
        for _ in parsing:  # the warning comes from inside next(), on this line
            pass
        records = list(yotsync.parse(upload, "PLU"))
        assert yotsync.check_download(download, "PLU") == 1
    assert [r.line for r in records] == [2]
    assert parsing.skipped[0].text.startswith(
        "line skipped: no record line: '[byte-order mark]PLU\\x091")
    # (a collection may raise other warnings anywhere, such as the
    # ResourceWarning of an earlier test's device pipe)
    ours = [w for w in caught if issubclass(w.category, (ParseWarning, yotsync.FileCheckWarning))]
    assert [w.filename for w in ours] == [__file__] * 3, \
        [(w.filename, w.lineno, w.category, str(w.message)) for w in caught]
    assert {w.category for w in ours} == {ParseWarning, yotsync.FileCheckWarning}


def test_a_tab_cr_or_lf_in_a_text_is_refused_with_its_field() -> None:
    with yotsync.Record("PLU") as record:
        for text in ("a\tb", "a\rb", "a\nb"):
            with pytest.raises(yotsync.RecordError) as raised:
                record.set(4, text)
            assert raised.value.field == 4
            assert "\r" not in str(raised.value)


def test_a_nul_byte_inside_a_field_keeps_the_record_whole(tmp_path: Path) -> None:
    # The fields come from the library in one block, split at the NUL that
    # ends each; a NUL of a field's own must not shift the fields after it.
    path = tmp_path / "up.txt"
    path.write_bytes(plu_line(b"1") + plu_line(b"2", b"a\x00b", b"125,1") + plu_line(b"3"))
    records = list(yotsync.parse(path, "PLU"))
    assert [len(r) for r in records] == [147, 147, 147]
    assert [r.field(2) for r in records] == ["1", "2", "3"]
    assert records[1].raw[3] == b"a\x00b" and records[1].field(6) == "12.5"
    assert records[1].raw[5] == b"125,1" and len(records[1].raw) == 147


@pytest.mark.parametrize("encoding, errors", [("gbk", None), ("gbk", "replace"), (None, None)])
def test_records_read_many_at_a_time_keep_their_order_lines_and_fates(
        tmp_path: Path, encoding: Optional[str], errors: Optional[str]) -> None:
    # Records come from the library many to a call: runs end at a skipped
    # line, at a field holding a NUL, at a field that does not decode and
    # when their room is full, and each must keep its place, line and raw
    # bytes, with the skipped lines known as iteration reaches them.
    lines: List[bytes] = []
    for number in range(1, 3001):
        name = "苹果".encode("gbk") * (number % 40)
        if number % 700 == 0:
            name = b"a\x00b"
        if number % 900 == 0 and errors is not None:
            name = b"bad\xff"
        lines.append(plu_line(str(number).encode(), name))
        if number % 250 == 0:
            lines.append(b"hello\r\n")
    path = tmp_path / "up.txt"
    path.write_bytes(b"".join(lines))
    expected_lines = [i + 1 for i, line in enumerate(lines) if line != b"hello\r\n"]
    with pytest.warns(ParseWarning, match="12 lines did not become records"):
        parsing = yotsync.parse(path, "PLU", encoding, errors=errors)
        seen = []
        for record in parsing:
            seen.append(record)
            # a skipped line is known once iteration has passed it, not before
            assert len(parsing.skipped) == (record.line - 1) // 251
    assert [r.line for r in seen] == expected_lines
    for number, record in enumerate(seen, 1):
        raw = lines[record.line - 1][:-3].split(b"\t")
        assert record.raw == tuple(raw) and len(record) == 147
        name = raw[3].split(b"\0")[0]  # a field's text ends at a NUL of its own
        text = name.decode("gbk", errors or "strict") if encoding else name
        assert (record.field(2), record.field(4)) == \
            ((str(number), text) if encoding else (str(number).encode(), text))
    assert [s.line for s in parsing.skipped] == [251 * k for k in range(1, 13)]


# The library's table of file cases, through the package ---------------------

def test_parse_gives_the_tables_records_and_skipped_lines(tmp_path: Path) -> None:
    from test_file_cases import cases
    uploads = [c for c in cases() if c["kind"] == "reader"]
    assert uploads
    for case in uploads:
        path = tmp_path / "up.txt"
        path.write_bytes(case["bytes"])
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            parsing = yotsync.parse(path, case["code"], encoding=None)
            records = [(r.line, list(r), [list(s) for s in r.sub_items]) for r in parsing]
        # Whole records only: one cut short of its line end stays a skipped line.
        assert records == [(r["line"], r["fields"], r["subs"]) for r in case["results"]
                           if r["kind"] == "record"], case["name"]
        skipped = [(r["line"], r["reason"]) for r in case["results"] if r["kind"] == "skipped"]
        assert [(s.line, s.reason) for s in parsing.skipped] == skipped, case["name"]
        assert len(caught) == (1 if skipped else 0), case["name"]
        if skipped:
            with pytest.raises(ParseError) as raised:
                list(yotsync.parse(path, case["code"], encoding=None, strict=True))
            assert (raised.value.line, raised.value.reason) == skipped[0], case["name"]


def test_check_download_follows_the_tables_checks(tmp_path: Path) -> None:
    from test_file_cases import cases
    files = [c for c in cases() if c["kind"] == "check"]
    assert files
    for case in files:
        path = tmp_path / "data.txt"
        path.write_bytes(case["bytes"])
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                sends = yotsync.check_download(path, case["code"])
                refused = None
            except DataFileError as error:
                refused = error
        if case["refuses"]:
            assert refused is not None, case["name"]
            assert [(i.line, i.reason) for i in refused.issues] == case["issues"], case["name"]
            assert (refused.line, refused.reason) in case["issues"], case["name"]
        else:
            assert refused is None and sends == case["sends"], case["name"]
            assert len(caught) == (1 if case["issues"] else 0), case["name"]
            if case["issues"]:
                with pytest.raises(DataFileError) as strict:
                    yotsync.check_download(path, case["code"], strict=True)
                assert (strict.value.line, strict.value.reason) == case["issues"][0]


def test_an_upload_record_cut_short_of_its_fields_is_a_skipped_line(tmp_path: Path) -> None:
    """A PLU line cut to 72 of its 147 fields is no record: a skipped line
    with the field-count reason, refused with strict=True."""
    with yotsync.Record("PLU") as record:
        whole = record.reset("PLU").set(2, 5).set(4, "cut").line
    cut = "\t".join(whole.split("\t")[:72]) + "\t\r\n"
    path = tmp_path / "up.txt"
    path.write_bytes(b"UPL\tPLU\t\r\n" + whole.encode("gbk") + cut.encode("gbk") +
                     b"END\tPLU\t\r\n")
    with pytest.warns(ParseWarning, match="1 line did not become a record"):
        parsing = yotsync.parse(path, "PLU")
        assert [r.field(4) for r in parsing] == ["cut"]
    [skipped] = parsing.skipped
    assert (skipped.line, skipped.reason) == (3, LineReason.FIELD_COUNT)
    assert skipped.text == "PLU record skipped: another number of fields (72 fields, PLU has 147)"
    with pytest.raises(ParseError) as raised:
        list(yotsync.parse(path, "PLU", strict=True))
    assert raised.value.line == 3


def test_the_skipped_lines_kept_are_the_first_and_every_one_is_counted(tmp_path: Path) -> None:
    """A file of many lines of another category: the first ISSUE_LIMIT are
    kept, every one counted, whatever the file's size."""
    count = 3 * yotsync.ISSUE_LIMIT
    path = tmp_path / "up.txt"
    path.write_bytes(b"TMT\t1\tA\t\r\n" * count)
    with pytest.warns(ParseWarning, match=f"{count} lines did not become records"):
        parsing = yotsync.parse(path, "PLU")
        assert list(parsing) == []
    assert len(parsing.skipped) == yotsync.ISSUE_LIMIT
    assert parsing.skipped[-1].line == yotsync.ISSUE_LIMIT
    assert parsing.skipped_count == count
    assert parsing.reason_counts == {LineReason.OTHER_CATEGORY: count}
    # The check of a download file: counted whole in its warning, and a
    # refusal's issues are the first ISSUE_LIMIT with every reason counted.
    with yotsync.Record("PLU") as record:
        line = record.reset("PLU").set(2, 1).line.encode("gbk")
    data = tmp_path / "data.txt"
    data.write_bytes(line + path.read_bytes())
    with pytest.warns(yotsync.FileCheckWarning, match=f"{count} lines will be skipped"):
        assert yotsync.check_download(data, "PLU") == 1
    data.write_bytes(path.read_bytes())
    with pytest.raises(DataFileError) as refused:
        yotsync.check_download(data, "PLU")
    # The file's own issue, which says why, is kept after the lines' first.
    assert len(refused.value.issues) == yotsync.ISSUE_LIMIT + 1
    assert refused.value.issues[-1].reason == LineReason.NO_RECORD
    assert refused.value.counts == {LineReason.OTHER_CATEGORY: count,
                                    LineReason.NO_RECORD: 1}
    assert refused.value.reason == LineReason.NO_RECORD
