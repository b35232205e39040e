// torvik.Scene: each kit::Scene call mapped once, with Python's names and
// errors; the per-body arrays as NumPy views over the kit's own memory.
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "binding.hpp"

namespace torvik::python {

namespace {

// The base object of a view: keeps the scene alive and counts the views.
struct ViewKeeper {
    py::object owner;
    PyScene* scene;
    ViewKeeper(py::object o, PyScene* s) : owner(std::move(o)), scene(s) { ++scene->views; }
    ViewKeeper(const ViewKeeper&) = delete;
    ViewKeeper& operator=(const ViewKeeper&) = delete;
    ~ViewKeeper() { --scene->views; }
};

// A read-only view of one per-body array: (bodies, columns), or (bodies,).
py::array view(py::object self, const BodyField& f) {
    PyScene& s = self.cast<PyScene&>();
    const auto n = static_cast<py::ssize_t>(s.scene.bodyCount());
    py::object keeper = py::cast(new ViewKeeper(self, &s), py::return_value_policy::take_ownership);
    std::vector<py::ssize_t> shape{n}, strides;
    const void* data;
    py::dtype type = f.doubles ? py::dtype::of<double>() : py::dtype::of<int>();
    const py::ssize_t item = type.itemsize();
    static const double kEmpty[4] = {};
    if (f.doubles) {
        data = (s.scene.*f.doubles)().data();
    } else {
        data = (s.scene.*f.ints)().data();
    }
    if (data == nullptr) data = kEmpty;  // no bodies: still a view, never a copy
    if (f.columns > 0) {
        shape.push_back(f.columns);
        strides = {f.columns * item, item};
    } else {
        strides = {item};
    }
    py::array a(type, shape, strides, data, keeper);
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

std::array<kit::Vec3, 4> corners(py::handle value, const char* where) {
    if (py::isinstance<py::str>(value) || !PySequence_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": corners must be a sequence of 4 points");
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    if (seq.size() != 4)
        throw py::value_error(std::string(where) + ": corners must have 4 points, got " +
                              std::to_string(seq.size()));
    std::array<kit::Vec3, 4> c;
    for (std::size_t k = 0; k < 4; ++k)
        c[k] = vec3(seq[k], "corners[" + std::to_string(k) + "]", where);
    return c;
}

kit::BoxDesc boxDesc(const py::kwargs& kw) {
    const char* w = "Scene.add_box";
    kit::BoxDesc d;
    bool massGiven = false, densityGiven = false;
    for (auto item : kw) {
        const std::string key = py::str(item.first);
        const py::handle v = item.second;
        if (key == "size") {
            if (PyNumber_Check(v.ptr()) && !PySequence_Check(v.ptr())) {
                const double e = number(v, "size", w);
                d.size = {e, e, e};
            } else {
                d.size = vec3(v, "size", w);
            }
        } else if (key == "mass") {
            massGiven = !v.is_none();
            if (massGiven) d.mass = number(v, "mass", w);
        } else if (key == "density") {
            densityGiven = !v.is_none();
            if (densityGiven) d.density = number(v, "density", w);
        } else if (key == "position") {
            d.position = vec3(v, "position", w);
        } else if (key == "orientation") {
            if (py::isinstance<py::str>(v) || !PySequence_Check(v.ptr()))
                throw py::type_error(std::string(w) +
                                     ": orientation must be a sequence of 4 numbers (x, y, z, w)");
            const py::sequence q = py::reinterpret_borrow<py::sequence>(v);
            if (q.size() != 4)
                throw py::value_error(std::string(w) +
                                      ": orientation must have 4 values (x, y, "
                                      "z, w), got " +
                                      std::to_string(q.size()));
            d.orientation = {number(q[0], "orientation.x", w), number(q[1], "orientation.y", w),
                             number(q[2], "orientation.z", w), number(q[3], "orientation.w", w)};
        } else if (key == "velocity") {
            d.velocity = vec3(v, "velocity", w);
        } else if (key == "angular_velocity") {
            d.angularVelocity = vec3(v, "angular_velocity", w);
        } else if (key == "restitution") {
            d.restitution = number(v, "restitution", w);
        } else if (key == "friction") {
            d.friction = number(v, "friction", w);
        } else if (key == "linear_drag") {
            d.linearDrag = number(v, "linear_drag", w);
        } else if (key == "quad_drag") {
            d.quadDrag = number(v, "quad_drag", w);
        } else if (key == "angular_drag") {
            d.angularDrag = number(v, "angular_drag", w);
        } else if (key == "resting") {
            if (!PyBool_Check(v.ptr()))
                throw py::type_error(std::string(w) + ": resting must be a bool");
            d.resting = v.cast<bool>();
        } else {
            throw py::type_error(std::string(w) + ": unexpected keyword argument '" + key + "'");
        }
    }
    if (massGiven && densityGiven)
        throw py::value_error(std::string(w) + ": give mass or density, not both");
    if (massGiven && d.mass == 0.0)
        throw py::value_error(std::string(w) + ": mass must be positive and finite, got 0");
    return d;
}

py::tuple tuple3(const kit::Vec3& v) { return py::make_tuple(v.x, v.y, v.z); }

// Sets every body's vector through `set`; on a refusal, puts back the values
// already changed, so that the scene is as it was.
template <class Get, class Set>
void setAll(PyScene& s, const char* name, py::array_t<double, py::array::forcecast> values, Get get,
            Set set) {
    const int n = s.scene.bodyCount();
    if (values.ndim() != 2 || values.shape(0) != n || values.shape(1) != 3)
        throw py::value_error(std::string("Scene.set_") + name + ": values must have shape (" +
                              std::to_string(n) + ", 3)");
    auto v = values.unchecked<2>();
    std::vector<kit::Vec3> old(static_cast<std::size_t>(n));
    int i = 0;
    try {
        for (; i < n; ++i) {
            old[static_cast<std::size_t>(i)] = get(i);
            set(i, kit::Vec3{v(i, 0), v(i, 1), v(i, 2)});
        }
    } catch (const std::invalid_argument& e) {
        for (int k = 0; k < i; ++k) set(k, old[static_cast<std::size_t>(k)]);
        throw py::value_error(pythonMessage(e.what()) + " (body " + std::to_string(i) + ")");
    }
}

}  // namespace

void bindScene(py::module_& m) {
    py::class_<ViewKeeper>(m, "_ViewKeeper");

    auto cls = py::class_<PyScene>(m, "Scene", R"doc(
A scene of boxes, static planes, plates and quadrilaterals.

Scene(**settings): the settings by name (torvik.setting_names()), e.g.
Scene(gravity=(0, -9.81, 0), substeps=5, stepper="solver").

The per-body arrays (positions, orientations, velocities, angular_velocities,
sizes, masses, frictions, restitutions, states) are read-only NumPy views of
the scene's own memory, live across steps. While a view is alive the scene
refuses (BufferError) to add bodies beyond the room its arrays have; call
reserve(n) before taking views to add up to n bodies. A view shows the
bodies there were when it was taken.)doc");

    cls.def(py::init([](const py::kwargs& kw) {
           auto s = std::make_unique<PyScene>();
           const kit::SceneSettings settings = settingsFrom({}, kw, "Scene");
           kitCall([&] { s->scene.setSettings(settings); });
           return s;
       }))
        .def_property_readonly(
            "settings", [](const PyScene& s) { return settingsDict(s.scene.settings()); },
            "The settings as a dict (a copy; change them with configure()).")
        .def(
            "configure",
            [](PyScene& s, const py::kwargs& kw) {
                s.requireIdle("Scene.configure");
                const kit::SceneSettings settings =
                    settingsFrom(s.scene.settings(), kw, "Scene.configure");
                kitCall([&] { s.scene.setSettings(settings); });
            },
            "Changes the named settings; the others stay.")
        .def(
            "reserve",
            [](PyScene& s, py::handle bodies) {
                s.requireIdle("Scene.reserve");
                const int n = integer(bodies, "bodies", "Scene.reserve");
                if (n > 0) s.requireRoom("Scene.reserve", static_cast<std::size_t>(n));
                kitCall([&] { s.scene.reserve(n); });
            },
            py::arg("bodies"), "Room for this many bodies, so that adding them moves nothing.")
        .def(
            "add_box",
            [](PyScene& s, const py::kwargs& kw) {
                s.requireIdle("Scene.add_box");
                const kit::BoxDesc d = boxDesc(kw);
                if (!s.hasRoom(static_cast<std::size_t>(s.scene.bodyCount()) + 1)) {
                    // Bad input is a ValueError even where the views forbid growing: a box
                    // the kit refuses is refused as such (checked on an empty scene).
                    kit::Scene probe(s.scene.settings());
                    kitCall([&] { return probe.addBox(d); });
                    s.requireRoom("Scene.add_box",
                                  static_cast<std::size_t>(s.scene.bodyCount()) + 1);
                }
                return kitCall([&] { return s.scene.indexOf(s.scene.addBox(d)); });
            },
            R"doc(Adds a box; returns its index.

Keywords: size (3 edge lengths, or one for a cube), mass or density,
position, orientation (x, y, z, w), velocity, angular_velocity, restitution,
friction, linear_drag, quad_drag, angular_drag, resting.)doc")
        .def(
            "add_plane",
            [](PyScene& s, py::handle coord, py::handle axis, py::handle side) {
                const char* w = "Scene.add_plane";
                s.requireIdle(w);
                const double c = number(coord, "coord", w);
                const int a = integer(axis, "axis", w), d = integer(side, "side", w);
                return kitCall([&] { return s.scene.addPlane(c, a, d); });
            },
            py::arg("coord"), py::arg("axis"), py::arg("side"),
            "An infinite plane across axis (0 x, 1 y, 2 z) at coord, free on side (+1 or -1).")
        .def(
            "add_plate",
            [](PyScene& s, py::handle cs, py::handle normal, py::handle side, py::handle axis) {
                const char* w = "Scene.add_plate";
                s.requireIdle(w);
                const auto c = corners(cs, w);
                const kit::Vec3 n = vec3(normal, "normal", w);
                const int d = integer(side, "side", w), a = integer(axis, "axis", w);
                return kitCall([&] { return s.scene.addPlate(c, n, d, a); });
            },
            py::arg("corners"), py::arg("normal"), py::arg("side"), py::arg("axis"),
            "A plate across axis: corners P0 (smaller i and j), P1, P2, P3.")
        .def(
            "add_quad",
            [](PyScene& s, py::handle cs, py::handle normal) {
                const char* w = "Scene.add_quad";
                s.requireIdle(w);
                const auto c = corners(cs, w);
                if (normal.is_none()) return kitCall([&] { return s.scene.addQuad(c); });
                const kit::Vec3 n = vec3(normal, "normal", w);
                return kitCall([&] { return s.scene.addQuad(c, n); });
            },
            py::arg("corners"), py::arg("normal") = py::none(),
            "A quadrilateral; without a normal, counter-clockwise seen from its free side.")
        .def(
            "step",
            [](PyScene& s, py::handle dt) {
                s.requireIdle("Scene.step");
                const double t = number(dt, "dt", "Scene.step");
                py::gil_scoped_release free;
                return kitCall([&] { return s.scene.step(t); });
            },
            py::arg("dt"), "One step of dt seconds (0 < dt <= 1); returns its StepProfile.")
        // ---- read-outs ----
        .def("__len__", [](const PyScene& s) { return s.scene.bodyCount(); })
        .def("__repr__",
             [](const PyScene& s) {
                 return "<torvik.Scene: " + std::to_string(s.scene.bodyCount()) + " bodies, " +
                        std::to_string(s.scene.statics().size()) + " static shapes, " +
                        std::to_string(s.scene.stepCount()) + " steps>";
             })
        .def_property_readonly("body_count", [](const PyScene& s) { return s.scene.bodyCount(); })
        .def_property_readonly("static_count",
                               [](const PyScene& s) { return s.scene.statics().size(); })
        .def_property_readonly("step_count", [](const PyScene& s) { return s.scene.stepCount(); })
        .def_property_readonly("time", [](const PyScene& s) { return s.scene.time(); })
        .def_property_readonly(
            "view_count", [](const PyScene& s) { return s.views; },
            "The views of the scene's arrays that are alive.")
        .def("kinetic_energy", [](const PyScene& s) { return s.scene.kineticEnergy(); })
        .def("resting_count", [](const PyScene& s) { return s.scene.restingCount(); })
        .def("deepest_penetration", [](const PyScene& s) { return s.scene.deepestPenetration(); })
        .def("deepest_overlap", [](const PyScene& s) { return s.scene.deepestOverlap(); })
        .def("all_finite", [](const PyScene& s) { return s.scene.allFinite(); })
        .def(
            "contact_count", [](const PyScene& s) { return s.scene.contacts().size(); },
            "Contact manifolds of the last solver step.")
        .def(
            "position",
            [](const PyScene& s, int i) {
                return tuple3(kitCall([&] { return s.scene.position(s.scene.idOf(i)); }));
            },
            py::arg("body"))
        .def(
            "orientation",
            [](const PyScene& s, int i) {
                const kit::Quat q = kitCall([&] { return s.scene.orientation(s.scene.idOf(i)); });
                return py::make_tuple(q.x, q.y, q.z, q.w);
            },
            py::arg("body"))
        .def(
            "velocity",
            [](const PyScene& s, int i) {
                return tuple3(kitCall([&] { return s.scene.velocity(s.scene.idOf(i)); }));
            },
            py::arg("body"))
        .def(
            "angular_velocity",
            [](const PyScene& s, int i) {
                return tuple3(kitCall([&] { return s.scene.angularVelocity(s.scene.idOf(i)); }));
            },
            py::arg("body"))
        .def(
            "is_resting",
            [](const PyScene& s, int i) { return kitCall([&] { return s.scene.isResting(s.scene.idOf(i)); }); },
            py::arg("body"))
        .def_property_readonly(
            "resting",
            [](const PyScene& s) {
                const auto& st = s.scene.bodyState();
                py::array_t<bool> r(static_cast<py::ssize_t>(st.size()));
                auto o = r.mutable_unchecked<1>();
                for (std::size_t i = 0; i < st.size(); ++i)
                    o(static_cast<py::ssize_t>(i)) = st[i] == -1;
                return r;
            },
            "Bodies at rest: states == -1, a new array (the kit keeps the state as an int; "
            "`states` is the live view).")
        // ---- a host's own changes ----
        .def(
            "set_velocity",
            [](PyScene& s, int i, py::handle v) {
                s.requireIdle("Scene.set_velocity");
                const kit::Vec3 x = vec3(v, "velocity", "Scene.set_velocity");
                kitCall([&] { s.scene.setVelocity(s.scene.idOf(i), x); });
            },
            py::arg("body"), py::arg("velocity"))
        .def(
            "set_angular_velocity",
            [](PyScene& s, int i, py::handle v) {
                s.requireIdle("Scene.set_angular_velocity");
                const kit::Vec3 x = vec3(v, "angular_velocity", "Scene.set_angular_velocity");
                kitCall([&] { s.scene.setAngularVelocity(s.scene.idOf(i), x); });
            },
            py::arg("body"), py::arg("angular_velocity"))
        .def(
            "set_resting",
            [](PyScene& s, int i, bool resting) {
                s.requireIdle("Scene.set_resting");
                kitCall([&] { s.scene.setResting(s.scene.idOf(i), resting); });
            },
            py::arg("body"), py::arg("resting"))
        .def(
            "set_friction",
            [](PyScene& s, int i, py::handle v) {
                s.requireIdle("Scene.set_friction");
                const double f = number(v, "friction", "Scene.set_friction");
                kitCall([&] { s.scene.setFriction(s.scene.idOf(i), f); });
            },
            py::arg("body"), py::arg("friction"))
        .def(
            "set_restitution",
            [](PyScene& s, int i, py::handle v) {
                s.requireIdle("Scene.set_restitution");
                const double r = number(v, "restitution", "Scene.set_restitution");
                kitCall([&] { s.scene.setRestitution(s.scene.idOf(i), r); });
            },
            py::arg("body"), py::arg("restitution"))
        .def(
            "set_velocities",
            [](PyScene& s, py::array_t<double, py::array::forcecast> v) {
                s.requireIdle("Scene.set_velocities");
                setAll(
                    s, "velocities", v, [&](int i) { return s.scene.velocity(s.scene.idOf(i)); },
                    [&](int i, const kit::Vec3& x) { s.scene.setVelocity(s.scene.idOf(i), x); });
            },
            py::arg("values"), "Every body's velocity from an (N, 3) array; all or none.")
        .def(
            "set_angular_velocities",
            [](PyScene& s, py::array_t<double, py::array::forcecast> v) {
                s.requireIdle("Scene.set_angular_velocities");
                setAll(
                    s, "angular_velocities", v, [&](int i) { return s.scene.angularVelocity(s.scene.idOf(i)); },
                    [&](int i, const kit::Vec3& x) { s.scene.setAngularVelocity(s.scene.idOf(i), x); });
            },
            py::arg("values"), "Every body's angular velocity from an (N, 3) array; all or none.");

    for (const BodyField& f : bodyFields()) {
        cls.def_property_readonly(
            f.name, [&f](py::object self) { return view(self, f); },
            "A read-only view of the scene's array (see the class's note on views).");
    }

    // The C++ loop the benchmarks compare with: `steps` steps of dt, no
    // Python in between; returns the wall time in seconds.
    m.def(
        "_step_loop",
        [](PyScene& s, double dt, int steps) {
            s.requireIdle("_step_loop");
            py::gil_scoped_release free;
            const auto t0 = std::chrono::steady_clock::now();
            kitCall([&] {
                for (int k = 0; k < steps; ++k) s.scene.step(dt);
                return 0;
            });
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        py::arg("scene"), py::arg("dt"), py::arg("steps"));
}

}  // namespace torvik::python
