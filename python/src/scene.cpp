// torvik.Scene: each kit::Scene call mapped once, with Python's names and
// errors; the per-body arrays as NumPy views over the kit's own memory.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "binding.hpp"

namespace torvik::python {

using namespace pybind11::literals;

namespace {

// The base object of a view: keeps the scene alive and counts the views.
struct ViewKeeper {
    // Holds a reference to the Python scene, so the raw pointer beside it stays valid. Members are
    // destroyed after the destructor's body has run, so the count is lowered while the scene is
    // still held, even when this is its last reference.
    py::object owner;
    PyScene* scene;
    // The count rises by one for each call of view(). A slice made from the array in NumPy keeps
    // that array, and through it this object, alive without being counted again.
    ViewKeeper(py::object o, PyScene* s) : owner(std::move(o)), scene(s) { ++scene->views; }
    // A copy would lower the count a second time for a view that was counted once, and the scene
    // would then take itself to be free of views while one is still in use.
    ViewKeeper(const ViewKeeper&) = delete;
    ViewKeeper& operator=(const ViewKeeper&) = delete;
    ~ViewKeeper() { --scene->views; }
};

// A read-only view of one per-body array: (bodies, columns), or (bodies,).
py::array view(py::object self, const BodyField& f) {
    // The C++ object inside the Python scene. The reference is good for as long as self is alive,
    // which the keeper made below guarantees for the life of the view.
    PyScene& s = self.cast<PyScene&>();
    // The row count is fixed here. Bodies added later within the reserved room do not lengthen an
    // existing view; a new one has to be taken to see them.
    const auto n = static_cast<py::ssize_t>(s.scene.bodyCount());
    // With take_ownership the Python object deletes the ViewKeeper when NumPy drops the array's
    // base, and that is what lowers the count again.
    py::object keeper = py::cast(new ViewKeeper(self, &s), py::return_value_policy::take_ownership);
    std::vector<py::ssize_t> shape{n}, strides;
    const void* data;
    py::dtype type = f.doubles ? py::dtype::of<double>() : py::dtype::of<int>();
    const py::ssize_t item = type.itemsize();
    // Static because the array keeps this address after the function has returned. No element is
    // ever read through it, since it is used with zero rows.
    static const double kEmpty[4] = {};
    // A field carries a pointer to a member function of the scene, either for doubles or for ints.
    // The doubles pointer is looked at first, and the dtype chosen above follows the same test, so
    // type and data agree.
    if (f.doubles) {
        data = (s.scene.*f.doubles)().data();
    } else {
        data = (s.scene.*f.ints)().data();
    }
    if (data == nullptr) data = kEmpty;  // no bodies: still a view, never a copy
    // Rows are taken to lie back to back with no padding. Three columns of 8-byte doubles give
    // strides of 24 and 8, so element (i, j) is at byte 24 i + 8 j. An element type in the kit
    // that grew an extra member would break this.
    if (f.columns > 0) {
        shape.push_back(f.columns);
        strides = {f.columns * item, item};
    } else {
        // With columns at 0 the array has one axis, and its stride is just the size of one item.
        strides = {item};
    }
    // Passing a base object makes pybind11 wrap the memory rather than copy it, and NumPy holds
    // the base for as long as the array lives.
    py::array a(type, shape, strides, data, keeper);
    // pybind11 marks an array over foreign memory as writeable when its base is not itself an
    // array. Clearing the flag makes NumPy refuse assignments, which would otherwise change the
    // scene behind the kit's back.
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// Reads four points for add_plate and add_quad. The field name passed on to vec3 carries the
// index, so an error in the third point speaks of corners[2].
std::array<kit::Vec3, 4> corners(py::handle value, const char* where) {
    // A str is a sequence to Python, so "abcd" would pass the length test below as four points; it
    // is turned away here with the message that fits.
    if (py::isinstance<py::str>(value) || !PySequence_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": corners must be a sequence of 4 points");
    // Only borrowed: the caller's argument keeps the sequence alive during the call.
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    if (seq.size() != 4)
        throw py::value_error(std::string(where) + ": corners must have 4 points, got " +
                              std::to_string(seq.size()));
    std::array<kit::Vec3, 4> c;
    for (std::size_t k = 0; k < 4; ++k)
        c[k] = vec3(seq[k], "corners[" + std::to_string(k) + "]", where);
    return c;
}

// Indexed by the value of kit::Motion, in motionArg on the way in and in Scene.motion on the way
// out. The order here must stay that of the enumerators, or names and kinds would be swapped
// without any error.
const char* const kMotionNames[] = {"dynamic", "kinematic", "static"};

// Turns a name into the enumerator with the same index in kMotionNames. The comparison is exact,
// so 'Static' with a capital is a ValueError, while a value that is not a str is a TypeError.
kit::Motion motionArg(py::handle v, const char* w) {
    if (!py::isinstance<py::str>(v))
        throw py::type_error(std::string(w) +
                             ": motion must be one of 'dynamic', 'kinematic', 'static', got " +
                             py::str(py::type::handle_of(v).attr("__name__")).cast<std::string>());
    const std::string text = v.cast<std::string>();
    for (int k = 0; k < 3; ++k)
        if (text == kMotionNames[k]) return static_cast<kit::Motion>(k);
    throw py::value_error(std::string(w) +
                          ": motion must be one of 'dynamic', 'kinematic', 'static', got '" + text +
                          "'");
}

// Builds the description from the keywords in the order the caller gave them, and the first bad
// one raises. A keyword left out keeps the default of kit::BoxDesc. Nothing here touches a scene,
// so a refusal leaves no trace.
kit::BoxDesc boxDesc(const py::kwargs& kw) {
    const char* w = "Scene.add_box";
    kit::BoxDesc d;
    // Kept apart from the values, since a number in the description cannot tell whether the caller
    // gave it.
    bool massGiven = false, densityGiven = false;
    for (auto item : kw) {
        const std::string key = py::str(item.first);
        const py::handle v = item.second;
        if (key == "size") {
            // A NumPy array answers to both the number and the sequence protocol, so the second
            // test is needed to send an array of three edges to vec3. A plain 2 becomes a cube of
            // 2 by 2 by 2.
            if (PyNumber_Check(v.ptr()) && !PySequence_Check(v.ptr())) {
                const double e = number(v, "size", w);
                d.size = {e, e, e};
            } else {
                d.size = vec3(v, "size", w);
            }
        } else if (key == "mass") {
            // None counts as not given, so a caller can pass mass=None along with a density and is
            // not refused for giving both.
            massGiven = !v.is_none();
            if (massGiven) d.mass = number(v, "mass", w);
        } else if (key == "density") {
            densityGiven = !v.is_none();
            if (densityGiven) d.density = number(v, "density", w);
        } else if (key == "position") {
            d.position = vec3(v, "position", w);
        } else if (key == "orientation") {
            d.orientation = quat(v, "orientation", w);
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
            // Strict on purpose of the type: 0, 1 and NumPy's own bool are refused, not read as
            // truth values.
            if (!PyBool_Check(v.ptr()))
                throw py::type_error(std::string(w) + ": resting must be a bool");
            d.resting = v.cast<bool>();
        } else if (key == "motion") {
            d.motion = motionArg(v, w);
        } else if (key == "layer") {
            d.layer = bits32(v, "layer", w);
        } else if (key == "mask") {
            d.mask = bits32(v, "mask", w);
        } else if (key == "sensor") {
            if (!PyBool_Check(v.ptr()))
                throw py::type_error(std::string(w) + ": sensor must be a bool");
            d.sensor = v.cast<bool>();
        } else {
            // The keywords arrive as a plain dict, so pybind11 cannot reject a misspelt one;
            // without this branch it would be dropped silently.
            throw py::type_error(std::string(w) + ": unexpected keyword argument '" + key + "'");
        }
    }
    // Checked after the loop because the two keywords may come in either order.
    if (massGiven && densityGiven)
        throw py::value_error(std::string(w) + ": give mass or density, not both");
    // Tests an explicit zero only. A box added without a mass keeps the kit's default and is not
    // stopped here, whatever that default is; a negative mass passes this test as well.
    if (massGiven && d.mass == 0.0)
        throw py::value_error(std::string(w) + ": mass must be positive and finite, got 0");
    return d;
}

py::tuple tuple3(const kit::Vec3& v) { return py::make_tuple(v.x, v.y, v.z); }

// The default of max_distance in the ray queries, and the distance that ray_cast_array records for
// a ray that meets nothing.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A ray's arguments from Python.
struct Ray {
    // The direction is kept as the caller gave it; it is not normalised here.
    kit::Vec3 origin, direction;
    // The max_distance argument, which may be infinite.
    double reach;
    std::uint32_t mask;
};

// Shared by ray_cast and ray_cast_all. The items of a braced list are evaluated from left to
// right, so with several bad arguments the error is about the first of them in the order of the
// signature.
Ray rayArgs(py::handle origin, py::handle direction, py::handle maxDistance, py::handle mask,
            const char* w) {
    return {vec3(origin, "origin", w), vec3(direction, "direction", w),
            number(maxDistance, "max_distance", w), bits32(mask, "mask", w)};
}

// Translates a hit of the kit into the value handed to Python. The kit names a body by its row,
// which a later removal can change, so the row is exchanged for the lasting handle here, while it
// is still current.
RayHitValue hitValue(const kit::Scene& scene, const kit::RayHit& h) {
    RayHitValue v;
    // A negative row means that no body was hit; body then keeps the default of RayHitValue, and
    // shape tells which static geometry it was.
    if (h.body >= 0) v.body = scene.idOf(h.body);
    v.shape = h.shape;
    v.point = h.point;
    v.normal = h.normal;
    v.distance = h.distance;
    return v;
}

// The same rule for size as in boxDesc: one number for a cube, or three edge lengths, with a NumPy
// array going to vec3.
kit::Vec3 boxSize(py::handle size, const char* w) {
    if (PyNumber_Check(size.ptr()) && !PySequence_Check(size.ptr())) {
        const double e = number(size, "size", w);
        return {e, e, e};
    }
    return vec3(size, "size", w);
}

// Marks the scene busy for as long as the GIL is released around a call.
class Busy {
public:
    // Stores the pointer and not a copy of the text, so the text must outlive the object; the
    // callers in this file pass string literals. Declare it before the gil_scoped_release:
    // destruction runs in reverse, so the flag is both set and cleared while the GIL is held.
    Busy(PyScene& s, const char* what) : s_(s) { s_.busy = what; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;
    // Runs on exceptions too, so a step that fails does not leave the scene marked busy for good.
    ~Busy() { s_.busy = nullptr; }

private:
    PyScene& s_;
};

// Scene.step(dt) (see bindScene).
const py::detail::type_info* sceneTypeInfo = nullptr;

// The work behind Scene.step, called from stepCall. The argument is converted while the GIL is
// still held, because number reads a Python object; after the release only the C++ double t is
// used.
kit::StepProfile stepScene(PyScene& s, py::handle dt) {
    s.requireIdle("Scene.step");
    const double t = number(dt, "dt", "Scene.step");
    Busy busy(s, "being stepped");
    py::gil_scoped_release free;
    return kitCall([&] { return s.scene.step(t); });
}

// Follows CPython's fast calling convention: args holds the positional values and after them the
// keyword values, while kwnames is a tuple of the keywords' names, or null without any. The caller
// is C code, so no C++ exception may leave; a failure is a null return with a Python error set.
PyObject* stepCall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    try {
        // The tuple holds names alone; the matching values are in args and are not counted in
        // nargs.
        const Py_ssize_t named = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
        const bool byName =
            nargs == 0 && named == 1 &&
            PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "dt") == 0;
        // Accepts step(0.01) and step(dt=0.01). Refused are step(), step(0.01, dt=0.01) and
        // step(h=0.01), before args is read at all.
        if (!(nargs == 1 && named == 0) && !byName)
            throw py::type_error("Scene.step takes one argument, dt");
        // The scene inside the Python object: directly for a torvik.Scene,
        // through pybind11's cast for a subclass (which also refuses a
        // scene whose __init__ has not run).
        PyScene* scene = nullptr;
        // Compares the exact type, which spares the lookup for the common case. The pointer is
        // null until bindScene has filled it in, and then the cast below does the work.
        if (sceneTypeInfo != nullptr && Py_TYPE(self) == sceneTypeInfo->type)
            scene = static_cast<PyScene*>(reinterpret_cast<py::detail::instance*>(self)
                                              ->get_value_and_holder(sceneTypeInfo)
                                              .value_ptr());
        if (scene == nullptr) scene = &py::handle(self).cast<PyScene&>();
        // The value is args[0] in both accepted forms, since keyword values follow the positional
        // ones and there are none of those in the second form. The release hands the new reference
        // to the interpreter, as a method's result must be.
        return profileObject(stepScene(*scene, args[0])).release().ptr();
    } catch (...) {
        // As pybind11's own functions do: the module's translators, then
        // pybind11's (the kit's refusals are already Python errors here).
        if (!py::detail::apply_exception_translators(
                py::detail::get_local_internals().registered_exception_translators) &&
            !py::detail::apply_exception_translators(
                py::detail::get_internals().registered_exception_translators))
            PyErr_SetString(PyExc_SystemError, "Scene.step: an unknown C++ exception");
    }
    return nullptr;
}

// One row of the array that ray_cast_array returns, written straight into NumPy's memory. It takes
// 8 + 4 + 4 + 24 + 24 = 64 bytes with no padding, and its members must keep the order of the field
// list in rayCastArray.
struct CastRecord {
    double distance;
    std::int32_t body, shape;
    double point[3], normal[3];
};

// Works in two halves. With the GIL held it converts, broadcasts and checks the arguments and
// allocates the result; then it releases the GIL and casts over raw pointers, where no Python
// object may be touched any more.
py::array rayCastArray(PyScene& s, py::handle originsArg, py::handle directionsArg,
                       py::handle maxDistance, py::handle maskArg, py::handle threadsArg) {
    const char* w = "Scene.ray_cast_array";
    s.requireIdle(w);
    const double reach = number(maxDistance, "max_distance", w);
    const std::uint32_t mask = bits32(maskArg, "mask", w);
    const int threads = integer(threadsArg, "threads", w);
    if (threads < 1 || threads > 256)
        throw py::value_error(std::string(w) + ": threads must be from 1 to 256, got " +
                              std::to_string(threads));
    // Written as a negation so that NaN fails as well, since each comparison with NaN is false.
    if (!(reach >= 0.0))
        throw py::value_error(std::string(w) + ": max_distance must be >= 0 (it may be infinite)");
    const py::module_ np = py::module_::import("numpy");
    // Turns an argument into a float64 array whose last axis has length 3. Lists and integer
    // arrays are converted; an error that NumPy raises on the way is replaced by one that names
    // the argument.
    const auto asRays = [&](py::handle v, const char* field) {
        py::array a;
        try {
            a = np.attr("asarray")(v, "dtype"_a = "float64");
        } catch (py::error_already_set&) {
            throw py::type_error(std::string(w) + ": " + field +
                                 " must be an array of numbers of shape (..., 3)");
        }
        // A single ray of shape (3,) is allowed. The axis count is tested first because a plain
        // number becomes an array with no axes, which has no last one to ask for.
        if (a.ndim() < 1 || a.shape(a.ndim() - 1) != 3)
            throw py::value_error(std::string(w) + ": " + field +
                                  " must have shape (..., 3), got " +
                                  py::str(py::handle(a.attr("shape"))).cast<std::string>());
        return a;
    };
    py::array origins = asRays(originsArg, "origins"),
              directions = asRays(directionsArg, "directions");
    py::tuple both;
    try {
        // Stretches both to one shape: an origin of shape (3,) with directions of shape (480, 640,
        // 3) gives two arrays of shape (480, 640, 3).
        both = np.attr("broadcast_arrays")(origins, directions);
    } catch (py::error_already_set&) {
        throw py::value_error(
            std::string(w) + ": origins and directions do not broadcast (" +
            py::str(py::handle(origins.attr("shape"))).cast<std::string>() + " and " +
            py::str(py::handle(directions.attr("shape"))).cast<std::string>() + ")");
    }
    // A broadcast array repeats its rows through strides of zero, so its memory does not hold
    // three doubles for each ray. The dense C-order copy makes ray k start at 3 k. The object o
    // must stay in scope while po is in use.
    const auto o = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        np.attr("ascontiguousarray")(both[0]));
    const auto d = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(
        np.attr("ascontiguousarray")(both[1]));
    // Rays over all leading axes together: 480 by 640 by 3 doubles are 921600 values, so 307200
    // rays. An empty input gives 0 and passes through the rest without a cast.
    const std::size_t n = static_cast<std::size_t>(o.size() / 3);
    const double* po = o.data();
    const double* pd = d.data();
    // Every ray is checked before any is cast, so that a refusal names its row.
    for (std::size_t k = 0; k < n; ++k) {
        // Here k counts in the flattened C order, which is also the number in the messages: in a
        // 480 by 640 grid, ray 641 is row 1, column 1.
        const double* a = po + 3 * k;
        const double* b = pd + 3 * k;
        for (int c = 0; c < 3; ++c) {
            if (!std::isfinite(a[c]) || !std::isfinite(b[c]))
                throw py::value_error(std::string(w) + ": ray " + std::to_string(k) + ": " +
                                      (std::isfinite(a[c]) ? "direction" : "origin") +
                                      " must be finite");
        }
        // The test is exact, so a very short direction is let through; negative zero equals zero
        // and is refused.
        if (b[0] == 0.0 && b[1] == 0.0 && b[2] == 0.0)
            throw py::value_error(std::string(w) + ": ray " + std::to_string(k) +
                                  ": direction must not be zero");
    }
    std::vector<py::ssize_t> shape;
    // Copies every axis but the last: (480, 640, 3) gives a result of (480, 640), and a single ray
    // of shape (3,) gives an array with no axes that holds one record.
    for (py::ssize_t k = 0; k + 1 < o.ndim(); ++k) shape.push_back(o.shape(k));
    // The names are what Python callers index by, and the order and widths are those of
    // CastRecord. Change both together.
    py::list fields;
    fields.append(py::make_tuple("distance", "f8"));
    fields.append(py::make_tuple("body", "i4"));
    fields.append(py::make_tuple("shape", "i4"));
    fields.append(py::make_tuple("point", "f8", 3));
    fields.append(py::make_tuple("normal", "f8", 3));
    const py::dtype type = np.attr("dtype")(fields);
    // Catches a padding or a width that differs, as writing through CastRecord would then run off
    // the rows. It compares sizes alone: swapping body and shape, both 4 bytes, would go
    // unnoticed.
    if (type.itemsize() != static_cast<py::ssize_t>(sizeof(CastRecord)))
        throw std::runtime_error("Scene.ray_cast_array: unexpected record layout");
    // Allocated by NumPy in C order, so that records[k] belongs to ray k of the flattened input.
    py::array out(type, shape);
    // Taken before the GIL is released, since asking the array for its data is work on a Python
    // object.
    CastRecord* records = static_cast<CastRecord*>(out.mutable_data());
    const kit::Scene& scene = s.scene;
    {
        // The block ends before the return, so the GIL is held again and the busy mark is gone
        // when the result is handed over.
        Busy busy(s, "being ray cast");
        py::gil_scoped_release free;
        // Runs once on the calling thread, before any other thread has been started. Keep it ahead
        // of the pool, which then shares the scene through a const reference.
        scene.prepareQueries();
        // Casts the rays from up to but not including to. Each ray writes its own record and
        // nothing else, so ranges that do not overlap can run side by side without a lock, and the
        // number of threads has no effect on the values.
        const auto cast = [&](std::size_t from, std::size_t to) {
            for (std::size_t k = from; k < to; ++k) {
                const double* a = po + 3 * k;
                const double* b = pd + 3 * k;
                CastRecord& r = records[k];
                const auto hit = scene.rayCast(kit::Vec3{a[0], a[1], a[2]},
                                               kit::Vec3{b[0], b[1], b[2]}, reach, mask);
                const double nan = std::numeric_limits<double>::quiet_NaN();
                if (!hit) {
                    // All fields are written on a miss too, because the new array's memory is not
                    // cleared beforehand.
                    r = {kInfinity, -1, -1, {nan, nan, nan}, {nan, nan, nan}};
                    continue;
                }
                // The body stays a row number here, unlike in hitValue, as a record can hold only
                // plain numbers. It fits the per-body arrays until a removal moves rows; id_of
                // gives the lasting handle.
                r = {hit->distance,
                     hit->body,
                     hit->shape,
                     {hit->point.x, hit->point.y, hit->point.z},
                     {hit->normal.x, hit->normal.y, hit->normal.z}};
            }
        };
        // At least 256 rays for each part once there is more than one, so that small batches do
        // not pay for threads. With 1000 rays and 8 threads, 1000 / 256 is 3, so 3 parts are used;
        // with 100 rays, or none, it is 1.
        const std::size_t parts = std::min<std::size_t>(static_cast<std::size_t>(threads),
                                                        std::max<std::size_t>(n / 256, 1));
        // The rays were checked above; what may still fail is memory for the
        // query tree, which is raised here after every thread is done.
        std::vector<std::exception_ptr> failed(parts);
        // An exception that leaves a thread's function ends the whole process, so each part keeps
        // its own for the calling thread to raise.
        const auto part = [&](std::size_t t) {
            try {
                // Neighbouring parts share a bound, so no ray is skipped or cast twice. For 1000
                // rays in 3 parts the ranges are 0 to 333, 333 to 666 and 666 to 1000; the last
                // always ends at n.
                cast(n * t / parts, n * (t + 1) / parts);
            } catch (...) {
                failed[t] = std::current_exception();
            }
        };
        std::vector<std::thread> pool;
        // Starts at 1 because the calling thread does part 0 itself; with a single part no thread
        // is created.
        for (std::size_t t = 1; t < parts; ++t) pool.emplace_back(part, t);
        part(0);
        // Joining comes before any rethrow, as destroying a thread that is still joinable would
        // end the process, and the parts refer to locals of this block.
        for (std::thread& t : pool) t.join();
        // If several parts failed, the one with the lowest number is raised. Unwinding takes the
        // GIL back first and then clears the busy mark.
        for (const std::exception_ptr& e : failed)
            if (e) std::rethrow_exception(e);
    }
    return out;
}

// Serves both Scene.load and unpickling. The scene is filled in only if the kit accepts the bytes;
// otherwise the exception frees the new object and Python never sees it.
std::unique_ptr<PyScene> loadScene(py::handle data) {
    const char* w = "Scene.load";
    if (!PyObject_CheckBuffer(data.ptr()) || py::isinstance<py::str>(data))
        throw py::type_error(
            std::string(w) +
            ": data must be bytes (or another bytes-like "
            "object), got " +
            py::str(py::type::handle_of(data).attr("__name__")).cast<std::string>());
    // A bytes object is used as it is, and another buffer, such as a bytearray or a memoryview, is
    // copied into a new one. What the kit reads is then contiguous and cannot be changed
    // meanwhile.
    const auto bytes = py::reinterpret_steal<py::object>(PyBytes_FromObject(data.ptr()));
    if (!bytes) throw py::error_already_set();
    char* p = nullptr;
    Py_ssize_t size = 0;
    // Gives a pointer into the bytes object, valid while that object lives. Since the length is
    // asked for as well, zero bytes inside the data are allowed.
    PyBytes_AsStringAndSize(bytes.ptr(), &p, &size);
    auto s = std::make_unique<PyScene>();
    s->scene = kitCall([&] {
        return kit::Scene::load(reinterpret_cast<const std::uint8_t*>(p),
                                static_cast<std::size_t>(size));
    });
    return s;
}

// A zero row of the bulk setters for a static box, which keeps it as it is
// (the kit refuses to set a static box's speeds at all).
bool staysStill(const kit::Scene& scene, kit::BodyId id, const kit::Vec3& v) {
    // A row with any nonzero component is not covered: it goes on to the kit, whose refusal makes
    // setAll undo the rows before it. Negative zero counts as zero.
    return scene.motion(id) == kit::Motion::Static && v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

// Sets every body's vector through `set`; on a refusal, puts back the values
// already changed, so that the scene is as it was.
template <class Get, class Set>
void setAll(PyScene& s, const char* name, py::array_t<double, py::array::forcecast> values, Get get,
            Set set) {
    const int n = s.scene.bodyCount();
    // This shape test is what keeps the reads below in range, as the unchecked accessor does not
    // test its indices. Even an empty scene needs shape (0, 3).
    if (values.ndim() != 2 || values.shape(0) != n || values.shape(1) != 3)
        throw py::value_error(std::string("Scene.set_") + name + ": values must have shape (" +
                              std::to_string(n) + ", 3)");
    auto v = values.unchecked<2>();
    // Allocated in full before the first change, so running out of memory here cannot leave the
    // rows half set.
    std::vector<kit::Vec3> old(static_cast<std::size_t>(n));
    // Declared outside the try because the handler needs to know which row was refused.
    int i = 0;
    try {
        for (; i < n; ++i) {
            // The old value is read before the row is set, so for each row below i both the old
            // value is known and the new one is in place.
            old[static_cast<std::size_t>(i)] = get(i);
            set(i, kit::Vec3{v(i, 0), v(i, 1), v(i, 2)});
        }
    } catch (const std::invalid_argument& e) {
        // Only the rows before the refused one have been changed: a refusal at row 2 puts back
        // rows 0 and 1. The setter is the same one, given values that the scene itself held a
        // moment ago.
        for (int k = 0; k < i; ++k) set(k, old[static_cast<std::size_t>(k)]);
        throw py::value_error(pythonMessage(e.what()) + " (body " + std::to_string(i) + ")");
    }
}

}  // namespace

void bindScene(py::module_& m) {
    // Registered so that view() can wrap a ViewKeeper in a Python object; without a registered
    // type that cast would fail. It has no constructor for Python.
    py::class_<ViewKeeper>(m, "_ViewKeeper");

    auto cls = py::class_<PyScene>(m, "Scene", R"doc(
A scene of boxes, static planes, plates and quadrilaterals.

Scene(**settings): the settings by name (torvik.setting_names()), e.g.
Scene(gravity=(0, -9.81, 0), substeps=5, stepper="solver").

Bodies are named by handles (torvik.BodyId, from add_box); row i of the
arrays is the body scene.id_of(i), and scene.index_of(id) is its row, which
changes when another body is removed (the last body moves into the hole).

The per-body arrays (positions, orientations, velocities, angular_velocities,
sizes, masses, frictions, restitutions, states) are read-only NumPy views of
the scene's own memory, live across steps. While a view is alive the scene
refuses (BufferError) to add bodies beyond the room its arrays have, and to
remove bodies (which would reorder the rows the view shows); call reserve(n)
before taking views to add up to n bodies. A view shows the bodies there
were when it was taken.)doc");

    // The names and values are read in full before the kit is asked, and a refusal from either
    // frees the new scene, so a Scene with rejected settings never comes into being.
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
                // Starts from the present settings and overlays the named ones, then sets them in
                // one call. A bad name or value raises before that call, so none of the others has
                // been applied either.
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
                // Zero and negative counts skip the test, because -1 converted to an unsigned size
                // would become an enormous request; what to make of them is left to the kit.
                if (n > 0) s.requireRoom("Scene.reserve", static_cast<std::size_t>(n));
                kitCall([&] { s.scene.reserve(n); });
            },
            py::arg("bodies"), "Room for this many bodies, so that adding them moves nothing.")
        .def(
            "add_box",
            [](PyScene& s, const py::kwargs& kw) {
                s.requireIdle("Scene.add_box");
                const kit::BoxDesc d = boxDesc(kw);
                // Asks whether one more body fits into the arrays as they are. If so, adding it
                // moves no memory and views that are alive keep pointing at the right place.
                if (!s.hasRoom(static_cast<std::size_t>(s.scene.bodyCount()) + 1)) {
                    // Bad input is a ValueError even where the views forbid growing: a box
                    // the kit refuses is refused as such (checked on an empty scene).
                    kit::Scene probe(s.scene.settings());
                    // The handle returned is dropped along with the probe scene; the call is made
                    // for the exception alone. It costs a whole scene, but only when the arrays
                    // are full.
                    kitCall([&] { return probe.addBox(d); });
                    // Past this point either room was found or growing is allowed, so the box goes
                    // into the real scene below.
                    s.requireRoom("Scene.add_box",
                                  static_cast<std::size_t>(s.scene.bodyCount()) + 1);
                }
                return kitCall([&] { return s.scene.addBox(d); });
            },
            R"doc(Adds a box; returns its handle (a BodyId).

Keywords: size (3 edge lengths, or one for a cube), mass or density,
position, orientation (x, y, z, w), velocity, angular_velocity, restitution,
friction, linear_drag, quad_drag, angular_drag, resting; motion ('dynamic',
'kinematic': moved only by the host, pushes and is never pushed, or
'static': never moves); layer and mask (32-bit: two boxes meet when each
one's layer shares a bit with the other's mask; static geometry meets
every box); sensor (reports overlaps as contact events, pushes nothing).)doc")
        .def(
            "add_plane",
            [](PyScene& s, py::handle coord, py::handle axis, py::handle side) {
                const char* w = "Scene.add_plane";
                s.requireIdle(w);
                const double c = number(coord, "coord", w);
                // Two declarators of one statement are initialised in order, so a bad axis is
                // reported before a bad side.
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
                // Without a normal the kit's one-argument form is used, which takes the free side
                // from the order of the corners; no normal is made up here.
                if (normal.is_none()) return kitCall([&] { return s.scene.addQuad(c); });
                const kit::Vec3 n = vec3(normal, "normal", w);
                return kitCall([&] { return s.scene.addQuad(c, n); });
            },
            py::arg("corners"), py::arg("normal") = py::none(),
            "A quadrilateral; without a normal, counter-clockwise seen from its free side.")
        // ---- queries ----
        .def(
            "ray_cast",
            [](PyScene& s, py::handle origin, py::handle direction, py::handle maxDistance,
               py::handle mask) -> py::object {
                const char* w = "Scene.ray_cast";
                s.requireIdle(w);
                // The arguments are converted to kit types before the cast, outside kitCall, so
                // their errors carry this function's name.
                const Ray r = rayArgs(origin, direction, maxDistance, mask, w);
                const auto hit = kitCall(
                    [&] { return s.scene.rayCast(r.origin, r.direction, r.reach, r.mask); });
                if (!hit) return py::none();
                // The value holds a handle and copies of the numbers, so it stays meaningful after
                // the scene has stepped or been changed.
                return py::cast(hitValue(s.scene, *hit));
            },
            py::arg("origin"), py::arg("direction"), py::arg("max_distance") = kInfinity,
            py::arg("mask") = 0xFFFFFFFFu,
            R"doc(The first body or static geometry along the ray: a RayHit, or None.

mask: a body whose layer shares no bit with mask is passed through; static
geometry is on layer 1. direction of any nonzero length. Ties in distance go
to the lower row, bodies before static geometry.)doc")
        .def(
            "ray_cast_all",
            [](PyScene& s, py::handle origin, py::handle direction, py::handle maxDistance,
               py::handle mask) {
                const char* w = "Scene.ray_cast_all";
                s.requireIdle(w);
                const Ray r = rayArgs(origin, direction, maxDistance, mask, w);
                const auto hits = kitCall(
                    [&] { return s.scene.rayCastAll(r.origin, r.direction, r.reach, r.mask); });
                // Filled in the order the kit returns, without sorting here.
                py::list out;
                for (const kit::RayHit& h : hits) out.append(hitValue(s.scene, h));
                return out;
            },
            py::arg("origin"), py::arg("direction"), py::arg("max_distance") = kInfinity,
            py::arg("mask") = 0xFFFFFFFFu,
            "Everything along the ray within max_distance, nearest first: a list of RayHit.")
        .def(
            "ray_cast_array",
            [](PyScene& s, py::handle origins, py::handle directions, py::handle maxDistance,
               py::handle mask, py::handle threads) {
                // The idle check and the conversions are made inside, under the name of this
                // method.
                return rayCastArray(s, origins, directions, maxDistance, mask, threads);
            },
            py::arg("origins"), py::arg("directions"), py::arg("max_distance") = kInfinity,
            py::arg("mask") = 0xFFFFFFFFu, py::arg("threads") = 1,
            R"doc(Many first hits at once, for images and sensors: a structured NumPy array.

origins and directions: arrays of shape (..., 3) that broadcast against
each other (one origin for a camera, a grid of directions). The result has
their common shape without the last axis, with the fields distance (inf
where nothing was met), body (the row of the body, -1 for static geometry
or nothing), shape (the static geometry's index, -1), point and normal
((3,) each, NaN where nothing was met). The GIL is released; threads > 1
cast on that many threads, with the same result.)doc")
        .def(
            "overlap_box",
            [](PyScene& s, py::handle center, py::handle size, py::handle orientation,
               py::handle mask) {
                const char* w = "Scene.overlap_box";
                s.requireIdle(w);
                const kit::Vec3 c = vec3(center, "center", w);
                // Read by the same rule as size in add_box, so one number stands for a cube.
                const kit::Vec3 e = boxSize(size, w);
                const kit::Quat q =
                    orientation.is_none() ? kit::Quat{} : quat(orientation, "orientation", w);
                const std::uint32_t bits = bits32(mask, "mask", w);
                const auto hits = kitCall([&] { return s.scene.overlapBox(c, e, q, bits); });
                py::list out;
                for (const kit::OverlapHit& h : hits) {
                    OverlapValue v;
                    // As in hitValue, the row is exchanged for a handle at once, and a negative
                    // row leaves body at its default.
                    if (h.body >= 0) v.body = s.scene.idOf(h.body);
                    v.shape = h.shape;
                    out.append(v);
                }
                return out;
            },
            py::arg("center"), py::arg("size"), py::arg("orientation") = py::none(),
            py::arg("mask") = 0xFFFFFFFFu,
            "The bodies (in row order), then the static geometry, that a box of edge lengths "
            "size at center (turned by orientation) overlaps or touches: a list of OverlapHit.")
        // ---- snapshots ----
        .def(
            "save",
            [](const PyScene& s) {
                s.requireIdle("Scene.save");
                const std::vector<std::uint8_t> bytes = s.scene.save();
                // Copies the bytes into a Python object of its own, since the vector goes away on
                // return. The length is passed along, so zero bytes do not cut it short.
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            R"doc(Everything the next steps depend on, as bytes.

Scene.load(bytes) gives a scene that steps on with the same bits, on any
machine and thread count (the format is little-endian, versioned and has a
checksum). Scenes pickle through these two.)doc")
        .def_static(
            "load", [](py::handle data) { return loadScene(data); }, py::arg("data"),
            "A scene from the bytes save() gave (any bytes-like object). A truncated, damaged "
            "or foreign buffer is refused with ValueError.")
        .def(py::pickle(
            [](const PyScene& s) {
                s.requireIdle("Scene.__getstate__");
                const std::vector<std::uint8_t> bytes = s.scene.save();
                // The state is a tuple with the bytes of save() as its one item, which is the
                // shape that the function for unpickling below insists on.
                return py::make_tuple(
                    py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            },
            [](const py::tuple& t) {
                // Must be tested before t[0] is read, as an empty tuple has no such item.
                if (t.size() != 1) throw py::value_error("Scene.__setstate__: bad pickled state");
                return loadScene(t[0]);
            }))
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
        // ---- handles ----
        .def(
            "index_of",
            [](const PyScene& s, py::handle id) {
                // A handle of the right type goes straight to indexOf, so one whose body has been
                // removed answers -1 and does not raise. bodyArg is called here just for the error
                // it gives on other types.
                if (!py::isinstance<kit::BodyId>(id))
                    bodyArg(s.scene, id, "Scene.index_of");  // the TypeError
                return s.scene.indexOf(id.cast<kit::BodyId>());
            },
            py::arg("body"), "The body's row in the arrays, or -1 when it is not in the scene.")
        .def(
            "id_of",
            [](const PyScene& s, py::handle index) {
                const int i = integer(index, "index", "Scene.id_of");
                // In an empty scene the count is 0, so every index is refused. Negative indices do
                // not count from the end as they do in Python's lists.
                if (i < 0 || i >= s.scene.bodyCount())
                    throw py::value_error("Scene.id_of: index must be from 0 to " +
                                          std::to_string(s.scene.bodyCount() - 1) + ", got " +
                                          std::to_string(i));
                return s.scene.idOf(i);
            },
            py::arg("index"), "The handle of the body at this row of the arrays.")
        .def(
            "ids",
            [](const PyScene& s) {
                py::list out;
                // Item i belongs to row i of the views. The list is a copy and does not follow
                // later removals.
                for (int i = 0; i < s.scene.bodyCount(); ++i) out.append(s.scene.idOf(i));
                return out;
            },
            "Every body's handle in the order of the arrays' rows.")
        .def(
            "contains",
            [](const PyScene& s, py::handle id) {
                // An argument of another type is an error here, whereas the in operator below
                // simply answers False.
                if (!py::isinstance<kit::BodyId>(id)) bodyArg(s.scene, id, "Scene.contains");
                return s.scene.contains(id.cast<kit::BodyId>());
            },
            py::arg("body"), "Whether the handle names a body of this scene.")
        .def("__contains__",
             [](const PyScene& s, py::handle id) {
                 // The type test comes first and cuts the expression short, so that the cast is
                 // never tried on something that is not a BodyId.
                 return py::isinstance<kit::BodyId>(id) && s.scene.contains(id.cast<kit::BodyId>());
             })
        .def(
            "remove_body",
            [](PyScene& s, py::handle body) {
                const char* w = "Scene.remove_body";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                // Comes after the handle has been checked, so a wrong handle is reported as such
                // even while views are alive, and before the removal, which would move a row under
                // them.
                s.requireNoViews(w);
                kitCall([&] { s.scene.removeBody(id); });
            },
            py::arg("body"), R"doc(Removes the body; its handle is refused from now on.

The last body moves into the removed one's row of every array (its index
changes, its handle does not). Refused (BufferError) while views of the
arrays are alive: their rows would no longer be the bodies they were.)doc")
        // ---- one body's read-outs ----
        .def(
            "position",
            [](const PyScene& s, py::handle body) {
                return tuple3(s.scene.position(bodyArg(s.scene, body, "Scene.position")));
            },
            py::arg("body"))
        .def(
            "orientation",
            [](const PyScene& s, py::handle body) {
                const kit::Quat q =
                    s.scene.orientation(bodyArg(s.scene, body, "Scene.orientation"));
                // In the order x, y, z, w, the same that the orientation arguments take.
                return py::make_tuple(q.x, q.y, q.z, q.w);
            },
            py::arg("body"))
        .def(
            "velocity",
            [](const PyScene& s, py::handle body) {
                return tuple3(s.scene.velocity(bodyArg(s.scene, body, "Scene.velocity")));
            },
            py::arg("body"))
        .def(
            "angular_velocity",
            [](const PyScene& s, py::handle body) {
                return tuple3(
                    s.scene.angularVelocity(bodyArg(s.scene, body, "Scene.angular_velocity")));
            },
            py::arg("body"))
        .def(
            "is_resting",
            [](const PyScene& s, py::handle body) {
                return s.scene.isResting(bodyArg(s.scene, body, "Scene.is_resting"));
            },
            py::arg("body"),
            "Resting (asleep); static boxes, and kinematic ones standing still, too.")
        .def(
            "motion",
            [](const PyScene& s, py::handle body) {
                const kit::Motion kind = s.scene.motion(bodyArg(s.scene, body, "Scene.motion"));
                // Relies on the same order of names as motionArg, so the result can be given back
                // to add_box as its motion.
                return kMotionNames[static_cast<int>(kind)];
            },
            py::arg("body"), "'dynamic', 'kinematic' or 'static'.")
        .def_property_readonly(
            "resting",
            [](const PyScene& s) {
                const auto& st = s.scene.bodyState();
                // The state is an int, so a bool array cannot be a view of it. This one belongs to
                // the caller, is writeable and is not counted in view_count.
                py::array_t<bool> r(static_cast<py::ssize_t>(st.size()));
                auto o = r.mutable_unchecked<1>();
                for (std::size_t i = 0; i < st.size(); ++i)
                    o(static_cast<py::ssize_t>(i)) = st[i] == -1;
                return r;
            },
            "Bodies at rest: states == -1, a new array (the kit keeps the state as an int; "
            "`states` is the live view).")
        .def(
            "contact_events",
            [](const PyScene& s) {
                py::list out;
                // Each event is copied into a Python object of its own, so the list stays as it is
                // when the next step replaces the scene's events.
                for (const kit::ContactEvent& e : s.scene.contactEvents()) out.append(e);
                return out;
            },
            R"doc(The touching that began and ended in the last step: a list of ContactEvent.

Touching begins when a pair's contact pushed in the step or the two
overlapped at its start (a sensor: overlapped), and ends when they part by
more than the speculative distance; pairs resting all through a step keep
touching. Solver step only (empty after a drivers' step).)doc")
        .def(
            "sleep_events",
            [](const PyScene& s) {
                py::list out;
                for (const kit::SleepEvent& e : s.scene.sleepEvents()) out.append(e);
                return out;
            },
            "The bodies that fell asleep or woke in the last step: a list of SleepEvent (what "
            "the host's own calls wake between steps is not an event).")
        // ---- a host's own changes ----
        .def(
            "set_velocity",
            [](PyScene& s, py::handle body, py::handle v) {
                // The setters for one body share an order: idle check, handle, values, and then a
                // single call of the kit. A bad argument therefore raises before the scene has
                // been touched.
                const char* w = "Scene.set_velocity";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 x = vec3(v, "velocity", w);
                kitCall([&] { s.scene.setVelocity(id, x); });
            },
            py::arg("body"), py::arg("velocity"))
        .def(
            "set_angular_velocity",
            [](PyScene& s, py::handle body, py::handle v) {
                const char* w = "Scene.set_angular_velocity";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 x = vec3(v, "angular_velocity", w);
                kitCall([&] { s.scene.setAngularVelocity(id, x); });
            },
            py::arg("body"), py::arg("angular_velocity"))
        .def(
            "set_resting",
            [](PyScene& s, py::handle body, py::handle resting) {
                const char* w = "Scene.set_resting";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                // A real bool is required, as for resting in add_box; 0 and 1 are refused.
                if (!PyBool_Check(resting.ptr()))
                    throw py::type_error(std::string(w) + ": resting must be a bool");
                kitCall([&] { s.scene.setResting(id, resting.cast<bool>()); });
            },
            py::arg("body"), py::arg("resting"), "Dynamic boxes only.")
        .def(
            "set_friction",
            [](PyScene& s, py::handle body, py::handle v) {
                const char* w = "Scene.set_friction";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const double f = number(v, "friction", w);
                kitCall([&] { s.scene.setFriction(id, f); });
            },
            py::arg("body"), py::arg("friction"))
        .def(
            "set_restitution",
            [](PyScene& s, py::handle body, py::handle v) {
                const char* w = "Scene.set_restitution";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const double r = number(v, "restitution", w);
                kitCall([&] { s.scene.setRestitution(id, r); });
            },
            py::arg("body"), py::arg("restitution"))
        .def(
            "set_pose",
            [](PyScene& s, py::handle body, py::handle position, py::handle orientation) {
                const char* w = "Scene.set_pose";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 p = vec3(position, "position", w);
                // None reads the present orientation back and hands it in again, so the kit is
                // always given a full pose. The handle has been checked by then, which this read
                // relies on.
                const kit::Quat q = orientation.is_none() ? s.scene.orientation(id)
                                                          : quat(orientation, "orientation", w);
                kitCall([&] { s.scene.setPose(id, p, q); });
            },
            py::arg("body"), py::arg("position"), py::arg("orientation") = py::none(),
            R"doc(Places the body (orientation x, y, z, w; None keeps it); speeds are kept.

Wakes what it touched. Static boxes may be placed too.)doc")
        .def(
            "apply_force",
            [](PyScene& s, py::handle body, py::handle force, py::handle point) {
                const char* w = "Scene.apply_force";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 f = vec3(force, "force", w);
                // The default is read at the time of the call, in world coordinates. A point the
                // caller gives is in world coordinates too, not relative to the body.
                const kit::Vec3 p =
                    point.is_none() ? s.scene.position(id) : vec3(point, "world_point", w);
                kitCall([&] { s.scene.applyForce(id, f, p); });
            },
            py::arg("body"), py::arg("force"), py::arg("world_point") = py::none(),
            R"doc(A force (N) at a world point (None: the centre), held over the next step.

Forces and torques add up until the next step and are cleared after it.
Dynamic boxes only; wakes the body's island.)doc")
        .def(
            "apply_torque",
            [](PyScene& s, py::handle body, py::handle torque) {
                const char* w = "Scene.apply_torque";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 t = vec3(torque, "torque", w);
                kitCall([&] { s.scene.applyTorque(id, t); });
            },
            py::arg("body"), py::arg("torque"),
            "A torque (N m, world axes) held over the next step. Dynamic boxes only.")
        .def(
            "apply_impulse",
            [](PyScene& s, py::handle body, py::handle impulse, py::handle point) {
                const char* w = "Scene.apply_impulse";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 j = vec3(impulse, "impulse", w);
                // As in apply_force, a missing point becomes the body's position at this moment.
                const kit::Vec3 p =
                    point.is_none() ? s.scene.position(id) : vec3(point, "world_point", w);
                kitCall([&] { s.scene.applyImpulse(id, j, p); });
            },
            py::arg("body"), py::arg("impulse"), py::arg("world_point") = py::none(),
            R"doc(An impulse (N s) at a world point (None: the centre), now.

The velocities change at once. Dynamic boxes only; wakes the body's island.)doc")
        .def(
            "move_kinematic",
            [](PyScene& s, py::handle body, py::handle position, py::handle orientation,
               py::handle dt) {
                const char* w = "Scene.move_kinematic";
                s.requireIdle(w);
                const kit::BodyId id = bodyArg(s.scene, body, w);
                const kit::Vec3 p = vec3(position, "position", w);
                const kit::Quat q = orientation.is_none() ? s.scene.orientation(id)
                                                          : quat(orientation, "orientation", w);
                // Passed by name only, so that a call with a position and a bare number cannot
                // have the number taken for an orientation or a time by mistake.
                const double t = number(dt, "dt", w);
                kitCall([&] { s.scene.moveKinematic(id, p, q, t); });
            },
            py::arg("body"), py::arg("position"), py::arg("orientation") = py::none(),
            py::kw_only(), py::arg("dt"),
            R"doc(Sends a kinematic box to this pose by the end of the next step of dt.

The velocities that take it there are set (orientation None keeps it); after
that step they are zero again unless it is moved on. Pass the dt of the
step that follows.)doc")
        .def(
            "set_velocities",
            [](PyScene& s, py::array_t<double, py::array::forcecast> v) {
                // pybind11 has converted the argument to doubles by now, so lists and integer
                // arrays are taken as well. The shape is tested in setAll.
                s.requireIdle("Scene.set_velocities");
                // The reading and the writing function both work by row and look the handle up for
                // each one. No body is added or removed during the loop, so a row means the same
                // body when it is set and when it is put back.
                setAll(
                    s, "velocities", v, [&](int i) { return s.scene.velocity(s.scene.idOf(i)); },
                    [&](int i, const kit::Vec3& x) {
                        const kit::BodyId id = s.scene.idOf(i);
                        if (!staysStill(s.scene, id, x)) s.scene.setVelocity(id, x);
                    });
            },
            py::arg("values"),
            "Every body's velocity from an (N, 3) array, in row order; all or none. Rows of "
            "static boxes must be zero.")
        .def(
            "set_angular_velocities",
            [](PyScene& s, py::array_t<double, py::array::forcecast> v) {
                s.requireIdle("Scene.set_angular_velocities");
                setAll(
                    s, "angular_velocities", v,
                    [&](int i) { return s.scene.angularVelocity(s.scene.idOf(i)); },
                    [&](int i, const kit::Vec3& x) {
                        const kit::BodyId id = s.scene.idOf(i);
                        // The rule for static boxes is the same as in set_velocities: a zero row
                        // is skipped and any other is refused by the kit.
                        if (!staysStill(s.scene, id, x)) s.scene.setAngularVelocity(id, x);
                    });
            },
            py::arg("values"),
            "Every body's angular velocity from an (N, 3) array, in row order; all or none. "
            "Rows of static boxes must be zero.");

    // Scene.step is a plain method of the type rather than a pybind11
    // function: called once per step, it skips the general dispatcher (its
    // argument vectors, the type lookups of each argument and the tuple of
    // the call).
    static PyMethodDef stepMethod = {
        "step", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&stepCall)),
        METH_FASTCALL | METH_KEYWORDS,
        "step($self, /, dt)\n--\n\nOne step of dt seconds (0 < dt <= 1); returns its "
        "StepProfile."};
    // The descriptor keeps a pointer to stepMethod, which is why that is static. It also checks
    // that self is a Scene or a subclass before it calls stepCall, so stepCall can look inside the
    // object.
    PyObject* step = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.ptr()), &stepMethod);
    if (step == nullptr) throw py::error_already_set();
    // PyDescr_NewMethod returned a new reference, which is taken over here and not counted again.
    cls.attr("step") = py::reinterpret_steal<py::object>(step);
    // Looked up once when the module is set up and read by each later call of step.
    sceneTypeInfo = py::detail::get_type_info(typeid(PyScene));

    // Makes one property for each entry of the table. The getter holds a reference to the entry,
    // not a copy, so the table behind bodyFields() has to live as long as the class does.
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
            // The same guard as in stepScene, held over the whole loop: the GIL is released once
            // and not for each step.
            s.requireIdle("_step_loop");
            Busy busy(s, "being stepped");
            py::gil_scoped_release free;
            // Started after the GIL has been released, and the result is worked out before it is
            // taken back, so waiting for other Python threads is not in the time.
            const auto t0 = std::chrono::steady_clock::now();
            kitCall([&] {
                // Zero or a negative number of steps runs none. If a step is refused, the loop
                // ends with the error and the steps before it remain done.
                for (int k = 0; k < steps; ++k) s.scene.step(dt);
                return 0;
            });
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        py::arg("scene"), py::arg("dt"), py::arg("steps"));
}

}  // namespace torvik::python
