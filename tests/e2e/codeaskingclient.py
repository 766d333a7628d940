#!/usr/bin/env python3
# The demo's client in the place of a first start's (tests/e2e/tst_demorun.cpp): it asks the
# backend stand-in at the default settings' address for a sign-up code, as the sign-up page does,
# then waits, a minute at most, until the test has seen the code with the client still open, and
# so ends the demo.
import json, os, ssl, sys, time, urllib.request
home = os.path.dirname(os.environ["PLIMOX_SETTINGS"])
with open(os.environ["PLIMOX_SETTINGS"]) as settings:
    authority = json.load(settings)["extraCaCertificates"]
request = urllib.request.Request(
    "https://localhost:47443/vantoClient/api/base/register/email/sendCode",
    data=json.dumps({"email": "new-user@plimox.test"}).encode(),
    headers={"Content-Type": "application/json"})
context = ssl.create_default_context(cafile=authority)
# Straight to the stand-in, whatever proxy the environment names.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                     urllib.request.HTTPSHandler(context=context))
with opener.open(request, timeout=10) as reply:
    print("client: code requested,", reply.status, flush=True)
for _ in range(600):
    if os.path.exists(os.path.join(home, "code-seen")):
        sys.exit(0)
    time.sleep(0.1)
sys.exit("client: the code was not seen")
