"""camera-agent-check: one row per warning and per answer, with the exit status."""

import contextlib
import os
import subprocess

import pytest

from harness import BINARY, CLOUD_ID, EMULATOR, DroppingListener
from scripted import http_answer

CHECK = BINARY.with_name("camera-agent-check")
URL = "rtsp://192.0.2.7/live"


def check(rig, *arguments: str, status: int) -> str:
    """What it says. It writes nothing, and shows no password."""
    before = {path: path.read_bytes() for path in rig.directory.rglob("*") if path.is_file()}
    run = subprocess.run([*EMULATOR, CHECK, *arguments], stdin=subprocess.DEVNULL, timeout=60,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert run.returncode == status, run.stdout
    text = run.stdout.replace(str(rig.directory), "DIR")    # which has the test's name in it
    assert "secret" not in text and "Sanitizer" not in text, text
    assert before == {path: path.read_bytes() for path in rig.directory.rglob("*")
                      if path.is_file()}, "something was written"
    return text


def test_the_list_and_the_defaults(rig):
    text = check(rig, *rig.arguments("rtsp://admin:secret@192.0.2.7/c{1-2}"), "-p", "80", status=0)
    for line in ("   1  rtsp://admin:***@192.0.2.7:554/c1", "   2  rtsp://admin:***@192.0.2.7:554/c2",
                 "port 80 of all", f"{CLOUD_ID} (stored)", "none (default)", "127.0.0.1:8111"):
        assert line in text, text


@pytest.mark.parametrize("urls, options, status, expected", [
    ("rtsp://cam.local/c{1-2}", "", 2, 'error    streams 1-2   "cam.local" is no IPv4 address'),
    ("rtsp://[fe80::1]:554/x", "", 2, "stream 1      an IPv6 address"),
    ("rtsps://192.0.2.7/x", "", 2, '"rtsps": no connection'),
    ("RTSP://192.0.2.7/x", "", 2, 'does not begin with "rtsp://"'),
    ("rtsp://192.0.2.7:0/x", "", 2, "error    stream 1      the port is no number"),
    ("rtsp://192.0.2.7:70000/x", "", 1, "the agent takes 4464"),
    ("rtsp://192.0.2.7:abc/x", "", 2, "error    stream 1      the port is no number"),
    ("rtsp://u:secret@secret@192.0.2.7/x", "", 2, 'the login ends at the first "@"'),
    ("rtsp://u:secret@192.0.2.7", "", 1, 'shows "u:***@192.0.2.7:554" for one, with the password'),
    ("rtsp://192.0.2.7/x:1/y", "", 1, 'the channel list shows "y" for the path'),
    (f"rtsp://192.0.2.7/{'x' * 235}", "", 2, "has 256 bytes: cut to 255"),
    (f"rtsp://192.0.2.7/{'x' * 235}", "", 2, '"Camera URL too long"'),
    (f"rtsp://192.0.2.7/{'x' * 234}", "", 0, "Fine"),
    (URL, f"-m {'x' * 919}", 2, "the registration would have 1024 bytes"),
    (URL, f"-m {'x' * 918}", 1, "1 warning."),
    ('rtsp://192.0.2.7/"', "", 1, "a quote, backslash"),
    (URL, '-v a"b', 1, "warning  vendor, model"),
    ("rtsp://192.0.2.7/{4-1}", "", 1, "braces that are no range"),
    (URL, "-p 70000", 1, '"70000" is no port from 1 to 65535, and the agent takes 4464'),
    (URL, "-p 0", 1, "takes any that is free"),
    (URL, "-p 80x", 1, '"80x" is no port'),
    (URL, "--status-file /s", 2, 'write --status-file=PATH, with the "="'),
    (URL, "-f=/tmp/s", 1, '"=" is for the long form'),
    (URL, "-f /none/status", 1, "/none/status cannot be written (No such file"),
    (URL, "-dg", 1, "warning  -d            does not switch the log on"),
    (URL, "-v -d", 1, 'its value is "-d"'),
    (URL, "-v a -v b", 1, "given more than once"),
    (URL, "more", 1, '"more" is ignored'),
    (URL, "-x", 2, "invalid option"),
    ("rtsp://u:secret@192.0.2.7/{1-65}", "", 2, "a range may stand for 64"),
    (URL, "-c /none", 2, "error    directory     /none/cloud.id cannot be written (No such file"),
])
def test_findings(rig, urls, options, status, expected):
    assert expected in check(rig, *rig.arguments(urls), *options.split(), status=status)


@pytest.mark.parametrize("stored, status, expected", [
    ("short", 1, "Invalid cloud ID length"), ("", 1, "it is empty"),
    ("abcd efgh", 1, "none that a balancer issues"), (None, 0, "none stored: the balancer")])
def test_stored_ids(rig, stored, status, expected):
    file = rig.directory / "cloud.id"
    file.write_text(stored) if stored is not None else file.unlink()
    assert expected in check(rig, *rig.arguments(URL), status=status)


@pytest.mark.parametrize("probe, handshake, status, expected", [
    ("ok", "ok", 0, "ok       stream 1"), ("refused", "ok", 1, "connection refused"),
    ("dropped", "ok", 1, "no connection within 2 s"), (None, "ok", 1, "no answer within 2 s"),
    (b"", "ok", 1, "closed without an answer"), (b"RTSP/1.0 2", "ok", 1, "answer in pieces"),
    (b"RTSP/1.0 200 OK\r\n", "ok", 1, "200, but the answer in pieces"),
    (b"RTSP/1.0 401 No\r\nWWW-Authenticate: x\r\n\r\n", "ok", 2, "401 to OPTIONS"),
    (b"HTTP/1.1 400 \x1b[2J\r\n\r\n", "ok", 2, '"HTTP/1.1 400 ?[2J" to OPTIONS'),
    ("ok", b"RTSP/1.0 403 No\r\n\r\n", 2, "rejected OPTIONS request with code 403")])
def test_answers_of_the_camera(rig, probe, handshake, status, expected):
    rig.balance()
    rig.camera.probe = rig.camera.probe if isinstance(probe, str) else probe
    rig.camera.handshake = rig.camera.handshake if handshake == "ok" else handshake
    with contextlib.ExitStack() as peers:
        ports = {"refused": lambda: 1, "dropped": lambda: peers.enter_context(DroppingListener()).port}
        url = f"rtsp://u:secret@127.0.0.1:{ports.get(probe, lambda: rig.camera.port)()}/stream"
        text = check(rig, *rig.arguments(url), "--connect", status=status)
    assert expected in text and "takes connections" in text, text


@pytest.mark.parametrize("answer, stored, status, expected", [
    (None, True, 1, "no cloud server (Connect failed: Connection refused)"),
    (None, False, 1, "no cloud ID (Connect failed"),
    ([http_answer("bad id-here")], False, 1, "no cloud ID (none in its answer)"),
    ([http_answer("127.0.0.1|1")], True, 1, "127.0.0.1:1: Connection refused"),
    ([http_answer("cloud.example|80")], True, 2, '"cloud.example" is no IPv4'),
    ([http_answer("new-cloud-id"), http_answer("127.0.0.1|1")], False, 1, "issues cloud IDs")])
def test_answers_of_the_cloud(rig, answer, stored, status, expected):
    if answer:
        rig.balance(*answer)
    if not stored:
        os.remove(rig.directory / "cloud.id")
    assert expected in check(rig, *rig.arguments(), "--connect", status=status)
