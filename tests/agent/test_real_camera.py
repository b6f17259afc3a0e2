"""A real camera and a real player: two streams with digest authentication through the cloud."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from harness import SIMULATORS, wait_until

FRAMES = 45


def missing() -> str:
    help_of_camera = [sys.executable, SIMULATORS / "camera.py", "--help"]
    camera = subprocess.run(help_of_camera, capture_output=True, text=True)
    if camera.returncode:
        return camera.stderr.strip()
    return "" if shutil.which("ffmpeg") else "ffmpeg is not installed"


def test_two_streams_play_as_they_do_directly(rig):
    if reason := missing():
        (pytest.fail if os.environ.get("REQUIRE_ALL") == "1" else pytest.skip)(reason)

    def start(name: str, *arguments: str):
        """The program runs up to the end of the test; gives the file that takes its output."""
        log = rig.directory / f"{name} {arguments[-1].replace('/', '_')}.log"
        program = subprocess.Popen([sys.executable, SIMULATORS / f"{name}.py", *arguments],
                                   stdout=log.open("w"), stderr=subprocess.STDOUT)
        rig.peers.callback(program.wait, 10)
        rig.peers.callback(program.terminate)
        return log

    def wait_for(log, pattern: str, count: int = 1) -> list[str]:
        def found() -> list[str]:
            return re.findall(pattern, log.read_text(), re.M)
        wait_until(lambda: len(found()) >= count, 60, f"{pattern!r} in {log}")
        return found()

    camera = start("camera", "--port", "5540", "--streams", "2", "--user", "viewer",
                   "--password", "pa:ss%d")
    cloud = start("cloud", "--only", "balancer,streaming", "--cloud-id", "real-id-1")
    wait_for(camera, "^ready", 2)
    wait_for(cloud, "^ready")
    rig.run("-d", "-n", *rig.arguments("rtsp://viewer:pa:ss%d@127.0.0.1:5540/stream{1-2}"))
    wait_for(cloud, "registered cloud-id_0001/[12] ", 2)
    plays = [start("compare_play", "--frames", str(FRAMES),
                   f"rtsp://viewer:pa%3Ass%25d@127.0.0.1:5540/stream{number}",
                   f"rtsp://127.0.0.1:8554/cloud-id_0001/{number}") for number in (1, 2)]
    for play in plays:
        wait_for(play, f"frames: {FRAMES} direct, {FRAMES} through the cloud")
        wait_for(play, f"{FRAMES} decoded frames are identical")
    carried = wait_for(cloud, r"relay ended by .*: (\d+) bytes from the camera", 2)
    assert all(int(count) > 10_000 for count in carried), carried
