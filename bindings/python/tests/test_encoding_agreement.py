"""The package and the yotsync tool agree on text: a str that the package
refuses is refused by the tool, and one CSV gives one data file through
both, character by character over the whole Basic Multilingual Plane."""

from __future__ import annotations

import csv
import re
import subprocess
from pathlib import Path
from typing import List, Tuple

from conftest import TOOL

from yotsync import DataPack, Record, _text


def characters() -> List[str]:
    """Every BMP character a CSV cell can hold: no surrogates, no control
    characters (the tool refuses TAB, CR, LF and NUL bytes of its own)."""
    return [chr(c) for c in range(0x20, 0x10000)
            if c != 0x7F and not 0xD800 <= c < 0xE000]


def split(texts: List[str]) -> Tuple[List[str], List[str]]:
    accepted, refused = [], []
    for text in texts:
        try:
            _text.encode(text, _text.DEFAULT_ENCODING)
            accepted.append(text)
        except UnicodeEncodeError:
            refused.append(text)
    return accepted, refused


def write_csv(path: Path, names: List[str]) -> None:
    with open(path, "w", encoding="utf-8", newline="") as out:
        writer = csv.writer(out, lineterminator="\r\n")
        writer.writerow(["2", "4"])
        writer.writerows([str(key), name] for key, name in enumerate(names, start=1))


def tool_build(csv_path: Path, out: Path) -> subprocess.CompletedProcess:
    return subprocess.run([str(TOOL), "build", "--category", "PLU", "--csv", str(csv_path),
                           "-o", str(out)], capture_output=True, text=True, encoding="utf-8")


def test_a_str_the_package_refuses_the_tool_refuses(tmp_path: Path) -> None:
    accepted, refused = split(characters())
    # The figures of code page 936 outside its user-defined areas, the euro
    # sign included, less ASCII's 33 control characters.
    assert len(accepted) == 21920 - 33
    assert "\u20ac" in accepted and "\ue000" in refused and "\U0001f600" not in accepted
    # One row per refused character, each with a neighbour the device holds.
    write_csv(tmp_path / "refused.csv", [f"a{c}" for c in refused])
    run = tool_build(tmp_path / "refused.csv", tmp_path / "refused.txt")
    assert run.returncode == 1, run.stderr
    assert f"{len(refused)} of {len(refused)} rows refused" in run.stderr
    # A character with no visible form (U+0080, a C1 control) is shown as its
    # escape.
    first = re.search(r"refused\.csv:2: field 4: \"(\\u[0-9A-F]{4}|.)\" has no GBK form",
                      run.stderr)
    assert first and first.group(1) in (refused[0], "\\u%04X" % ord(refused[0]))
    assert not (tmp_path / "refused.txt").exists()
    # The supplementary planes: nothing beyond U+FFFF, in either.
    write_csv(tmp_path / "emoji.csv", ["\U0001f600", "\U00020000"])
    run = tool_build(tmp_path / "emoji.csv", tmp_path / "emoji.txt")
    assert run.returncode == 1 and "2 of 2 rows refused" in run.stderr, run.stderr
    assert split(["\U0001f600", "\U00020000"]) == ([], ["\U0001f600", "\U00020000"])


def test_one_csv_gives_one_data_file_through_both(tmp_path: Path) -> None:
    accepted, _ = split(characters())
    # The accepted characters, ten to a name (20 bytes of field 4's 21 for
    # the hanzi), so that every one of them is in the file.
    names = ["".join(accepted[i:i + 10]) for i in range(0, len(accepted), 10)]
    names = [name for name in names if len(_text.encode(name, "gbk")) <= 21]
    names += [c for c in accepted if all(c not in name for name in names)]
    write_csv(tmp_path / "items.csv", names)
    run = tool_build(tmp_path / "items.csv", tmp_path / "tool.txt")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    with open(tmp_path / "items.csv", encoding="utf-8", newline="") as source:
        rows = list(csv.reader(source))
    with DataPack("PLU") as pack, Record("PLU") as item:
        for row in rows[1:]:
            item.reset("PLU")
            for field, value in zip(rows[0], row):
                item.set(int(field), value)
            pack.push(item)
        pack.save(tmp_path / "python.txt")
    assert (tmp_path / "python.txt").read_bytes() == (tmp_path / "tool.txt").read_bytes()
    assert "\u20ac".encode("utf-8") not in (tmp_path / "tool.txt").read_bytes()
    assert b"\x80" in (tmp_path / "tool.txt").read_bytes()
