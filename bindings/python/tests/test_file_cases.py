"""The shared table of file cases (tests/cases/file_cases.txt, its format
said at its top) through the ctypes declarations of the data file check and
the upload reader: every upload fed whole and byte by byte gives the table's
results, every data file the check's count, issues and refusal, and every
data pack the check's issues over its records; then the package's own
DataPack.check() and save() on the table's packs."""

from __future__ import annotations

import ctypes
import warnings
from pathlib import Path
from typing import Dict, List, Tuple

from conftest import REPO

import yotsync
from yotsync import _native, status

CASES = REPO / "tests/cases/file_cases.txt"


def unescape(text: str) -> bytes:
    out = bytearray()
    i = 0
    raw = text.encode("latin-1")
    while i < len(raw):
        c = raw[i:i + 1]
        if c == b"\\" and i + 1 < len(raw):
            e = raw[i + 1:i + 2]
            if e == b"x":
                out += bytes([int(raw[i + 2:i + 4], 16)])
                i += 4
                continue
            out += {b"t": b"\t", b"r": b"\r", b"n": b"\n"}.get(e, e)
            i += 2
            continue
        out += c
        i += 1
    return bytes(out)


def fields(joined: str) -> List[bytes]:
    return [unescape(f) for f in joined.split("|")]


def cases() -> List[Dict]:
    found: List[Dict] = []
    for line in CASES.read_text(encoding="latin-1").splitlines():
        if not line or line.startswith("#"):
            continue
        word, _, rest = line.partition(" ")
        if word == "case":
            found.append({"name": rest, "bytes": b"", "results": [], "issues": [], "details": {},
                          "counts": {}, "items": []})
            continue
        case = found[-1]
        if word in ("reader", "check", "pack"):
            case["kind"], case["code"] = word, yotsync.TAGS.index(rest) + 1
        elif word == "item":
            case["items"].append([(int(field), unescape(value)) for field, value in
                                  (setting.split("=", 1) for setting in rest.split(" "))])
        elif word == "bytes":
            case["bytes"] += unescape(rest)
        elif word == "repeat":
            count, text = rest.split(" ", 1)
            case["bytes"] += unescape(text) * int(count)
        elif word in ("record", "skipped"):
            number, lines, last = rest.split(" ", 2)
            result = {"kind": word, "line": int(number), "lines": int(lines), "fields": [],
                      "subs": [], "reason": 0}
            if word == "record":
                result["fields"] = fields(last)
            else:
                result["reason"] = getattr(status, "LINE_" + last)
            case["results"].append(result)
        elif word == "kept":
            case["results"][-1]["fields"] = fields(rest)
        elif word == "sub":
            case["results"][-1]["subs"].append(fields(rest))
        elif word == "sends":
            case["sends"] = int(rest)
        elif word == "issue":
            number, reason = rest.split(" ")
            case["issues"].append((int(number), getattr(status, "LINE_" + reason)))
        elif word == "detail":
            field, earlier, value, read_back = rest.split(" ")
            case["details"][len(case["issues"]) - 1] = (
                int(field), int(earlier), None if value == "-" else value,
                None if read_back == "-" else read_back)
        elif word == "count":
            reason, count = rest.split(" ")
            case["counts"][0 if reason == "ALL" else getattr(status, "LINE_" + reason)] = \
                int(count)
        elif word == "refuses":
            case["refuses"] = int(rest)
        else:
            raise AssertionError(f"unknown directive: {line}")
    return found


def read(lib, code: int, data: bytes, piece: int) -> List[Dict]:
    reader = lib.Create_VAKReader(code)
    results: List[Dict] = []

    def drain() -> None:
        while True:
            kind = lib.VAKReader_Next(reader)
            if kind == status.READ_NONE:
                return
            count = lib.VAKReader_GetItemCount(reader)
            length = ctypes.c_int(0)
            line = lib.VAKReader_GetLine(reader, ctypes.byref(length))
            assert line  # the line's bytes, NULs and all
            ctypes.string_at(line, length.value)
            results.append({
                "kind": "record" if kind == status.READ_RECORD else "skipped",
                "line": lib.VAKReader_GetLineNumber(reader),
                "lines": lib.VAKReader_GetLineCount(reader),
                "reason": lib.VAKReader_GetReason(reader),
                "fields": [lib.VAKReader_GetItemText(reader, c) for c in range(1, count + 1)],
                "subs": [[text for text in iter_sub(lib, reader, s)]
                         for s in range(lib.VAKReader_GetSubItemCount(reader))],
            })

    step = piece or max(len(data), 1)
    for at in range(0, len(data), step):
        chunk = data[at:at + step]
        assert lib.VAKReader_Feed(reader, chunk, len(chunk)) == 1
        drain()
    assert lib.VAKReader_Finish(reader) == 1
    drain()
    lib.Destroy_VAKReader(reader)
    return results


