// torvik.BodyId, torvik.ContactEvent and torvik.SleepEvent: small immutable
// values (hashable, comparable, picklable), and how a Python argument names
// a body of a scene.
#include <sstream>
#include <string>

#include "binding.hpp"

namespace torvik::python {

namespace {

// A comparison that returns NotImplemented lets Python try the other operand and then fall back to
// identity, so a BodyId == 3 is False, not an error. The singleton belongs to Python, so borrowing
// takes a reference of its own for the caller.
py::object notImplemented() { return py::reinterpret_borrow<py::object>(Py_NotImplemented); }

// An id that fails valid() stands for static geometry in the records below and reads as None in
// Python.
py::object optionalId(const kit::BodyId& id) {
    if (!id.valid()) return py::none();
    return py::cast(id);
}

// Begin is tested by name and every other value reads as "end", so a new enumerator would need a
// case here.
const char* contactKind(kit::ContactEvent::Kind k) {
    return k == kit::ContactEvent::Kind::Begin ? "begin" : "end";
}

const char* sleepKind(kit::SleepEvent::Kind k) {
    return k == kit::SleepEvent::Kind::FellAsleep ? "fell_asleep" : "woke";
}

// The two doubles are compared exactly, with no tolerance. A copy equals its source, but an event
// holding a NaN would not even equal itself.
bool sameEvent(const kit::ContactEvent& x, const kit::ContactEvent& y) {
    return x.kind == y.kind && x.a == y.a && x.b == y.b && x.shape == y.shape &&
           x.sensor == y.sensor && x.normalImpulse == y.normalImpulse &&
           x.approachSpeed == y.approachSpeed;
}

// 17 significant digits are enough for a double to come back exactly when the text is parsed. The
// stream drops trailing zeros, so 0.5 prints as 0.5, while 0.1 prints as 0.10000000000000001.
std::string number17(double v) {
    std::ostringstream os;
    os.precision(17);
    os << v;
    return os.str();
}

// The constructor and the unpickling of BodyId both read their words through this, so both apply
// the same range and give the same message, such as "BodyId: index must be an integer, got str".
std::uint32_t word(py::handle value, const char* field) { return bits32(value, field, "BodyId"); }

}  // namespace

// The text is a valid constructor call, so it can be pasted back into Python. Error messages about
// bodies use it as well.
std::string idRepr(const kit::BodyId& id) {
    return "BodyId(index=" + std::to_string(id.index) +
           ", generation=" + std::to_string(id.generation) + ")";
}

// A wrong type is a TypeError and a handle the scene does not contain is a ValueError, so a script
// can tell a coding mistake from a body that has gone. where opens each message and should name
// the Python call.
kit::BodyId bodyArg(const kit::Scene& scene, py::handle value, const char* where) {
    if (!py::isinstance<kit::BodyId>(value)) {
        std::string hint;
        // Python and numpy integers both pass PyIndex_Check, and so does bool, which is ruled out
        // by hand. Passing 3 therefore gets the hint about id_of, while True or "box" gets only
        // the type error.
        if (PyIndex_Check(value.ptr()) && !PyBool_Check(value.ptr()))
            hint = " (scene.id_of(i) gives the handle of the body at index i)";
        throw py::type_error(
            std::string(where) + ": body must be a torvik.BodyId, got " +
            py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>() + hint);
    }
    const kit::BodyId id = value.cast<kit::BodyId>();
    // The right type is not enough, because a handle outlives its body on the Python side. The
    // scene itself has to confirm it before the id goes back to the caller.
    if (!scene.contains(id))
        throw py::value_error(std::string(where) + ": body " + idRepr(id) +
                              " is not in the scene (removed, or never of it)");
    return id;
}

// BodyId is registered first because getters of the later classes return it. pybind11 writes type
// names into a signature when the function is defined, and converting a BodyId to Python needs the
// class registered by then.
void bindHandles(py::module_& m) {
    py::class_<kit::BodyId>(m, "BodyId", R"doc(
A body's handle: BodyId(index, generation), immutable and hashable.

Scene.add_box returns one, and every per-body call takes one. It stays the
body's name until the body is removed; a later body may reuse the index,
never the generation, so a handle of a removed body is refused (ValueError),
never mistaken for another. Its place in the scene's arrays is
scene.index_of(id), which changes when another body is removed.)doc")
        .def(py::init([](py::handle index, py::handle generation) {
                 // Only the range of the two words is checked here. Whether such a body exists is
                 // asked later, when bodyArg meets a scene. The braces evaluate left to right, so
                 // a bad index is reported before a bad generation.
                 return kit::BodyId{word(index, "index"), word(generation, "generation")};
             }),
             py::arg("index"), py::arg("generation"))
        .def_property_readonly(
            "index", [](const kit::BodyId& id) { return id.index; },
            "The slot of the scene's handle table (not the array index).")
        .def_property_readonly("generation", [](const kit::BodyId& id) { return id.generation; })
        .def("__repr__", &idRepr)
        .def("__eq__",
             [](const kit::BodyId& a, py::handle b) -> py::object {
                 // The type test has to come before the cast, which would throw on a foreign type
                 // instead of letting Python go on with the comparison.
                 if (!py::isinstance<kit::BodyId>(b)) return notImplemented();
                 return py::bool_(a == b.cast<kit::BodyId>());
             })
        .def("__ne__",
             [](const kit::BodyId& a, py::handle b) -> py::object {
                 if (!py::isinstance<kit::BodyId>(b)) return notImplemented();
                 return py::bool_(a != b.cast<kit::BodyId>());
             })
        .def("__hash__",
             [](const kit::BodyId& id) {
                 // A class that defines __eq__ without __hash__ becomes unhashable in Python. The
                 // hash is that of the plain tuple, so BodyId(3, 1) hashes like (3, 1), though the
                 // two do not compare equal.
                 return py::hash(py::make_tuple(id.index, id.generation));
             })
        .def(py::pickle(
            [](const kit::BodyId& id) { return py::make_tuple(id.index, id.generation); },
            [](const py::tuple& t) {
                if (t.size() != 2) throw py::value_error("BodyId: bad pickled state");
                // Restored words pass the constructor's checks again, so a state holding -1 or
                // 2**32 is a ValueError and does not wrap to another handle.
                return kit::BodyId{word(t[0], "index"), word(t[1], "generation")};
            }));

    py::class_<kit::ContactEvent>(m, "ContactEvent", R"doc(
A change of touching in the last step (Scene.contact_events()).

kind: "begin" or "end". a: the first body (a BodyId); b: the other body, or
None when it is static geometry, then shape is its index (the value
add_plane, add_plate or add_quad returned), else None. sensor: one of the two
is a sensor (it pushed nothing). On "begin", normal_impulse (N s) sums over
the pair's points the largest normal impulse each gave at once in the step,
about the mass times the speed stopped for an impact, and approach_speed
(m/s) is the fastest closing speed of a point at the step's start; on "end"
both are 0.)doc")
        .def_property_readonly("kind",
                               [](const kit::ContactEvent& e) { return contactKind(e.kind); })
        .def_property_readonly("a", [](const kit::ContactEvent& e) { return e.a; })
        .def_property_readonly("b", [](const kit::ContactEvent& e) { return optionalId(e.b); })
        .def_property_readonly("shape",
                               [](const kit::ContactEvent& e) -> py::object {
                                   // A negative number means no static geometry. 0 is a real
                                   // index, so the test must not be a plain truth test.
                                   if (e.shape < 0) return py::none();
                                   return py::int_(e.shape);
                               })
        .def_readonly("sensor", &kit::ContactEvent::sensor)
        .def_readonly("normal_impulse", &kit::ContactEvent::normalImpulse)
        .def_readonly("approach_speed", &kit::ContactEvent::approachSpeed)
        .def("__repr__",
             [](const kit::ContactEvent& e) {
                 std::string r =
                     std::string("ContactEvent('") + contactKind(e.kind) + "', a=" + idRepr(e.a);
                 // One of b and shape is shown, decided by the same valid() test that makes the b
                 // property None. An "end" against geometry 4 reads ContactEvent('end',
                 // a=BodyId(index=2, generation=1), shape=4).
                 r += e.b.valid() ? ", b=" + idRepr(e.b) : ", shape=" + std::to_string(e.shape);
                 if (e.sensor) r += ", sensor=True";
                 if (e.kind == kit::ContactEvent::Kind::Begin)
                     r += ", normal_impulse=" + number17(e.normalImpulse) +
                          ", approach_speed=" + number17(e.approachSpeed);
                 return r + ")";
             })
        .def("__eq__",
             [](const kit::ContactEvent& a, py::handle b) -> py::object {
                 // There is no __ne__ here: Python derives != by inverting this answer.
                 if (!py::isinstance<kit::ContactEvent>(b)) return notImplemented();
                 return py::bool_(sameEvent(a, b.cast<kit::ContactEvent>()));
             })
        .def("__hash__",
             [](const kit::ContactEvent& e) {
                 // sensor and the two doubles are left out. Events that differ only there share a
                 // hash and are told apart by sameEvent, while equal events agree on each hashed
                 // field, as a dict or set requires.
                 return py::hash(py::make_tuple(static_cast<int>(e.kind), e.a.index, e.a.generation,
                                                e.b.index, e.b.generation, e.shape));
             })
        .def(py::pickle(
            [](const kit::ContactEvent& e) {
                // The order of these nine values is the contract with the loader below, which
                // reads them by position. b is stored as its raw words even when it is not valid,
                // so an event against static geometry comes back with b still None.
                return py::make_tuple(static_cast<int>(e.kind), e.a.index, e.a.generation,
                                      e.b.index, e.b.generation, e.shape, e.sensor, e.normalImpulse,
                                      e.approachSpeed);
            },
            [](const py::tuple& t) {
                if (t.size() != 9) throw py::value_error("ContactEvent: bad pickled state");
                kit::ContactEvent e;
                // 0 is read as Begin and every other number as End, while the state holds the
                // enumerator's own number. Begin must therefore stay 0 for the round trip to hold.
                e.kind = t[0].cast<int>() == 0 ? kit::ContactEvent::Kind::Begin
                                               : kit::ContactEvent::Kind::End;
                e.a = {t[1].cast<std::uint32_t>(), t[2].cast<std::uint32_t>()};
                e.b = {t[3].cast<std::uint32_t>(), t[4].cast<std::uint32_t>()};
                e.shape = t[5].cast<int>();
                e.sensor = t[6].cast<bool>();
                e.normalImpulse = t[7].cast<double>();
                e.approachSpeed = t[8].cast<double>();
                return e;
            }));

    py::class_<kit::SleepEvent>(m, "SleepEvent", R"doc(
A body that fell asleep or woke in the last step (Scene.sleep_events()).

kind: "fell_asleep" or "woke"; body: its BodyId.)doc")
        .def_property_readonly("kind", [](const kit::SleepEvent& e) { return sleepKind(e.kind); })
        .def_property_readonly("body", [](const kit::SleepEvent& e) { return e.body; })
        .def("__repr__",
             [](const kit::SleepEvent& e) {
                 return std::string("SleepEvent('") + sleepKind(e.kind) + "', " + idRepr(e.body) +
                        ")";
             })
        .def("__eq__",
             [](const kit::SleepEvent& a, py::handle b) -> py::object {
                 if (!py::isinstance<kit::SleepEvent>(b)) return notImplemented();
                 // This refers to the C++ value inside b without copying it. Python keeps b alive
                 // for the length of the call.
                 const auto& o = b.cast<const kit::SleepEvent&>();
                 return py::bool_(a.kind == o.kind && a.body == o.body);
             })
        .def("__hash__",
             [](const kit::SleepEvent& e) {
                 // kind is part of the hash, so the falling asleep and the waking of one body are
                 // separate keys.
                 return py::hash(
                     py::make_tuple(static_cast<int>(e.kind), e.body.index, e.body.generation));
             })
        .def(py::pickle(
            [](const kit::SleepEvent& e) {
                return py::make_tuple(static_cast<int>(e.kind), e.body.index, e.body.generation);
            },
            [](const py::tuple& t) {
                if (t.size() != 3) throw py::value_error("SleepEvent: bad pickled state");
                kit::SleepEvent e;
                // As with contact events, the round trip needs FellAsleep to stay number 0, since
                // every other number loads as Woke.
                e.kind = t[0].cast<int>() == 0 ? kit::SleepEvent::Kind::FellAsleep
                                               : kit::SleepEvent::Kind::Woke;
                e.body = {t[1].cast<std::uint32_t>(), t[2].cast<std::uint32_t>()};
                return e;
            }));
    // Unlike the events, a RayHit has no __eq__, __hash__ or pickling of its own, so two hits with
    // the same numbers compare by identity and are unequal.
    py::class_<RayHitValue>(m, "RayHit", R"doc(
What a ray met (Scene.ray_cast, Scene.ray_cast_all).

body: the BodyId, or None for static geometry, then shape is its index
(else None); point and normal (the unit outward normal of the surface
there) as (x, y, z); distance along the unit direction. A ray that starts
inside a box, or behind a plane, hits it at distance 0 with the normal
against the direction.)doc")
        .def_property_readonly("body", [](const RayHitValue& h) { return optionalId(h.body); })
        .def_property_readonly("shape",
                               [](const RayHitValue& h) -> py::object {
                                   if (h.shape < 0) return py::none();
                                   return py::int_(h.shape);
                               })
        .def_property_readonly("point",
                               [](const RayHitValue& h) {
                                   return py::make_tuple(h.point.x, h.point.y, h.point.z);
                               })
        .def_property_readonly("normal",
                               [](const RayHitValue& h) {
                                   return py::make_tuple(h.normal.x, h.normal.y, h.normal.z);
                               })
        .def_readonly("distance", &RayHitValue::distance)
        .def("__repr__", [](const RayHitValue& h) {
            std::string r = "RayHit(";
            // The text names whichever was hit, the body or the static geometry, and leaves out
            // the one that would be None.
            r += h.body.valid() ? "body=" + idRepr(h.body) : "shape=" + std::to_string(h.shape);
            return r + ", distance=" + number17(h.distance) + ", point=(" + number17(h.point.x) +
                   ", " + number17(h.point.y) + ", " + number17(h.point.z) + "), normal=(" +
                   number17(h.normal.x) + ", " + number17(h.normal.y) + ", " +
                   number17(h.normal.z) + "))";
        });

    py::class_<OverlapValue>(m, "OverlapHit", R"doc(
What a query box overlaps or touches (Scene.overlap_box): body (a BodyId)
and shape None, or body None and shape the index of the static geometry.)doc")
        .def_property_readonly("body", [](const OverlapValue& h) { return optionalId(h.body); })
        .def_property_readonly("shape",
                               [](const OverlapValue& h) -> py::object {
                                   if (h.shape < 0) return py::none();
                                   return py::int_(h.shape);
                               })
        .def("__repr__", [](const OverlapValue& h) {
            // The parentheses around the choice are needed, because + binds tighter than ?: and
            // would otherwise pull the opening text into the condition.
            return "OverlapHit(" +
                   (h.body.valid() ? "body=" + idRepr(h.body)
                                   : "shape=" + std::to_string(h.shape)) +
                   ")";
        });
}

}  // namespace torvik::python
