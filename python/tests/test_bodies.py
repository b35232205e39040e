"""Bodies by handle, removal, motion kinds, acting on bodies, filtering,
sensors and the events of a step."""

import math
import pickle

import numpy as np
import pytest

import torvik
import torvik.scenes
from conftest import digest

DT = 1 / 60


def row_of(scene, body):
    return scene.positions[scene.index_of(body)]


def test_handles_live_until_removal_and_stale_ones_are_refused_everywhere():
    scene = torvik.Scene(gravity=(0, 0, 0))
    a, b, c = (scene.add_box(position=(3.0 * k, 0, 0)) for k in range(3))
    assert isinstance(a, torvik.BodyId) and len({a, b, c}) == 3
    assert [scene.index_of(x) for x in (a, b, c)] == [0, 1, 2] and scene.ids() == [a, b, c]
    assert scene.id_of(1) == b and b in scene and scene.contains(b)
    scene.remove_body(a)
    # The last body moved into the hole: its row changed, its handle did not.
    assert len(scene) == 2 and scene.ids() == [c, b] and scene.index_of(c) == 0
    assert scene.position(c) == (6.0, 0.0, 0.0) and tuple(row_of(scene, c)) == (6.0, 0.0, 0.0)
    assert scene.index_of(a) == -1 and a not in scene and not scene.contains(a)
    # A new body may take the removed slot, never its generation.
    d = scene.add_box(position=(0, 9, 0))
    assert d.index == a.index and d.generation != a.generation and d != a
    assert scene.index_of(d) == 2 and a not in scene
    before = digest(scene)
    calls = [
        lambda s, x: s.position(x), lambda s, x: s.orientation(x), lambda s, x: s.velocity(x),
        lambda s, x: s.angular_velocity(x), lambda s, x: s.is_resting(x),
        lambda s, x: s.motion(x), lambda s, x: s.set_velocity(x, (1, 0, 0)),
        lambda s, x: s.set_angular_velocity(x, (1, 0, 0)), lambda s, x: s.set_resting(x, True),
        lambda s, x: s.set_friction(x, 0.1), lambda s, x: s.set_restitution(x, 0.1),
        lambda s, x: s.set_pose(x, (0, 0, 0)), lambda s, x: s.apply_force(x, (1, 0, 0)),
        lambda s, x: s.apply_torque(x, (1, 0, 0)), lambda s, x: s.apply_impulse(x, (1, 0, 0)),
        lambda s, x: s.move_kinematic(x, (0, 0, 0), dt=DT), lambda s, x: s.remove_body(x),
    ]
    for call in calls:
        with pytest.raises(ValueError, match=rf"BodyId\(index={a.index}, generation=0\) is not"):
            call(scene, a)
        with pytest.raises(TypeError, match="BodyId.*id_of"):
            call(scene, 0)
    assert digest(scene) == before and len(scene) == 3
    with pytest.raises(ValueError, match="index must be from 0 to 2"):
        scene.id_of(3)
    with pytest.raises(TypeError, match="BodyId"):
        scene.index_of((0, 0))


def test_body_ids_are_small_immutable_values():
    x = torvik.BodyId(4, 2)
    assert (x.index, x.generation) == (4, 2) and repr(x) == "BodyId(index=4, generation=2)"
    assert x == torvik.BodyId(4, 2) and x != torvik.BodyId(4, 3) and x != (4, 2)
    assert {x: 1}[torvik.BodyId(4, 2)] == 1
    assert pickle.loads(pickle.dumps(x)) == x
    with pytest.raises(AttributeError):
        x.index = 5
    with pytest.raises(ValueError, match="generation"):
        torvik.BodyId(0, -1)


def test_removal_is_refused_while_views_are_alive_and_views_taken_after_are_right():
    scene = torvik.scenes.stack(boxes=4)
    ids = scene.ids()
    for _ in range(5):
        scene.step(DT)
    top = scene.positions[3:]  # a slice keeps the view alive
    before = digest(scene)
    with pytest.raises(BufferError, match="remove_body: 1 view"):
        scene.remove_body(ids[1])
    assert digest(scene) == before and len(scene) == 4 and ids[1] in scene
    del top
    scene.remove_body(ids[1])
    positions = scene.positions
    assert positions.shape == (3, 3)
    assert [tuple(positions[scene.index_of(b)]) for b in (ids[0], ids[2], ids[3])] == [
        scene.position(b) for b in (ids[0], ids[2], ids[3])]
    # The island wakes and the boxes above the hole fall.
    y3 = scene.position(ids[3])[1]
    for _ in range(30):
        scene.step(DT)
    assert scene.position(ids[3])[1] < y3 - 0.5
    # Adding within the room the arrays have is still allowed with a view.
    scene.add_box(position=(5, 0.5, 0))
    assert len(positions) == 3 and len(scene) == 4


