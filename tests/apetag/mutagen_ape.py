#!/usr/bin/env python3
"""An independent APEv2 reader and writer for the tag kit's tests (python3-mutagen).

  mutagen_ape.py read FILE              prints the tag's items as JSON: [[key, kind, value], ...]
                                        (binary values in hex); exit 3 when there is no tag
  mutagen_ape.py write FILE K=V ...     sets text items (K:b=HEX sets a binary item) and saves
"""
import json
import sys

from mutagen.apev2 import APEv2, APENoHeaderError, APEValue, APEBinaryValue, APEExtValue, BINARY


def read(path):
    try:
        tag = APEv2(path)
    except APENoHeaderError:
        sys.exit(3)
    items = []
    for key, value in tag.items():
        if isinstance(value, APEBinaryValue):
            items.append([key, "binary", value.value.hex()])
        elif isinstance(value, APEExtValue):
            items.append([key, "locator", str(value)])
        else:
            items.append([key, "text", str(value)])
    print(json.dumps(items, ensure_ascii=False))


def write(path, assignments):
    try:
        tag = APEv2(path)
    except APENoHeaderError:
        tag = APEv2()
    for assignment in assignments:
        key, value = assignment.split("=", 1)
        if key.endswith(":b"):
            tag[key[:-2]] = APEValue(bytes.fromhex(value), BINARY)
        else:
            tag[key] = value
    tag.save(path)


if __name__ == "__main__":
    if sys.argv[1] == "read":
        read(sys.argv[2])
    else:
        write(sys.argv[2], sys.argv[3:])
