#!/usr/bin/python3
"""Checks that a copyright file is machine-readable in Debian's copyright format 1.0:
    check-copyright.py COPYRIGHT_FILE
Every paragraph parses strictly (the format's URI, the fields each paragraph needs), every
license that a Files paragraph names has its text there or in a stand-alone License paragraph,
and every stand-alone License paragraph is named by some Files paragraph. Prints one line per
fault and exits 1 on any."""
import re
import sys

from debian.copyright import Copyright, Error


def license_names(synopsis):
    return [name for name in re.split(r"\s+(?:and|or)\s+", synopsis.strip()) if name]


def faults_of(path):
    try:
        with open(path, encoding="utf-8") as text:
            copyright = Copyright(text, strict=True)
    except (Error, UnicodeDecodeError) as error:
        return [f"not machine-readable: {error}"]
    texts = {paragraph.license.synopsis for paragraph in copyright.all_license_paragraphs()}
    named = set()
    faults = []
    for paragraph in copyright.all_files_paragraphs():
        files = " ".join(paragraph.files)
        if not paragraph.copyright.strip():
            faults.append(f"Files: {files} has an empty Copyright")
        names = license_names(paragraph.license.synopsis)
        named.update(names)
        if paragraph.license.text.strip():
            continue
        faults += [f"Files: {files} names license {name}, whose text is nowhere" for name in names
                   if name not in texts]
    faults += [f"stand-alone License: {name} is named by no Files paragraph" for name in sorted(texts - named)]
    return faults


def main():
    faults = faults_of(sys.argv[1])
    for fault in faults:
        print(f"{sys.argv[1]}: {fault}", file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