def test_kinematic_platform_carries_a_box_and_is_never_pushed():
    scene = torvik.Scene()
    scene.add_plane(0.0, 1, 1)
    platform = scene.add_box(size=(2.0, 0.2, 2.0), position=(0, 1.0, 0), motion="kinematic")
    crate = scene.add_box(size=0.4, density=800.0, position=(0, 1.3, 0), friction=0.9)
    assert scene.motion(platform) == "kinematic" and scene.motion(crate) == "dynamic"
    for _ in range(30):  # the crate settles on the platform, which stays where it is
        scene.step(DT)
    assert scene.position(platform) == (0.0, 1.0, 0.0)
    assert abs(scene.position(crate)[1] - 1.3) < 0.01
    speed = 0.5
    for k in range(1, 121):
        scene.move_kinematic(platform, (speed * k * DT, 1.0, 0.0), dt=DT)
        scene.step(DT)
        x, y, z = scene.position(platform)
        assert math.isclose(x, speed * k * DT, rel_tol=1e-9) and y == 1.0 and z == 0.0
    # Carried by friction, not left behind; still on top.
    assert abs(scene.position(crate)[0] - scene.position(platform)[0]) < 0.05
    assert abs(scene.position(crate)[1] - 1.3) < 0.01
    # After the last move the platform stops again.
    scene.step(DT)
    assert scene.velocity(platform) == (0.0, 0.0, 0.0)


def test_a_drop_reports_its_impact_then_sleep():
    scene = torvik.Scene()
    floor = scene.add_plane(0.0, 1, 1)
    mass, height = 2.0, 1.25  # the lowest face falls 1.25 m: 4.95 m/s at impact
    crate = scene.add_box(size=0.5, mass=mass, position=(0, 0.25 + height, 0), restitution=0.0)
    begins, slept = [], []
    for _ in range(240):
        scene.step(1 / 120)
        begins += [e for e in scene.contact_events() if e.kind == "begin"]
        slept += scene.sleep_events()
    first = begins[0]
    assert (first.a, first.b, first.shape, first.sensor) == (crate, None, floor, False)
    speed = math.sqrt(2 * 9.81 * height)
    assert abs(first.approach_speed - speed) < 0.15 * speed
    # Up to the momentum stopped (the solver stops it over a few sub-steps).
    assert 0.25 * mass * speed < first.normal_impulse < 1.01 * mass * speed
    assert "ContactEvent('begin', a=BodyId(index=0, generation=0), shape=0" in repr(first)
    assert pickle.loads(pickle.dumps(first)) == first
    assert [(e.kind, e.body) for e in slept] == [("fell_asleep", crate)]
    assert repr(slept[0]) == "SleepEvent('fell_asleep', BodyId(index=0, generation=0))"
    # A box dropped on it wakes it in a step; the host's own changes wake
    # bodies between steps, which no step reports.
    scene.add_box(size=0.3, position=(0, 1.0, 0))
    woke = []
    for _ in range(60):
        scene.step(1 / 120)
        woke += [(e.kind, e.body) for e in scene.sleep_events()]
    assert ("woke", crate) in woke


def test_sensors_report_overlaps_and_filtered_boxes_pass_each_other():
    scene = torvik.Scene()
    scene.add_plane(0.0, 1, 1)
    gate = scene.add_box(size=(2, 0.5, 2), position=(0, 2.0, 0), motion="static", sensor=True)
    table = scene.add_box(size=(2, 0.2, 2), position=(0, 1.0, 0), motion="static", layer=2)
    ghost = scene.add_box(size=0.3, position=(0.5, 3.0, 0), mask=~2 & 0xFFFFFFFF)
    crate = scene.add_box(size=0.3, position=(-0.5, 3.0, 0))
    seen = []
    for _ in range(180):
        scene.step(DT)
        seen += [(e.kind, {e.a, e.b}) for e in scene.contact_events() if e.sensor]
    assert ("begin", {gate, ghost}) in seen and ("end", {gate, ghost}) in seen
    assert ("begin", {gate, crate}) in seen
    assert abs(scene.position(crate)[1] - 1.25) < 0.01  # on the table
    assert abs(scene.position(ghost)[1] - 0.15) < 0.01  # through it, on the floor
    assert scene.position(table) == (0.0, 1.0, 0.0) and scene.is_resting(table)


def test_forces_torques_and_impulses_change_the_motion_as_they_should():
    scene = torvik.Scene(gravity=(0, 0, 0), sleeping=False)
    m, a = 3.0, 0.5
    box = scene.add_box(size=a, mass=m)
    moment = m * a * a / 6  # of a cube about any axis
    scene.apply_impulse(box, (1.5, 0, 0))
    assert scene.velocity(box) == (0.5, 0.0, 0.0) and scene.angular_velocity(box) == (0, 0, 0)
    # Off the centre: the same push, and a spin (r x J) / I.
    scene.apply_impulse(box, (0, 0.6, 0), world_point=(0.25, 0, 0))
    vx, vy, vz = scene.velocity(box)
    assert math.isclose(vy, 0.2) and math.isclose(scene.angular_velocity(box)[2],
                                                  0.25 * 0.6 / moment)
    still = torvik.Scene(gravity=(0, 0, 0), sleeping=False)
    held = still.add_box(size=a, mass=m)
    still.apply_force(held, (6.0, 0, 0))
    still.apply_force(held, (6.0, 0, 0))  # forces add up until the step
    still.apply_torque(held, (0, 0.5 * moment, 0))
    still.step(0.1)
    assert math.isclose(still.velocity(held)[0], 12.0 / m * 0.1, rel_tol=1e-9)
    assert math.isclose(still.angular_velocity(held)[1], 0.05, rel_tol=1e-9)
    still.step(0.1)  # and are cleared after it
    assert math.isclose(still.velocity(held)[0], 0.4, rel_tol=1e-9)
    # set_pose places the body and keeps its speed.
    still.set_pose(held, (5, 6, 7), (0, 0, 1, 1))
    assert still.position(held) == (5, 6, 7)
    assert np.allclose(still.orientation(held), (0, 0, math.sqrt(0.5), math.sqrt(0.5)))
    assert math.isclose(still.velocity(held)[0], 0.4, rel_tol=1e-9)


