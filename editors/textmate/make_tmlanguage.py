#!/usr/bin/env python3
"""Writes QBScript.tmLanguage, the property-list form of the grammar that
TextMate and Sublime Text load, from the JSON grammar that VS Code loads.
The JSON file is the one to edit; run this script afterwards.
With --check it only tells whether the property list is up to date."""

import json
import pathlib
import plistlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent / "vscode" / "syntaxes" / "qbs.tmLanguage.json"
TARGET = HERE / "QBScript.tmLanguage"


def render():
    return plistlib.dumps(json.loads(SOURCE.read_text(encoding="utf-8")), sort_keys=True)


def main():
    data = render()
    if "--check" in sys.argv[1:]:
        if not TARGET.exists() or TARGET.read_bytes() != data:
            print(f"{TARGET.name} is out of date: run {pathlib.Path(__file__).name}")
            return 1
        return 0
    TARGET.write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
