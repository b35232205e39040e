import math

import numpy as np
import pytest

import torvik
import torvik.scenes
from conftest import digest, state_of


def test_crate_lands_on_the_floor_and_rests(crate_scene):
    profile = None
    for _ in range(240):
        profile = crate_scene.step(1 / 120)
    assert isinstance(profile, torvik.StepProfile)
    assert profile.total_time >= 0.0
    assert crate_scene.step_count == 240
    assert math.isclose(crate_scene.time, 2.0, rel_tol=1e-12)
    crate = crate_scene.id_of(0)
    x, y, z = crate_scene.position(crate)
    assert abs(y - 0.2) < 0.01
    assert crate_scene.is_resting(crate) and crate_scene.resting_count() == 1
    assert crate_scene.kinetic_energy() == 0.0
    assert crate_scene.all_finite()


def test_step_by_keyword_from_a_subclass_and_its_profile():
    class Pile(torvik.Scene):
        pass

    scenes = [torvik.scenes.stack(boxes=3), Pile()]
    scenes[1].add_plane(0.0, 1, 1)
    for k in range(3):
        scenes[1].add_box(size=1.0, density=1.0, friction=0.5, restitution=0.0,
                          position=(0.0, 0.5 + k * 1.001, 0.0))
    for scene in scenes:
        first = scene.step(dt=1 / 60)
        second = scene.step(1 / 60)
        assert first is not second and first.bodies_moved == 3 and scene.step_count == 2
        assert repr(first).startswith("StepProfile(bodies_moved=3, ")
        with pytest.raises(AttributeError):
            first.contacts = 0
    assert scenes[0].positions.tobytes() == scenes[1].positions.tobytes()
    with pytest.raises(TypeError):
        torvik.StepProfile()

    class Unready(torvik.Scene):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match="__init__"):
        Unready().step(1 / 60)


def test_add_box_keywords_reach_the_kit():
    scene = torvik.Scene(gravity=(0.0, 0.0, 0.0))
    a = scene.add_box(size=2.0, mass=8.0, position=(1, 2, 3), orientation=(0, 0, 2, 0),
                      velocity=(1, 0, 0), angular_velocity=(0, 0, 3), friction=0.7,
                      restitution=0.2)
    b = scene.add_box(size=(1, 2, 3), density=2.0, resting=True, velocity=(5, 0, 0))
    assert scene.sizes.tolist() == [[2, 2, 2], [1, 2, 3]]
    assert scene.masses.tolist() == [8.0, 12.0]
    assert scene.orientations[0].tolist() == [0, 0, 1, 0]  # normalised on the way in
    assert scene.frictions.tolist() == [0.7, 0.5] and scene.restitutions.tolist() == [0.2, 0.3]
    assert scene.velocity(a) == (1, 0, 0) and scene.angular_velocity(a) == (0, 0, 3)
    assert scene.velocity(b) == (0, 0, 0) and scene.states.tolist() == [0, -1]


def test_settings_round_trip_and_refusals():
    scene = torvik.Scene(substeps=8, stepper="drivers", gravity=[0, -1, 0], sleeping=False)
    s = scene.settings
    assert (s["substeps"], s["stepper"], s["gravity"], s["sleeping"]) == (8, "drivers",
                                                                           (0, -1, 0), False)
    assert set(s) == set(torvik.setting_names())
    scene.configure(stepper="solver", pair_pass="sweep_and_prune")
    assert scene.settings["stepper"] == "solver" and scene.settings["substeps"] == 8
    cases = [
        (dict(substepz=1), TypeError, "substepz"),
        (dict(substeps=1.5), TypeError, "substeps"),
        (dict(gravity=(0, 1)), ValueError, "gravity"),
        (dict(gravity=(0, "a", 0)), TypeError, "gravity.y"),
        (dict(gravity=(0, math.nan, 0)), ValueError, "gravity"),
        (dict(stepper="fast"), ValueError, "stepper"),
        (dict(threads=-1), ValueError, "threads"),
        (dict(sleeping="yes"), TypeError, "sleeping"),
    ]
    for kwargs, error, field in cases:
        with pytest.raises(error, match=field):
            scene.configure(**kwargs)
        with pytest.raises(error, match=field):
            torvik.Scene(**kwargs)
    assert scene.settings == dict(s, stepper="solver", pair_pass="sweep_and_prune")