def scene_of_every_kind():
    scene = torvik.Scene()
    scene.add_plane(0.0, 1, 1)
    ids = {"dynamic": scene.add_box(position=(0, 3, 0)),
           "kinematic": scene.add_box(position=(3, 3, 0), motion="kinematic"),
           "static": scene.add_box(position=(6, 3, 0), motion="static")}
    scene.step(DT)
    return scene, ids


BAD_CALLS = [
    (lambda s, i: s.add_box(motion="flying"), ValueError, "motion must be one of"),
    (lambda s, i: s.add_box(motion=0), TypeError, "motion"),
    (lambda s, i: s.add_box(layer=-1), ValueError, "layer must be from 0 to 2"),
    (lambda s, i: s.add_box(mask=2 ** 32), ValueError, "mask"),
    (lambda s, i: s.add_box(layer=1.0), TypeError, "layer"),
    (lambda s, i: s.add_box(sensor=1), TypeError, "sensor"),
    (lambda s, i: s.add_box(motion="static", velocity=(1, 0, 0)), ValueError, "static"),
    (lambda s, i: s.apply_force(i["static"], (1, 0, 0)), ValueError, "static"),
    (lambda s, i: s.apply_impulse(i["kinematic"], (1, 0, 0)), ValueError, "kinematic"),
    (lambda s, i: s.apply_force(i["dynamic"], (math.nan, 0, 0)), ValueError, "force.x"),
    (lambda s, i: s.apply_force(i["dynamic"], (1e12, 0, 0)), ValueError, "force per mass"),
    (lambda s, i: s.apply_force(i["dynamic"], (1, 0, 0), world_point="x"), TypeError,
     "world_point"),
    (lambda s, i: s.apply_torque(i["dynamic"], (0, 0)), ValueError, "torque"),
    (lambda s, i: s.apply_impulse(i["dynamic"], (0, 1e9, 0)), ValueError, "velocity after"),
    (lambda s, i: s.set_pose(i["dynamic"], (0, 1, 0), (0, 0, 0, 0)), ValueError, "orientation"),
    (lambda s, i: s.set_pose(i["dynamic"], (0, math.inf, 0)), ValueError, "position.y"),
    (lambda s, i: s.set_velocity(i["static"], (1, 0, 0)), ValueError, "static box"),
    (lambda s, i: s.set_resting(i["kinematic"], True), ValueError, "kinematic"),
    (lambda s, i: s.move_kinematic(i["dynamic"], (0, 0, 0), dt=DT), ValueError,
     "not kinematic"),
    (lambda s, i: s.move_kinematic(i["kinematic"], (0, 0, 0), dt=0.0), ValueError, "dt"),
    (lambda s, i: s.move_kinematic(i["kinematic"], (0, 0, 0), dt="x"), TypeError, "dt"),
    (lambda s, i: s.move_kinematic(i["kinematic"], (0, 0, 0), (0, 0, 0, 0), dt=DT), ValueError,
     "orientation"),
]


def test_bulk_setters_leave_static_boxes_alone():
    scene, ids = scene_of_every_kind()
    values = np.zeros((3, 3))
    values[scene.index_of(ids["dynamic"])] = (1, 2, 3)
    values[scene.index_of(ids["kinematic"])] = (0, 0, 4)
    scene.set_velocities(values)
    scene.set_angular_velocities(values)
    assert scene.velocity(ids["kinematic"]) == (0, 0, 4)
    assert scene.angular_velocity(ids["dynamic"]) == (1, 2, 3)
    values[scene.index_of(ids["static"])] = (0, 1, 0)
    with pytest.raises(ValueError, match="static box"):
        scene.set_velocities(values * 2)
    assert scene.velocity(ids["dynamic"]) == (1, 2, 3)  # all or none


@pytest.mark.parametrize("call,error,field", BAD_CALLS)
def test_bad_input_is_refused_naming_the_field_and_changes_nothing(call, error, field):
    scene, ids = scene_of_every_kind()
    reference, _ = scene_of_every_kind()
    with pytest.raises(error, match=field):
        call(scene, ids)
    assert len(scene) == 3 and digest(scene) == digest(reference)
    for _ in range(20):  # nothing held over either: the next steps are the same
        scene.step(DT)
        reference.step(DT)
    assert digest(scene) == digest(reference)
