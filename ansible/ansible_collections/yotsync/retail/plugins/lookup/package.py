# -*- coding: utf-8 -*-
# yotsync.retail.package: head office's yotsync package, found on the
# controller: its tool, its library and the version the tool reports.
# GNU General Public License v3.0+ (see https://www.gnu.org/licenses/gpl-3.0.txt)

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
name: package
short_description: Head office's yotsync package and its version
version_added: "0.1.0"
description:
  - Finds the yotsync tool and library in a package folder on the controller, an install tree (C(bin/yotsync),
    C(lib/libyotsync.so.0), as C(cmake --install) writes it) or a Linux build folder (C(yotsync),
    C(libyotsync.so.0)), and runs the tool's C(--version).
  - Fails with words naming the folder when it holds neither.
options:
  _terms:
    description: The package folder.
    required: true
    type: path
"""

EXAMPLES = r"""
- ansible.builtin.set_fact:
    package: "{{ lookup('yotsync.retail.package', playbook_dir ~ '/../build/linux') }}"
"""

RETURN = r"""
_raw:
  description: One dict per folder with C(tool), C(library) and C(version).
  type: list
  elements: dict
"""

import os
import re
import subprocess

from ansible.errors import AnsibleLookupError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.lookup import LookupBase

# Where each kind of package keeps the tool and the library.
LAYOUTS = (("bin/yotsync", "lib/libyotsync.so.0"), ("yotsync", "libyotsync.so.0"))
NO_PACKAGE = ("no yotsync package at {folder}: it holds neither bin/yotsync and lib/libyotsync.so.0 (an install "
              "tree) nor yotsync and libyotsync.so.0 (a build folder); run make build, or name the package with "
              "yotsync_package")


def find_package(folder):
    folder = os.path.abspath(os.path.expanduser(folder))
    for tool, library in LAYOUTS:
        tool, library = os.path.join(folder, tool), os.path.join(folder, library)
        if os.path.isfile(tool) and os.access(tool, os.X_OK) and os.path.isfile(library):
            break
    else:
        raise AnsibleLookupError(NO_PACKAGE.format(folder=folder))
    environ = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(library))
    try:
        done = subprocess.run([tool, "--version"], env=environ, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=60, check=False)
    except (OSError, subprocess.SubprocessError) as error:
        raise AnsibleLookupError("%s --version did not run: %s" % (tool, error))
    # "0.1.0 (library 0.1.0)": the tool's own version comes first.
    found = re.search(r"\d+\.\d+\.\d+", to_text(done.stdout))
    if done.returncode != 0 or not found:
        raise AnsibleLookupError("%s --version did not answer with a version: %s"
                                 % (tool, to_text(done.stderr).strip()))
    return dict(tool=tool, library=library, version=found.group(0))


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        self.set_options(var_options=variables, direct=kwargs)
        return [find_package(term) for term in terms]
