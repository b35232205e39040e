"""Sweeps over a dask.distributed cluster: each chunk of parameters becomes
one Batch on a worker.

    from dask.distributed import Client
    import torvik.dask, torvik.scenes
    client = Client("tcp://scheduler:8786")     # or Client(LocalCluster(...))
    params = [{"friction": f} for f in numpy.linspace(0, 1, 1024)]
    results = torvik.dask.sweep(client, torvik.scenes.pile, params, dt=1/60, steps=240)
    results[i]["positions"]                     # the scene built from params[i]

The results are the same bits as the same scenes stepped locally, in any
chunking, on any number of workers.
"""

import math

import numpy as np

from . import Batch, BatchError

#: What sweep can return per scene: arrays of the batch, and read-outs.
ARRAYS = ("positions", "orientations", "velocities", "angular_velocities", "sizes", "masses",
          "frictions", "restitutions", "states", "resting")
READOUTS = ("kinetic_energy", "resting_count", "deepest_penetration", "deepest_overlap",
            "time", "step_count")


def _read(scene, name):
    if name in ARRAYS:
        return np.array(getattr(scene, name))
    value = getattr(scene, name)
    return value() if callable(value) else value


def _check_outputs(outputs):
    outputs = (outputs,) if isinstance(outputs, str) else tuple(outputs)
    for name in outputs:
        if name not in ARRAYS and name not in READOUTS:
            raise ValueError(f"sweep: unknown output {name!r}; choose from "
                             f"{', '.join(ARRAYS + READOUTS)}")
    return outputs


def run_chunk(build, params, dt, steps, outputs=("positions",), threads=1):
    """Builds build(**p) for each p, steps them as one Batch and returns one
    dict of outputs per scene. A scene whose build (ValueError, TypeError) or
    step fails gives {"error": message}; the others go on."""
    outputs = _check_outputs(outputs)
    built, failed = [], {}
    for i, p in enumerate(params):
        try:
            built.append((i, build(**p)))
        except (ValueError, TypeError) as e:
            failed[i] = f"build: {e}"
    batch = Batch([scene for _, scene in built], threads=threads)
    try:
        batch.step(dt, steps)
    except BatchError as e:
        failed.update({built[j][0]: f"step {k}: {m}" for j, k, m in e.failures})
    results = [None] * len(params)
    for i, scene in built:
        if i not in failed:
            results[i] = {name: _read(scene, name) for name in outputs}
    for i, message in failed.items():
        results[i] = {"error": message}
    return results


def sweep(client, build, params, dt, steps, outputs=("positions",), chunk_size=None,
          threads=1):
    """Maps build(**p) scenes for every p in params over the client's cluster
    in chunks, each chunk one Batch stepped `steps` times of dt with `threads`
    threads, and returns one dict of outputs per p, in the order of params.

    chunk_size: scenes per chunk; by default the params are cut into about
    four chunks per worker thread. build must be importable on the workers
    (a module-level function, or one cloudpickle sends by value)."""
    params = [dict(p) for p in params]
    outputs = _check_outputs(outputs)
    if not params:
        return []
    if chunk_size is None:
        workers = max(1, sum(client.nthreads().values()))
        chunk_size = max(1, math.ceil(len(params) / (4 * workers)))
    if chunk_size < 1:
        raise ValueError(f"sweep: chunk_size must be >= 1, got {chunk_size}")
    chunks = [params[k:k + chunk_size] for k in range(0, len(params), chunk_size)]
    futures = client.map(run_chunk, [build] * len(chunks), chunks, dt=dt, steps=steps,
                         outputs=outputs, threads=threads, pure=False)
    results = []
    for part in client.gather(futures):
        results.extend(part)
    return results
