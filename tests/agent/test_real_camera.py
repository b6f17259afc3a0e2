"""A real camera and a real player: two streams with digest authentication through the cloud."""

import os
import re
import shutil
import subprocess
import sys

import pytest

from harness import SIMULATORS, wait_until

FRAMES = 45
CREDENTIALS = ["--user", "viewer", "--password", "pa:ss%d"]


def missing() -> str:
    help_of_camera = [sys.executable, SIMULATORS / "camera.py", "--help"]
    camera = subprocess.run(help_of_camera, capture_output=True, text=True)
    if camera.returncode:
        return camera.stderr.strip()
    return "" if shutil.which("ffmpeg") else "ffmpeg is not installed"


def test_two_streams_play_as_they_do_directly(rig, tmp_path):
    if reason := missing():
        (pytest.fail if os.environ.get("REQUIRE_ALL") == "1" else pytest.skip)(reason)
    programs = []

    def start(name: str, *arguments: str):
        log = tmp_path / f"{name}.log"
        programs.append(subprocess.Popen([sys.executable, SIMULATORS / f"{name}.py", *arguments],
                                         stdout=log.open("w"), stderr=subprocess.STDOUT))
        return log

    def wait_for(log, pattern: str, count: int = 1) -> list[str]:
        wait_until(lambda: len(re.findall(pattern, log.read_text(), re.M)) >= count, 30, pattern)
        return re.findall(pattern, log.read_text(), re.M)

    try:
        camera = start("camera", "--port", "5540", "--streams", "2", *CREDENTIALS)
        cloud = start("cloud", "--only", "balancer,streaming", "--cloud-id", "real-id-1")
        wait_for(camera, "^ready", 2)
        wait_for(cloud, "^ready")
        place = "viewer:pa:ss%d@127.0.0.1:5540"
        rig.run("-d", "-n", *rig.arguments(f"rtsp://{place}/stream{{1-2}}"))
        wait_for(cloud, "registered cloud-id_0001/[12] ", 2)
        plays = [subprocess.Popen(
            [sys.executable, SIMULATORS / "compare_play.py", "--frames", str(FRAMES),
             f"rtsp://viewer:pa%3Ass%25d@127.0.0.1:5540/stream{number}",
             f"rtsp://127.0.0.1:8554/cloud-id_0001/{number}"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True) for number in (1, 2)]
        programs += plays
        for play in plays:
            output, _ = play.communicate(timeout=90)
            assert play.returncode == 0, output
            assert f"frames: {FRAMES} direct, {FRAMES} through the cloud" in output
            assert f"{FRAMES} decoded frames are identical" in output
        carried = wait_for(cloud, r"relay ended by .*: (\d+) bytes from the camera", 2)
        assert all(int(count) > 10_000 for count in carried), carried
    finally:
        for program in reversed(programs):
            program.terminate()
            program.wait(10)
