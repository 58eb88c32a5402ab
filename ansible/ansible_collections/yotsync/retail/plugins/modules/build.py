#!/usr/bin/python
# -*- coding: utf-8 -*-
# yotsync.retail.build: a CSV into a download data file by the yotsync tool's
# own build, written only when its bytes change.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: build
short_description: Build a download data file from a CSV with the yotsync tool
version_added: "0.1.0"
description:
  - Builds a download data file of one category from a CSV whose header row holds field numbers, by running
    C(yotsync build) on the target host, so that the rows, encodings and messages are the tool's own.
  - A refused row fails the task with each row's message, and the data file is left as it was.
  - The data file is replaced only when its bytes change (temporary file beside it, then a rename); a second run
    with the same CSV reports C(changed=false).
  - In check mode the file is built into a temporary folder and compared; the task says whether it would change
    and writes nothing.
options:
  category:
    description:
      - The category tag, such as C(PLU) or C(TMT) (C(yotsync categories) lists them).
    type: str
    required: true
  csv:
    description:
      - The CSV file on the target host.
      - Exactly one of I(csv) and I(content) is given.
    type: path
  content:
    description:
      - The CSV itself, as text (written to a temporary file for the tool).
      - Exactly one of I(csv) and I(content) is given.
    type: str
  dest:
    description:
      - The download data file to write on the target host.
    type: path
    required: true
  encoding:
    description:
      - The CSV's text, as C(yotsync build --encoding) reads it; C(auto) takes a byte-order mark, else UTF-8 when
        the whole file is UTF-8, else GBK.
    type: str
    choices: [auto, utf-8, gbk]
    default: auto
  delimiter:
    description:
      - The byte between fields (C(,), C(;), C(tab) or another); the tool's default when not given.
    type: str
  strict:
    description:
      - Refuse a value that reads back different from the record (C(--strict)).
    type: bool
    default: false
  allow_duplicate_keys:
    description:
      - Keep rows of one sort key; the device keeps the last (C(--allow-duplicate-keys)).
    type: bool
    default: false
  tool:
    description:
      - The yotsync tool to run. The role M(yotsync.retail.install) sets the fact C(yotsync_tool) to the one it
        installed. When neither I(tool) nor I(version) is given, C(yotsync) on C(PATH) runs, whatever its version.
      - Given together with I(version).
    type: path
  version:
    description:
      - The version head office runs (the role sets the fact C(yotsync_version)). The task fails, naming both
        versions, when the tool reports another.
      - Given together with I(tool).
    type: str
author:
  - YOTSYNC developers
notes:
  - Runs C(yotsync build); the tool must be installed on the target host (M(yotsync.retail.install)).
seealso:
  - module: yotsync.retail.exchange
"""

EXAMPLES = r"""
- name: Build today's prices at head office
  yotsync.retail.build:
    category: PLU
    csv: /srv/prices/today.csv
    dest: /srv/prices/PLU.txt
  delegate_to: localhost
  run_once: true

- name: Build two items given inline, with the tool the install role put on the store
  yotsync.retail.build:
    category: PLU
    content: |
      2,4,6
      1001,Apples,2.49
      1002,Pears,1.10
    dest: /var/lib/yotsync/PLU.txt
    tool: "{{ yotsync_tool }}"
    version: "{{ yotsync_version }}"
"""

RETURN = r"""
dest:
  description: The data file.
  returned: always
  type: str
  sample: /srv/prices/PLU.txt
records:
  description: How many records the data file holds, as the tool counted them.
  returned: success
  type: int
  sample: 1200
checksum:
  description: SHA-1 of the data file built (in check mode, of the file that would be written).
  returned: success
  type: str
  sample: 3b8a3a6f1e2c9b0b1f0a4c1c7f2d8e9a0b1c2d3e
refused:
  description: "Each refused row's message, as the tool gives it (C(FILE:ROW: field N: reason)); FILE is
    C(content) for I(content)."
  returned: failure
  type: list
  elements: str
  sample: ['today.csv:2: field 6: Data format error, format specification: "0.0" or "-0.0"']
version:
  description: The version of the yotsync tool that built the file.
  returned: success
  type: str
  sample: 0.1.0
"""

import os
import re
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.yotsync.retail.plugins.module_utils.yotsync_tool import find_tool, run_tool

ARGUMENT_SPEC = dict(
    category=dict(type="str", required=True),
    csv=dict(type="path"),
    content=dict(type="str"),
    dest=dict(type="path", required=True),
    encoding=dict(type="str", choices=["auto", "utf-8", "gbk"], default="auto"),
    delimiter=dict(type="str"),
    strict=dict(type="bool", default=False),
    allow_duplicate_keys=dict(type="bool", default=False),
    tool=dict(type="path"),
    version=dict(type="str"),
)
MODULE_RULES = dict(
    mutually_exclusive=[("csv", "content")],
    required_one_of=[("csv", "content")],
    required_together=[("tool", "version")],
    supports_check_mode=True,
)
# The tool's count line, "FILE: N CATEGORY records".
RECORDS_LINE = re.compile(r": (\d+) \S+ records?$", re.M)


def build_arguments(params, csv, output):
    args = ["build", "--category", params["category"], "--csv", csv, "-o", output,
            "--encoding", params["encoding"]]
    if params["delimiter"] is not None:
        args += ["--delimiter", params["delimiter"]]
    if params["strict"]:
        args.append("--strict")
    if params["allow_duplicate_keys"]:
        args.append("--allow-duplicate-keys")
    return args


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, **MODULE_RULES)
    params = module.params
    dest = params["dest"]
    tool, version = find_tool(module)
    result = dict(changed=False, dest=dest, version=version)

    folder = os.path.dirname(os.path.abspath(dest))
    if not os.path.isdir(folder):
        module.fail_json(msg="the folder of %s does not exist" % dest, **result)
    # Built in a private folder first: a refused CSV leaves dest untouched, and
    # an unchanged file is never rewritten.
    work = tempfile.mkdtemp(prefix=".yotsync-build-", dir=module.tmpdir)
    try:
        csv = params["csv"]
        if params["content"] is not None:
            csv = os.path.join(work, "input.csv")
            with open(csv, "wb") as handle:
                handle.write(params["content"].encode("utf-8"))
        built = os.path.join(work, "built.txt")
        rc, out, err = run_tool(module, tool, build_arguments(params, csv, built))
        if rc != 0:
            lines = [line for line in err.splitlines() if line.strip()]
            if params["content"] is not None:
                # The rows of content are named as content's, not the scratch file's.
                lines = [line.replace(csv, "content") for line in lines]
            refused = [line for line in lines if re.match(r".*:\d+: ", line)]
            module.fail_json(msg="; ".join(lines) or "yotsync build ended with status %d" % rc,
                             refused=refused, rc=rc, **result)
        counted = RECORDS_LINE.search(out + err)
        result["records"] = int(counted.group(1)) if counted else None
        result["checksum"] = module.sha1(built)
        if os.path.exists(dest) and module.sha1(dest) == result["checksum"]:
            module.exit_json(**result)
        result["changed"] = True
        if not module.check_mode:
            # atomic_move renames within dest's folder (complete or absent).
            staged = tempfile.mkstemp(prefix=".%s." % os.path.basename(dest), suffix=".tmp", dir=folder)
            os.close(staged[0])
            shutil.copyfile(built, staged[1])
            module.atomic_move(staged[1], dest)
        module.exit_json(**result)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
