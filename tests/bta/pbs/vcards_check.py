#!/usr/bin/env python3
# Reads every vCard of a file with python3-vobject (validating) and prints
# one line per card: VERSION|N|FN|TEL count|properties, so a test can
# compare what a peer's parser sees.
import sys
import vobject

text = open(sys.argv[1], encoding="utf-8", newline="").read()
n = 0
for card in vobject.readComponents(text, transform=False, validate=True):
    n += 1
    names = sorted({c.name for c in card.getChildren()} - {"VERSION"})
    n_val = card.n.value if hasattr(card, "n") else ""
    if not isinstance(n_val, str):
        n_val = ";".join([n_val.family, n_val.given, n_val.additional, n_val.prefix, n_val.suffix])
    fn = card.fn.value if hasattr(card, "fn") else ""
    tels = len(card.contents.get("tel", []))
    print("%s|%s|%s|%d|%s" % (card.version.value, n_val, fn, tels, ",".join(names)))
print("cards=%d" % n)
