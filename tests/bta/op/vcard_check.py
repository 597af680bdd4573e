#!/usr/bin/env python3
# Reads one vCard with python3-vobject and prints each property as
# NAME;PARAM=V1,V2;BARE:value, one a line, sorted parameters, raw values
# (a base64 value decoded).
import sys
import vobject

card = vobject.readOne(open(sys.argv[1], encoding="utf-8", newline="").read(),
                       transform=False, validate=True)
print("VERSION=" + card.version.value)
for child in card.getChildren():
    if child.name in ("VERSION",):
        continue
    params = "".join(";%s=%s" % (k, ",".join(v)) for k, v in sorted(child.params.items()))
    params += "".join(";" + p for p in child.singletonparams)  # vCard 2.1 bare parameters
    print("%s%s:%s" % (child.name, params, child.value))
