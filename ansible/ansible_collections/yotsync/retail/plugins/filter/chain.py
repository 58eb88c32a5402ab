# -*- coding: utf-8 -*-
# The chain-wide report of a playbook run, made on the controller from every
# store's outcome: the JSON document, the recap lines and the stores to run again.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re

DOCUMENTATION = r"""
---
name: chain_report
short_description: The chain-wide report of a yotsync playbook run
version_added: "0.1.0"
description:
  - Makes one report of every store a run targeted from the store outcomes the playbooks record in the fact
    C(yotsync_store). A store without one did not answer.
  - The filters C(chain_recap) (one line per store that failed or did not answer) and C(chain_retry) (the stores
    to run again, one a line, as C(--limit @FILE) reads them) read the report.
options:
  _input:
    description: The names of the stores the run targeted.
    type: list
    elements: str
    required: true
  hostvars:
    description: The run's C(hostvars).
    type: raw
    required: true
  job:
    description: What the run did (C(push_prices), C(collect_sales)) and its inputs, copied into the report.
    type: dict
    default: {}
"""

EXAMPLES = r"""
- ansible.builtin.set_fact:
    report: "{{ stores | yotsync.retail.chain_report(hostvars, {'job': 'push_prices'}) }}"
"""

RETURN = r"""
_value:
  description: The report, with C(stores) (each with C(name), C(reachable), C(ok), C(msg), C(devices)) and counts.
  type: dict
"""

# The words of a store's outcome when it recorded none, defined once.
NOT_ANSWERED = "the store did not answer"
STOPPED_ANSWERING = "the store stopped answering before its part of the run ended"


def store_outcome(name, hostvars):
    try:
        outcome = hostvars[name]["yotsync_store"]
    except (KeyError, TypeError):
        outcome = None
    if not outcome:
        return dict(name=name, reachable=False, ok=False, msg=NOT_ANSWERED, devices=[])
    outcome = dict(outcome)
    outcome["name"] = name
    outcome.setdefault("devices", [])
    if outcome.get("reachable") and not outcome.get("done"):
        outcome.update(reachable=False, ok=False, msg=STOPPED_ANSWERING)
    outcome.pop("done", None)
    return outcome


def chain_report(stores, hostvars, job=None):
    report = dict(job or {})
    outcomes = [store_outcome(name, hostvars) for name in stores]
    devices = [device for outcome in outcomes for device in outcome["devices"]]
    report["stores"] = outcomes
    report["counts"] = dict(
        stores=len(outcomes),
        stores_ok=sum(1 for outcome in outcomes if outcome["ok"]),
        stores_failed=sum(1 for outcome in outcomes if outcome["reachable"] and not outcome["ok"]),
        stores_unreachable=sum(1 for outcome in outcomes if not outcome["reachable"]),
        devices=len(devices),
        devices_ok=sum(1 for device in devices if device.get("result") == "ok"),
        devices_failed=sum(1 for device in devices if device.get("result") != "ok"),
    )
    return report


def chain_recap(report):
    """One line per store that failed or did not answer."""
    lines = []
    for outcome in report["stores"]:
        if outcome["ok"]:
            continue
        state = "unreachable" if not outcome["reachable"] else "failed"
        lines.append("%s: %s: %s" % (outcome["name"], state, outcome.get("msg") or "did not finish"))
    return lines


def chain_retry(report):
    """The stores to run again, one a line."""
    return "".join("%s\n" % outcome["name"] for outcome in report["stores"] if not outcome["ok"])


UNSAFE_NAME_BYTE = re.compile(r"[^A-Za-z0-9._-]")


def sales_name(device):
    """The name of a device's sales file at head office: its name (or HOST_PORT)
    with every character but letters, digits, . _ - as _, and no leading dot, so
    that it is one file inside the store's folder whatever the inventory says."""
    label = UNSAFE_NAME_BYTE.sub("_", device.get("name") or device.get("address") or "device")
    return "_" + label[1:] if label.startswith(".") else label


def file_name(text):
    """TEXT as one file name at head office (the rule of sales_name)."""
    return sales_name(dict(name=text))


def sales_files(devices, sales_dir, store):
    """For each device whose upload finished: its file on the store (src), the
    name it has in the store's archive (member) and its place at head office,
    SALES_DIR/STORE/NAME.txt (dest)."""
    files = []
    store_folder = sales_name(dict(name=store))
    for device in devices:
        if device.get("result") != "ok" or not device.get("file"):
            continue
        files.append(dict(name=device.get("name"), src=device["file"], member=os.path.basename(device["file"]),
                          dest=os.path.join(sales_dir, store_folder, sales_name(device) + ".txt")))
    return files


def with_fetched(devices, files):
    """The devices' entries, each with fetched: its file at head office, or null."""
    by_source = dict((entry["src"], entry["dest"]) for entry in files)
    return [dict(device, fetched=by_source.get(device.get("file")) if device.get("result") == "ok" else None)
            for device in devices]


def head_office_path(path):
    """A path at head office as the operator gave it: relative to the folder
    ansible-playbook was started in (not to the playbook's folder)."""
    return os.path.abspath(os.path.expanduser(path))


class FilterModule(object):
    def filters(self):
        return dict(chain_report=chain_report, chain_recap=chain_recap, chain_retry=chain_retry,
                    head_office_path=head_office_path, sales_files=sales_files, with_fetched=with_fetched,
                    file_name=file_name)
