#!/usr/bin/python
# -*- coding: utf-8 -*-
# yotsync.retail.exchange: one store's devices run by the yotsync tool on the
# store host, its result document returned as the task's result.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: exchange
short_description: Download, upload or clear one category on a store's devices
version_added: "0.1.0"
description:
  - Runs C(yotsync download), C(upload) or C(clear) on the store host over the store's devices, so that the
    scheduling, retries, time-outs, complete-or-absent files and the reasons in words are the tool's own.
  - Returns every device's entry of the tool's result document (C(--json)) and the counts.
  - Fails when more devices failed than I(allow_failed), with a message naming each failed device and its reason.
  - In check mode runs the tool's connect check (C(--check)) - the inputs are checked and each device is reached,
    no command is sent and nothing is written - and reports C(changed=false).
options:
  command:
    description:
      - What to do on every device.
    type: str
    required: true
    choices: [download, upload, clear]
  category:
    description:
      - The category tag, such as C(PLU).
    type: str
    required: true
  file:
    description:
      - The download data file on the store host. Required for C(download).
    type: path
  dest:
    description:
      - The upload target on the store host. Required for C(upload).
      - One device named in I(devices) writes I(dest) itself; several devices, or any I(hosts_file), write
        C(STEM.NAME.EXT) beside it, NAME the device's name (or C(HOST_PORT)).
      - Each file is complete or absent; a device that did not finish leaves its previous file as it was.
    type: path
  devices:
    description:
      - The store's devices. Exactly one of I(devices) and I(hosts_file) is given.
    type: list
    elements: dict
    suboptions:
      name:
        description:
          - The device's name, as reports and upload files show it. No spaces, no C(#).
        type: str
      address:
        description:
          - The device's address on the store's network (an IPv4 or IPv6 address or a host name).
        type: str
        required: true
      port:
        description:
          - The device's port.
        type: int
        default: 4001
  hosts_file:
    description:
      - A hosts file on the store host, one device a line (C(ADDRESS[:PORT] NAME), C(#) comments), as
        C(yotsync --hosts) reads it.
    type: path
  parallel:
    description:
      - At most this many exchanges at once (C(--parallel)); 0 runs all at once.
    type: int
  retries:
    description:
      - Tries a device again up to this many times after a failure a new attempt can mend (C(--retries)).
    type: int
  retry_delay:
    description:
      - Seconds before the first retry, doubled for each next (C(--retry-delay)). Needs I(retries).
    type: float
  timeout:
    description:
      - Cuts a device's connection after this many seconds in which no line moved (C(--timeout)).
    type: int
  allow_failed:
    description:
      - How many of the store's devices may fail with the task still passing, as a count (C(2)) or a percentage
        of the store's devices (C(10%), rounded down). The result names the failed devices either way.
    type: str
    default: "0"
  strict:
    description:
      - C(download) only, refuse a file with lines of another category or unrecognised lines (C(--strict)).
    type: bool
    default: false
  tool:
    description:
      - The yotsync tool on the store host. The role M(yotsync.retail.install) sets the fact C(yotsync_tool).
        When neither I(tool) nor I(version) is given, C(yotsync) on C(PATH) runs, whatever its version.
      - Given together with I(version).
    type: path
  version:
    description:
      - The version head office runs. The task fails, naming both versions, when the store's tool is another.
      - Given together with I(tool).
    type: str
author:
  - YOTSYNC developers
notes:
  - The tool's result document is the one home of every device's result; the module adds only the verdict
    against I(allow_failed) and C(changed).
  - C(changed) is true for a download when any device received data lines, for a clear when any device was
    cleared, for an upload when any upload file's bytes changed.
seealso:
  - module: yotsync.retail.build
"""

EXAMPLES = r"""
- name: Send today's prices to the store's scales, four at a time, each retried twice
  yotsync.retail.exchange:
    command: download
    category: PLU
    file: /var/lib/yotsync/PLU.txt
    devices:
      - {name: scale-1, address: 10.1.2.3}
      - {name: scale-2, address: 10.1.2.4, port: 4001}
    parallel: 4
    retries: 2
    retry_delay: 5
    tool: "{{ yotsync_tool }}"
    version: "{{ yotsync_version }}"

- name: Bring back the sales from the devices of the store's hosts file; one may be off
  yotsync.retail.exchange:
    command: upload
    category: PLU
    hosts_file: /etc/yotsync/devices.txt
    dest: /var/lib/yotsync/sales/PLU.txt
    allow_failed: 1
  register: sales

- name: Clear the store's PLU items, or in check mode only reach each device
  yotsync.retail.exchange:
    command: clear
    category: PLU
    hosts_file: /etc/yotsync/devices.txt
"""

RETURN = r"""
devices:
  description: Every device's entry of the tool's result document, in the order the devices were named.
  returned: when the tool ran
  type: list
  elements: dict
  contains:
    name:
      description: The device's name, or null.
      type: str
    address:
      description: HOST:PORT.
      type: str
    result:
      description: C(ok) or C(failed).
      type: str
    reason:
      description: Why the exchange did not finish, in words; null when it finished.
      type: str
    count:
      description: Lines sent (download) or records received (upload).
      type: int
    total:
      description: The total of lines or records.
      type: int
    attempts:
      description: How many attempts were made.
      type: int
    seconds:
      description: From the device's first attempt to its last close.
      type: float
    file:
      description: The device's upload file (null for download and clear).
      type: str
  sample:
    - {name: scale-1, address: "10.1.2.3:4001", result: ok, reason: null, count: 1200, total: 1200, attempts: 1,
       seconds: 0.8, file: null}
counts:
  description: How many devices finished, failed, and were allowed to fail.
  returned: when the tool ran
  type: dict
  sample: {devices: 20, ok: 19, failed: 1, allowed: 1}
failed_devices:
  description: The names (or addresses) of the devices that did not finish.
  returned: when the tool ran
  type: list
  elements: str
  sample: [scale-7]
run:
  description: The rest of the tool's result document (command, category, file, started, ended, seconds, check,
    interrupted, exitCode, version).
  returned: when the tool ran
  type: dict
"""

import hashlib
import json
import os
import re
import shutil
import tempfile

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.yotsync.retail.plugins.module_utils.yotsync_tool import find_tool, run_tool

DEVICE_SPEC = dict(
    name=dict(type="str"),
    address=dict(type="str", required=True),
    port=dict(type="int", default=4001),
)
ARGUMENT_SPEC = dict(
    command=dict(type="str", required=True, choices=["download", "upload", "clear"]),
    category=dict(type="str", required=True),
    file=dict(type="path"),
    dest=dict(type="path"),
    devices=dict(type="list", elements="dict", options=DEVICE_SPEC),
    hosts_file=dict(type="path"),
    parallel=dict(type="int"),
    retries=dict(type="int"),
    retry_delay=dict(type="float"),
    timeout=dict(type="int"),
    allow_failed=dict(type="str", default="0"),
    strict=dict(type="bool", default=False),
    tool=dict(type="path"),
    version=dict(type="str"),
)
MODULE_RULES = dict(
    mutually_exclusive=[("devices", "hosts_file")],
    required_one_of=[("devices", "hosts_file")],
    required_if=[("command", "download", ("file",)), ("command", "upload", ("dest",))],
    required_together=[("tool", "version")],
    required_by={"retry_delay": ("retries",)},
    supports_check_mode=True,
)
# A hosts-file name is one word: the file's own syntax splits at blanks and #.
NAME_REFUSED = re.compile(r"[\s#]")
ALLOWED = re.compile(r"^\s*(\d+)\s*(%?)\s*$")


def allowed_failures(text, devices):
    """allow_failed as a count of devices: N, or N% of DEVICES rounded down."""
    match = ALLOWED.match(text)
    if not match:
        return None
    number = int(match.group(1))
    if match.group(2):
        return None if number > 100 else number * devices // 100
    return number


def device_target(device):
    address = device["address"]
    if ":" in address and not address.startswith("["):
        address = "[%s]" % address
    return "%s:%d" % (address, device["port"])


def device_label(entry):
    return entry.get("name") or entry.get("address") or "?"


def digest(path):
    try:
        with open(path, "rb") as handle:
            return hashlib.sha1(handle.read()).hexdigest()
    except (IOError, OSError):
        return None


def upload_candidates(dest):
    """The files an upload to DEST may replace (DEST and every STEM.*.EXT beside
    it) with their digests, to tell afterwards whether one changed."""
    folder = os.path.dirname(os.path.abspath(dest))
    stem, ext = os.path.splitext(os.path.basename(dest))
    seen = {}
    if os.path.isdir(folder):
        for entry in os.listdir(folder):
            if entry == stem + ext or (entry.startswith(stem + ".") and entry.endswith(ext)):
                path = os.path.join(folder, entry)
                seen[path] = digest(path)
    return seen


def tool_arguments(params, hosts, document, check):
    args = [params["command"], "--category", params["category"], "--json", document, "--quiet"]
    args += hosts
    for option, flag in (("parallel", "--parallel"), ("retries", "--retries"),
                         ("retry_delay", "--retry-delay"), ("timeout", "--timeout")):
        if params[option] is not None:
            args += [flag, str(params[option])]
    if check:
        args.append("--check")
    if params["strict"] and params["command"] == "download":
        args.append("--strict")
    if params["command"] == "download":
        args.append(params["file"])
    elif params["command"] == "upload":
        args.append(params["dest"])
    return args


def device_hosts(module, work):
    """The tool's device options: --host for one device of the list (which then
    writes dest itself), else a hosts file written from the list."""
    params = module.params
    if params["hosts_file"] is not None:
        return ["--hosts", params["hosts_file"]], None
    devices = params["devices"]
    if not devices:
        module.fail_json(msg="devices is empty: name at least one device")
    names = {}
    for device in devices:
        if not device["address"] or NAME_REFUSED.search(device["address"]):
            module.fail_json(msg="device address %r: an address is one word, without spaces or #" % device["address"])
        if not 0 < device["port"] < 65536:
            module.fail_json(msg="device %s: port %d is not between 1 and 65535" % (device["address"], device["port"]))
        name = device.get("name")
        if name is not None and (not name or NAME_REFUSED.search(name)):
            module.fail_json(msg="device name %r: a name is one word, without spaces or #" % name)
        if name in names:
            module.fail_json(msg="device name %s is given twice" % name)
        if name is not None:
            names[name] = True
    if len(devices) == 1:
        return ["--host", device_target(devices[0])], devices[0].get("name")
    path = os.path.join(work, "devices.txt")
    with open(path, "w") as handle:
        for device in devices:
            handle.write("%s %s\n" % (device_target(device), device.get("name") or ""))
    return ["--hosts", path], None


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, **MODULE_RULES)
    params = module.params
    for option in ("parallel", "retries", "timeout"):
        if params[option] is not None and params[option] < 0:
            module.fail_json(msg="%s is a count: %d is below 0" % (option, params[option]))
    if params["command"] != "download" and params["file"] is not None:
        module.fail_json(msg="file is the download data file: %s does not read one" % params["command"])
    if params["command"] != "upload" and params["dest"] is not None:
        module.fail_json(msg="dest is the upload target: %s writes none" % params["command"])

    tool, version = find_tool(module)
    work = tempfile.mkdtemp(prefix=".yotsync-exchange-", dir=module.tmpdir)
    try:
        hosts, single_name = device_hosts(module, work)
        before = upload_candidates(params["dest"]) if params["command"] == "upload" else {}
        document_path = os.path.join(work, "result.json")
        rc, out, err = run_tool(module, tool, tool_arguments(params, hosts, document_path, module.check_mode))
        try:
            with open(document_path) as handle:
                document = json.load(handle)
        except (IOError, OSError, ValueError):
            # No result document: the tool refused its inputs before any device.
            text = "; ".join(line for line in (err or out).splitlines() if line.strip())
            module.fail_json(msg=text or "yotsync %s ended with status %d" % (params["command"], rc),
                             rc=rc, version=version)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    devices = document.pop("devices", [])
    if single_name is not None:
        for entry in devices:
            if entry.get("name") is None:
                entry["name"] = single_name
    failed = [entry for entry in devices if entry.get("result") != "ok"]
    allowed = allowed_failures(params["allow_failed"], len(devices))
    if allowed is None:
        module.fail_json(msg="allow_failed %r is neither a count nor a percentage up to 100%%" % params["allow_failed"])

    if module.check_mode:
        changed = False
    elif params["command"] == "download":
        changed = any((entry.get("count") or 0) > 0 for entry in devices)
    elif params["command"] == "clear":
        changed = any(entry.get("result") == "ok" for entry in devices)
    else:
        changed = any(entry.get("result") == "ok" and entry.get("file")
                      and before.get(os.path.abspath(entry["file"])) != digest(entry["file"])
                      for entry in devices)

    counts = dict(devices=len(devices), ok=len(devices) - len(failed), failed=len(failed), allowed=allowed)
    result = dict(changed=changed, devices=devices, counts=counts, run=document,
                  failed_devices=[device_label(entry) for entry in failed], version=version)
    if document.get("interrupted"):
        module.fail_json(msg="the run was interrupted on the store host", **result)
    named = ", ".join("%s (%s)" % (device_label(entry), entry.get("reason") or "did not finish") for entry in failed)
    if len(failed) > allowed or (rc not in (0, 1) and not failed):
        module.fail_json(msg="%d of %d devices failed, %d allowed: %s" % (len(failed), len(devices), allowed,
                                                                           named or err.strip()), **result)
    if failed:
        result["msg"] = "%d of %d devices failed, %d allowed: %s" % (len(failed), len(devices), allowed, named)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
