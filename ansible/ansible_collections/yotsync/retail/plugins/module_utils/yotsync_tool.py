# -*- coding: utf-8 -*-
# The yotsync tool as the collection's modules run it on a store host: where
# it is, which library it loads, and the refusal of a store whose installed
# version is not head office's.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import os
import re

# The words of the version refusal, defined once for both modules.
VERSION_MISMATCH = (
    "this store has yotsync {installed} installed at {tool}, head office runs yotsync {expected}; "
    "run the role yotsync.retail.install on this store first")
TOOL_MISSING = "yotsync is not installed on this host ({tool}): run the role yotsync.retail.install first"
# The first version number of the tool's --version answer is its own.
VERSION_PATTERN = re.compile(r"\d+\.\d+\.\d+")
VERSION_UNREADABLE = "{tool} --version did not answer with a version: {text}"


def tool_environment(tool):
    """The environment the tool runs in: an installed tree keeps the library in
    PREFIX/lib beside PREFIX/bin, the folder the role puts it in."""
    lib = os.path.normpath(os.path.join(os.path.dirname(tool), os.pardir, "lib"))
    if not os.path.isdir(lib):
        return {}
    current = os.environ.get("LD_LIBRARY_PATH", "")
    return {"LD_LIBRARY_PATH": lib + (os.pathsep + current if current else "")}


def find_tool(module):
    """The tool's path, checked to be there, and its version checked against
    head office's when the task names one. Fails the module otherwise."""
    tool = module.params["tool"]
    if tool is None:
        found = module.get_bin_path("yotsync")
        if not found:
            module.fail_json(msg=TOOL_MISSING.format(tool="no yotsync on PATH"))
        tool = found
    elif not os.access(tool, os.X_OK):
        module.fail_json(msg=TOOL_MISSING.format(tool=tool))
    expected = module.params.get("version")
    rc, out, err = module.run_command([tool, "--version"], environ_update=tool_environment(tool))
    # "0.1.0 (library 0.1.0)": the tool's own version comes first.
    found = VERSION_PATTERN.search(out) if rc == 0 else None
    installed = found.group(0) if found else None
    if installed is None:
        module.fail_json(msg=VERSION_UNREADABLE.format(tool=tool, text=(err or out).strip()))
    if expected and installed != expected:
        module.fail_json(msg=VERSION_MISMATCH.format(installed=installed, tool=tool, expected=expected),
                         installed_version=installed, expected_version=expected)
    return tool, installed


def run_tool(module, tool, args, cwd=None):
    """Runs the tool with ARGS; returns (rc, stdout, stderr)."""
    return module.run_command([tool] + args, environ_update=tool_environment(tool), cwd=cwd)