def iter_sub(lib, reader, sub: int):
    column = 1
    while True:
        text = lib.VAKReader_GetSubItemText(reader, sub, column)
        if text is None:
            return
        yield text
        column += 1


def test_the_reader_gives_the_tables_results_in_any_pieces() -> None:
    lib = _native.native()
    uploads = [c for c in cases() if c["kind"] == "reader"]
    assert uploads
    for case in uploads:
        for piece in (0, 1):
            assert read(lib, case["code"], case["bytes"], piece) == case["results"], case["name"]


def check_issues(lib, check, case) -> None:
    """The check's issues, details and counts as the case writes them."""
    issues: List[Tuple[int, int]] = []
    for index in range(lib.VAKFileCheck_GetIssueCount(check)):
        line, reason = ctypes.c_uint(0), ctypes.c_int(0)
        assert lib.VAKFileCheck_GetIssue(check, index, ctypes.byref(line),
                                         ctypes.byref(reason)) == 1
        assert lib.VAKFileCheck_GetIssueText(check, index)
        issues.append((line.value, reason.value))
        if index in case["details"]:
            field, earlier = ctypes.c_int(0), ctypes.c_uint(0)
            assert lib.VAKFileCheck_GetIssueDetail(check, index, ctypes.byref(field),
                                                   ctypes.byref(earlier)) == 1
            values = [lib.VAKFileCheck_GetIssueValue(check, index, which) for which in (0, 1)]
            assert (field.value, earlier.value, *[None if v is None else v.decode()
                                                  for v in values]) == \
                case["details"][index], case["name"]
    assert issues == case["issues"], case["name"]
    for reason, count in case["counts"].items():
        assert lib.VAKFileCheck_GetReasonCount(check, reason) == count, (case["name"], reason)
    assert lib.VAKFileCheck_Refuses(check) == case["refuses"], case["name"]


def test_the_check_counts_what_is_sent_and_tells_every_issue(tmp_path: Path) -> None:
    lib = _native.native()
    files = [c for c in cases() if c["kind"] == "check"]
    assert files
    for case in files:
        path = tmp_path / "data.txt"
        path.write_bytes(case["bytes"])
        check = lib.Create_VAKFileCheck(case["code"])
        assert lib.VAKFileCheck_Run(check, str(path).encode()) == case["sends"], case["name"]
        check_issues(lib, check, case)
        lib.Destroy_VAKFileCheck(check)


def packed(case) -> yotsync.DataPack:
    pack = yotsync.DataPack(case["code"])
    for item in case["items"]:
        record = yotsync.Record(case["code"], encoding=None)
        for field, value in item:
            record.set(field, value)
        pack.push(record)
        record.close()
    return pack


def test_the_check_over_a_pack_tells_every_records_issues() -> None:
    lib = _native.native()
    packs = [c for c in cases() if c["kind"] == "pack"]
    assert packs
    for case in packs:
        with packed(case) as pack:
            check = lib.Create_VAKFileCheck(case["code"])
            assert lib.VAKFileCheck_RunPack(check, pack._live(), 0) == case["sends"]
            check_issues(lib, check, case)
            lib.Destroy_VAKFileCheck(check)
            # The package's own view of the same issues.
            assert [(i.line, i.reason) for i in pack.check()] == case["issues"], case["name"]


def test_save_refuses_what_the_table_refuses_and_warns_of_decimals(tmp_path: Path) -> None:
    for case in (c for c in cases() if c["kind"] == "pack"):
        path = tmp_path / "pack.txt"
        path.write_bytes(b"old")
        reasons = {reason for _, reason in case["issues"]}
        refused = bool(reasons - {status.LINE_READS_BACK_OTHERWISE})
        with packed(case) as pack, warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            try:
                pack.save(path)
            except yotsync.PackError as error:
                assert refused, case["name"]
                assert path.read_bytes() == b"old", "nothing written"
                assert (error.record, error.reason) in case["issues"]
            else:
                assert not refused, case["name"]
                assert path.read_bytes() != b"old"
        assert any(issubclass(w.category, yotsync.ReadBackWarning) for w in caught) == \
            (status.LINE_READS_BACK_OTHERWISE in reasons and not refused), case["name"]