BAD_BOXES = [
    (dict(size=(1, -1, 1)), ValueError, "size.y"),
    (dict(size="big"), TypeError, "size"),
    (dict(size=(1, 1)), ValueError, "size"),
    (dict(mass=-2.0), ValueError, "mass"),
    (dict(mass=1.0, density=2.0), ValueError, "mass or density"),
    (dict(density=math.inf), ValueError, "density"),
    (dict(position=(0, math.nan, 0)), ValueError, "position"),
    (dict(position=(0, None, 0)), TypeError, "position.y"),
    (dict(orientation=(0, 0, 0, 0)), ValueError, "orientation"),
    (dict(orientation=(0, 0, 1)), ValueError, "orientation"),
    (dict(velocity=(1e9, 0, 0)), ValueError, "velocity"),
    (dict(angular_velocity=(0, 0, 1e9)), ValueError, "angular_velocity"),
    (dict(restitution=1.5), ValueError, "restitution"),
    (dict(friction=-0.1), ValueError, "friction"),
    (dict(linear_drag=math.nan), ValueError, "linear_drag"),
    (dict(resting=1), TypeError, "resting"),
    (dict(colour="red"), TypeError, "colour"),
]


@pytest.mark.parametrize("kwargs,error,field", BAD_BOXES)
def test_bad_box_is_refused_naming_the_field_and_changes_nothing(crate_scene, kwargs, error,
                                                                 field):
    before = state_of(crate_scene)
    with pytest.raises(error, match=field):
        crate_scene.add_box(**kwargs)
    assert len(crate_scene) == 1
    after = state_of(crate_scene)
    assert all(np.array_equal(before[k], after[k]) for k in before)


def test_bad_calls_are_refused_and_change_nothing(crate_scene):
    cases = [
        (lambda s: s.add_plane(0.0, 3, 1), ValueError, "axis"),
        (lambda s: s.add_plane(0.0, 1, 0), ValueError, "side"),
        (lambda s: s.add_plane("low", 1, 1), TypeError, "coord"),
        (lambda s: s.add_quad([(0, 0, 0)] * 4), ValueError, "area"),
        (lambda s: s.add_quad([(0, 0, 0)] * 3), ValueError, "corners"),
        (lambda s: s.add_plate([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], (0, 0, 0), 1, 1),
         ValueError, "normal"),
        (lambda s: s.step(0.0), ValueError, "dt"),
        (lambda s: s.step(2.0), ValueError, "dt"),
        (lambda s: s.step("x"), TypeError, "dt"),
        (lambda s: s.step(), TypeError, "dt"),
        (lambda s: s.step(0.01, 0.01), TypeError, "dt"),
        (lambda s: s.step(t=0.01), TypeError, "dt"),
        (lambda s: s.set_velocity(0, (0, 0, 0)), TypeError, "body must be a torvik.BodyId"),
        (lambda s: s.set_velocity(torvik.BodyId(5, 0), (0, 0, 0)), ValueError,
         r"BodyId\(index=5, generation=0\) is not in the scene"),
        (lambda s: s.set_velocity(s.id_of(0), (math.inf, 0, 0)), ValueError, "velocity"),
        (lambda s: s.set_friction(s.id_of(0), -1.0), ValueError, "friction"),
        (lambda s: s.set_restitution(s.id_of(0), 2.0), ValueError, "restitution"),
        (lambda s: s.set_velocities(np.zeros((2, 3))), ValueError, "shape"),
        (lambda s: s.reserve(-1), ValueError, "bodies"),
    ]
    before, statics = digest(crate_scene), crate_scene.static_count
    for call, error, field in cases:
        with pytest.raises(error, match=field):
            call(crate_scene)
    assert digest(crate_scene) == before and crate_scene.static_count == statics
    assert crate_scene.step_count == 0


def test_bulk_velocities_are_all_or_none():
    scene = torvik.scenes.stack(boxes=3, gravity=(0, 0, 0))
    with pytest.raises(ValueError, match="body 2"):
        scene.set_velocities([[1, 0, 0], [2, 0, 0], [1e9, 0, 0]])
    assert not scene.velocities.any()
    scene.set_velocities([[1, 0, 0], [2, 0, 0], [3, 0, 0]])
    scene.set_angular_velocities(np.ones((3, 3)))
    assert scene.velocities[:, 0].tolist() == [1, 2, 3] and (scene.angular_velocities == 1).all()


def test_friction_set_later_equals_friction_given_at_the_start():
    a = torvik.scenes.pile(boxes=20, friction=0.2)
    b = torvik.scenes.pile(boxes=20, friction=0.9)
    for body in b.ids():
        b.set_friction(body, 0.2)
    for _ in range(60):
        a.step(1 / 60)
        b.step(1 / 60)
    assert digest(a) == digest(b)


def test_python_steps_give_the_bits_of_the_cpp_loop():
    a = torvik.scenes.pile(boxes=40)
    b = torvik.scenes.pile(boxes=40)
    for _ in range(50):
        a.step(1 / 60)
    torvik._core._step_loop(b, 1 / 60, 50)
    assert digest(a) == digest(b)


def test_messages_use_python_names():
    scene = torvik.Scene()
    with pytest.raises(ValueError, match=r"^Scene\.add_box: angular_velocity"):
        scene.add_box(angular_velocity=(0, 1e9, 0))
    with pytest.raises(ValueError, match=r"^Scene\.configure: threads"):
        scene.configure(threads=1000)
