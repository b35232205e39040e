"""torvik: rigid-body physics for solid boxes.

    import torvik
    scene = torvik.Scene()                      # gravity (0, -9.81, 0)
    scene.add_plane(0.0, 1, +1)                 # the floor y = 0, free above
    crate = scene.add_box(size=(0.6, 0.4, 0.5), density=500, position=(0, 2, 0))
    for _ in range(240):
        scene.step(1 / 120)
    scene.position(crate)                       # crate is a torvik.BodyId
    scene.positions[scene.index_of(crate)]      # a live, read-only NumPy view

Scene wraps the host kit's scene; Batch steps many scenes on C++ threads;
torvik.dask.sweep spreads batches over a Dask cluster.
"""

from ._core import (BodyId, ContactEvent, OverlapHit, RayHit, Scene, SleepEvent, StepProfile,
                    setting_names)
from ._core import Batch as _CoreBatch

__all__ = ["Scene", "BodyId", "ContactEvent", "SleepEvent", "RayHit", "OverlapHit", "Batch",
           "BatchError", "StepProfile", "setting_names"]
__version__ = "0.1.0"


class BatchError(RuntimeError):
    """Some scenes of a batch refused a step; the others went on.

    failures: a list of (scene index, step within the call, message). A
    failing scene stays as it was before the refused step.
    """

    def __init__(self, failures):
        self.failures = list(failures)
        shown = "; ".join(f"scene {i} at step {k}: {m}" for i, k, m in self.failures[:5])
        more = f" (and {len(self.failures) - 5} more)" if len(self.failures) > 5 else ""
        super().__init__(f"{len(self.failures)} scene(s) failed: {shown}{more}")

    @property
    def indices(self):
        return [i for i, _, _ in self.failures]


class Batch(_CoreBatch):
    """Many scenes stepped together on C++ threads, the GIL released.

    Batch(scenes, threads=0): 0 is one thread per core. Each scene gives
    exactly the bits it gives alone. batch.positions, orientations,
    velocities, angular_velocities, sizes, masses, frictions, restitutions
    and states are (scenes, bodies, ...) arrays when the scenes have the same
    body count: one contiguous block each, owned by the batch, refreshed in
    place after every step (copies of the scenes' own arrays, which the kit
    keeps apart). Per-scene parameters: set_friction, set_restitution
    ((S,) or (S, N) arrays) and configure(name=[one value per scene]).

    The batch's threads take whole scenes. A scene of
    threads_from_bodies bodies or more (1,000 by default) also starts its
    own threads inside its step; for batches of such scenes give them
    threads=1 (Scene(threads=1)) or use few batch threads.
    """

    def step(self, dt, steps=1):
        """steps steps of dt for every scene. A scene that refuses a step is
        reported in a BatchError (index, step, message) after the others have
        taken all their steps; when every scene refuses the first step (a bad
        dt) it is a ValueError and nothing changed."""
        failures = self._step(dt, steps)
        if failures:
            if len(failures) == len(self) and all(k == 0 for _, k, _ in failures):
                if len({m for _, _, m in failures}) == 1:
                    raise ValueError(failures[0][2])
            raise BatchError(failures)
