import numpy as np
import pytest

import torvik
import torvik.dask
import torvik.scenes
from conftest import digest

distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, scheduler_port=0)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


PARAMS = [{"boxes": 8, "seed": k, "friction": 0.1 * (k % 10)} for k in range(23)]
OUTPUTS = ("positions", "orientations", "states", "kinetic_energy", "step_count")


def local(params, steps):
    out = []
    for p in params:
        scene = torvik.scenes.pile(**p)
        for _ in range(steps):
            scene.step(1 / 60)
        out.append({name: torvik.dask._read(scene, name) for name in OUTPUTS})
    return out


def same(a, b):
    return len(a) == len(b) and all(
        x.keys() == y.keys() and all(np.array_equal(x[k], y[k]) for k in x) for x, y in zip(a, b))


def test_sweep_gives_the_local_bits_in_the_order_of_params(client):
    expected = local(PARAMS, 30)
    for chunk in (None, 1, 5, 100):
        got = torvik.dask.sweep(client, torvik.scenes.pile, PARAMS, 1 / 60, 30, outputs=OUTPUTS,
                                chunk_size=chunk)
        assert same(got, expected), chunk
    assert got[3]["positions"].shape == (8, 3) and got[3]["step_count"] == 30


def test_sweep_reports_a_failing_scene_and_keeps_the_others(client):
    params = [{"boxes": 3, "friction": f} for f in (0.5, 0.6, 0.7)]
    params[1]["substeps"] = 0
    got = torvik.dask.sweep(client, torvik.scenes.stack, params, 1 / 60, 10, chunk_size=3)
    assert got[1]["error"].startswith("build:") and "substeps" in got[1]["error"]
    for k in (0, 2):
        alone = torvik.scenes.stack(**params[k])
        for _ in range(10):
            alone.step(1 / 60)
        assert np.array_equal(got[k]["positions"], alone.positions)


def test_sweep_refuses_unknown_outputs(client):
    with pytest.raises(ValueError, match="colour"):
        torvik.dask.sweep(client, torvik.scenes.stack, [{}], 1 / 60, 1, outputs=("colour",))
    assert torvik.dask.sweep(client, torvik.scenes.stack, [], 1 / 60, 1) == []


def test_scenes_travel_to_workers_and_back_with_their_bits(client):
    def run(scene, steps):  # sent by value: the workers cannot import this module
        for _ in range(steps):
            scene.step(1 / 60)
        return scene

    scene = torvik.scenes.pile(boxes=10, seed=4)
    run(scene, 10)
    before = digest(scene)
    back = client.submit(run, scene, 30, pure=False).result()
    assert digest(scene) == before and back.step_count == 40  # a copy went
    assert digest(back) == digest(run(scene, 30)) and back.ids() == scene.ids()
