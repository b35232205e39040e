import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


@pytest.mark.parametrize("script,args", [
    ("friction_sweep.py", ["--seconds", "0.5"]),
    ("pour_energy.py", ["--boxes", "20", "--seconds", "1"]),
    ("depth_image.py", ["--boxes", "20", "--seconds", "1", "--width", "64", "--height", "48"]),
])
def test_example_writes_its_plot(tmp_path, script, args):
    out = tmp_path / "plot.png"
    done = subprocess.run([sys.executable, str(EXAMPLES / script), "--out", str(out), *args],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert done.stdout.startswith("wrote ")
