// The extension torvik._core: the kit's scene, its arrays as NumPy views and
// a batch of scenes stepped on threads. Each kit call is mapped in one place
// (scene.cpp for the scene, batch.cpp for the batch); module.cpp holds what
// they share: the settings table, the kit's errors in Python's terms.
#ifndef TORVIK_PYTHON_BINDING_HPP
#define TORVIK_PYTHON_BINDING_HPP

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "torvik/kit.hpp"

namespace torvik::python {

namespace py = pybind11;

// A scene as Python holds it: the kit's scene, the number of NumPy views of
// its arrays that are alive, and whether a batch is stepping it.
//
// The rule for views: a view points into the kit's arrays and keeps the
// scene alive. While any view is alive the scene refuses (BufferError) every
// call that would move those arrays, that is adding a body beyond the room
// the arrays have (Scene.reserve(n) makes room first) or reserving more room;
// so a view never reads freed memory. A view shows the bodies there were
// when it was taken: take it again after adding bodies. Removing a body
// moves nothing (the arrays only get shorter) but moves the last body into
// the removed one's rows, so that a view's rows would no longer be the
// bodies they were and its last row no body at all: while any view is alive
// removal is refused too (BufferError).
struct PyScene {
    kit::Scene scene;
    int views = 0;
    // What another thread does with the scene while the GIL is released (a
    // step of its own or of a batch, a ray cast of many rays), or null.
    const char* busy = nullptr;

    void requireIdle(const char* where) const;
    // With views alive, the viewed arrays must hold `bodies` bodies without
    // moving.
    void requireRoom(const char* where, std::size_t bodies) const;
    bool hasRoom(std::size_t bodies) const;
    // No views alive (removing a body reorders the rows they show).
    void requireNoViews(const char* where) const;
};

// The per-body arrays Python sees, by name: values per body and the kit's
// read-out. One table for the scene's views and the batch's arrays.
struct BodyField {
    const char* name;
    int columns;  // 0: one value per body, a 1-D array
    const std::vector<double>& (kit::Scene::*doubles)() const;
    const std::vector<int>& (kit::Scene::*ints)() const;
};
const std::vector<BodyField>& bodyFields();

// The kit's message with Python's names: "Scene.add_box: angular_velocity
// ..." for "torvik::kit::Scene::addBox: angularVelocity ...".
std::string pythonMessage(const std::string& kitMessage);

// f() with the kit's refusals (std::invalid_argument) raised as ValueError.
template <class F>
auto kitCall(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::invalid_argument& e) {
        throw py::value_error(pythonMessage(e.what()));
    }
}

// Values from Python, TypeError or ValueError naming the field.
double number(py::handle value, const std::string& field, const char* where);
int integer(py::handle value, const std::string& field, const char* where);
kit::Vec3 vec3(py::handle value, const std::string& field, const char* where);
// x, y, z, w.
kit::Quat quat(py::handle value, const std::string& field, const char* where);
// An unsigned 32-bit integer (a layer or mask of bits).
std::uint32_t bits32(py::handle value, const std::string& field, const char* where);

// A body named by Python: a torvik.BodyId (TypeError for anything else) that
// the scene contains (ValueError naming it otherwise).
kit::BodyId bodyArg(const kit::Scene& scene, py::handle value, const char* where);
std::string idRepr(const kit::BodyId& id);

// What a ray met (RayHit) or a box overlapped (OverlapHit), with the body
// named by its handle (not valid() for static geometry: then shape >= 0).
struct RayHitValue {
    kit::BodyId body;
    int shape = -1;
    kit::Vec3 point, normal;
    double distance = 0.0;
};
struct OverlapValue {
    kit::BodyId body;
    int shape = -1;
};

// The scene settings by their Python names (snake_case of the kit's).
void setSetting(kit::SceneSettings& s, const std::string& name, py::handle value,
                const char* where);
py::dict settingsDict(const kit::SceneSettings& s);
kit::SceneSettings settingsFrom(kit::SceneSettings s, const py::dict& values, const char* where);

// The type torvik.StepProfile (read-only attributes of the kit's
// StepProfile, snake_case) and one of its objects.
py::object profileType();
py::object profileObject(const kit::StepProfile& p);

void bindHandles(py::module_& m);
void bindScene(py::module_& m);
void bindBatch(py::module_& m);

}  // namespace torvik::python

#endif  // TORVIK_PYTHON_BINDING_HPP
