// What the scene and the batch share: Python's names for the kit's errors
// and settings, number parsing, the step profile; and the module itself.
#include <Python.h>
#include <structmember.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <sstream>

#include "binding.hpp"

namespace torvik::python {

namespace {

// camelCase -> snake_case for every word that has an upper-case letter after
// a lower-case start ("angularVelocity", "addBox"; "Scene" stays).
std::string snakeWords(const std::string& text) {
    // The text is read in runs: a character that is not a letter is copied alone, and a run that
    // starts with a letter is handled as one word. "Scene.addBox" gives "Scene", ".", then
    // "add_box".
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The character functions take an int and are undefined for negative values, which a plain
        // char can hold for bytes above 127. Hence the cast at each call.
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            out += text[i++];
            continue;
        }
        // Digits continue a word but cannot start one, so "vec3Max" is a single word and becomes
        // "vec3_max".
        std::size_t j = i;
        while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
        const std::string word = text.substr(i, j - i);
        if (std::islower(static_cast<unsigned char>(word[0]))) {
            for (char c : word) {
                if (std::isupper(static_cast<unsigned char>(c))) {
                    // Each capital gets its own underscore, so a run of capitals is split letter
                    // by letter: "bodyID" becomes "body_i_d".
                    out += '_';
                    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                } else {
                    out += c;
                }
            }
        } else {
            out += word;
        }
        i = j;
    }
    return out;
}

// This is the bare class name without its module, so a numpy.float64 is reported as float64.
std::string typeName(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// bool is a subclass of int, and numpy arrays implement the number protocol, so both would pass
// PyNumber_Check and are excluded by hand. A complex still passes and is refused later by
// PyFloat_AsDouble in number().
bool isNumber(py::handle value) {
    return PyNumber_Check(value.ptr()) && !PyBool_Check(value.ptr()) &&
           !py::isinstance<py::array>(value);
}

// One row of the settings table: the name used in Python, a setter that checks the value before
// storing it, and a getter that gives a fresh Python object. The setter's last argument is the
// call named at the head of an error message.
struct SettingDesc {
    const char* name;
    std::function<void(kit::SceneSettings&, py::handle, const char*)> set;
    std::function<py::object(const kit::SceneSettings&)> get;
};

// The member pointer picks the field, so one pair of lambdas serves every double setting. name is
// kept as a bare pointer and must outlive the table, which the string literals there do.
SettingDesc real(const char* name, double kit::SceneSettings::*member) {
    return {name,
            [name, member](kit::SceneSettings& s, py::handle v, const char* w) {
                s.*member = number(v, name, w);
            },
            [member](const kit::SceneSettings& s) { return py::object(py::float_(s.*member)); }};
}

SettingDesc whole(const char* name, int kit::SceneSettings::*member) {
    return {name,
            [name, member](kit::SceneSettings& s, py::handle v, const char* w) {
                s.*member = integer(v, name, w);
            },
            [member](const kit::SceneSettings& s) { return py::object(py::int_(s.*member)); }};
}

SettingDesc flag(const char* name, bool kit::SceneSettings::*member) {
    return {name,
            [name, member](kit::SceneSettings& s, py::handle v, const char* w) {
                // Plain integers are let through along with bool, so 0 and 1 work and 2 counts as
                // True. A float, None or a string is a TypeError, though Python would give each a
                // truth value.
                if (!PyBool_Check(v.ptr()) && !py::isinstance<py::int_>(v))
                    throw py::type_error(std::string(w) + ": " + name + " must be a bool, got " +
                                         typeName(v));
                s.*member = PyObject_IsTrue(v.ptr()) == 1;
            },
            [member](const kit::SceneSettings& s) { return py::object(py::bool_(s.*member)); }};
}

// Reading gives a new tuple of the three values. A single component cannot be changed through it;
// the whole vector has to be set again.
SettingDesc vector(const char* name, kit::Vec3 kit::SceneSettings::*member) {
    return {name,
            [name, member](kit::SceneSettings& s, py::handle v, const char* w) {
                s.*member = vec3(v, name, w);
            },
            [member](const kit::SceneSettings& s) {
                const kit::Vec3& v = s.*member;
                return py::object(py::make_tuple(v.x, v.y, v.z));
            }};
}

// An enumeration by the names of its values, in the order of their numbers.
template <class E>
SettingDesc choice(const char* name, E kit::SceneSettings::*member,
                   std::vector<std::string> names) {
    // Both lambdas capture the list of names by value, because the parameter is gone once this
    // function returns while the table lives on.
    return {name,
            [name, member, names](kit::SceneSettings& s, py::handle v, const char* w) {
                std::string all;
                // The first name gets no comma because all is still empty, so two names give
                // 'solver', 'drivers' with quotes. Both errors below show this list.
                for (const auto& n : names) all += (all.empty() ? "'" : ", '") + n + "'";
                if (!py::isinstance<py::str>(v))
                    throw py::type_error(std::string(w) + ": " + name + " must be one of " + all +
                                         ", got " + typeName(v));
                const std::string text = v.cast<std::string>();
                for (std::size_t k = 0; k < names.size(); ++k) {
                    if (names[k] == text) {
                        // The position in the list is the enumerator's number: "drivers" is second
                        // for stepper, so k is 1 and the value becomes static_cast<E>(1).
                        // Reordering the names would silently change what each one selects.
                        s.*member = static_cast<E>(k);
                        return;
                    }
                }
                throw py::value_error(std::string(w) + ": " + name + " must be one of " + all +
                                      ", got '" + text + "'");
            },
            [member, names](const kit::SceneSettings& s) {
                // The index is not range-checked, so names must have an entry for every value the
                // field can hold.
                return py::object(py::str(names[static_cast<std::size_t>(s.*member)]));
            }};
}

// Setting by name, the settings dict and setting_names all read this one table, so a new setting
// needs only a row here. The row order is also the order Python sees.
const std::vector<SettingDesc>& settingTable() {
    using S = kit::SceneSettings;
    // A function-local static is built on the first call, and C++ makes that safe between threads.
    // The reference stays good for the life of the process.
    static const std::vector<SettingDesc> table = {
        vector("gravity", &S::gravity),
        vector("wind", &S::wind),
        choice("stepper", &S::stepper, {"solver", "drivers"}),
        whole("threads", &S::threads),
        whole("threads_from_bodies", &S::threadsFromBodies),
        whole("parallel_solve_above", &S::parallelSolveAbove),
        flag("sleeping", &S::sleeping),
        real("sleep_time", &S::sleepTime),
        whole("substeps", &S::substeps),
        whole("velocity_iterations", &S::velocityIterations),
        whole("relax_iterations", &S::relaxIterations),
        real("contact_hertz", &S::contactHertz),
        real("contact_damping_ratio", &S::contactDampingRatio),
        real("max_push_speed", &S::maxPushSpeed),
        real("linear_slop", &S::linearSlop),
        real("speculative_distance", &S::speculativeDistance),
        real("restitution_threshold", &S::restitutionThreshold),
        real("sleep_speed", &S::sleepSpeed),
        real("wake_impulse", &S::wakeImpulse),
        flag("rotate_inertia", &S::rotateInertia),
        choice("pair_pass", &S::pairPass, {"driver", "sweep_and_prune", "auto"}),
        whole("sweep_and_prune_above", &S::sweepAndPruneAbove),
        choice("world_response", &S::worldResponse, {"friction", "pose_reset"}),
        choice("quad_probe", &S::quadProbe, {"from_centre", "from_last_pose"}),
        real("resting_contact_speed", &S::restingContactSpeed),
        real("pair_push_scale", &S::pairPushScale),
        real("world_push_scale", &S::worldPushScale),
        real("plane_margin", &S::planeMargin),
        real("contact_spin_damping", &S::contactSpinDamping),
        real("sleep_distance", &S::sleepDistance),
        real("sleep_angle", &S::sleepAngle),
        real("sleep_overlap", &S::sleepOverlap),
        real("wake_speed", &S::wakeSpeed),
    };
    return table;
}

}  // namespace

// Rewrites the text of a kit error with Python's names. "torvik::kit::Scene::addBox: boxSize"
// loses the namespace, turns into "Scene.addBox: boxSize" and ends as "Scene.add_box: box_size".
std::string pythonMessage(const std::string& kitMessage) {
    std::string m = kitMessage;
    const std::string prefix = "torvik::kit::";
    if (m.compare(0, prefix.size(), prefix) == 0) m = m.substr(prefix.size());
    const std::size_t scope = m.find("::");
    // Only a "::" before the first space is taken as class and method, so one later in the
    // sentence stays. Without a space, find gives npos, the largest value, and the test still
    // holds.
    if (scope != std::string::npos && scope < m.find(' ')) m.replace(scope, 2, ".");
    m = snakeWords(m);
    // This prefix is in snake_case, so the comparison has to follow snakeWords, which is what
    // turns Scene.setSettings into it.
    const std::string settings = "Scene.set_settings";  // Python's Scene.configure
    if (m.compare(0, settings.size(), settings) == 0)
        m.replace(0, settings.size(), "Scene.configure");
    return m;
}

// Reads a double from an exact float, a float subclass, an integer, a numpy scalar or another
// object with a float conversion. NaN and infinity count as numbers and pass; a range check, where
// needed, is the caller's.
double number(py::handle value, const std::string& field, const char* where) {
    // The quick path for the commonest case. The macro checks nothing, so the exact type test must
    // stand before it.
    if (PyFloat_CheckExact(value.ptr())) return PyFloat_AS_DOUBLE(value.ptr());
    if (!isNumber(value))
        throw py::type_error(std::string(where) + ": " + field + " must be a number, got " +
                             typeName(value));
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is both a possible value and the error mark of PyFloat_AsDouble, so only a pending
    // Python error tells them apart. That error goes on unchanged: 10**400 ends as Python's own
    // OverflowError.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Asks for __index__, not for a conversion to int, so 3.0 is refused instead of being cut to 3,
// while numpy integers are accepted.
int integer(py::handle value, const std::string& field, const char* where) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": " + field + " must be an integer, got " +
                             typeName(value));
    // PyNumber_Index returns a new reference. The temporary object owns it and releases it at the
    // end of this statement, after the value has been read.
    const long long v =
        PyLong_AsLongLong(py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr())).ptr());
    if (v == -1 && PyErr_Occurred()) {
        // A number beyond 64 bits, such as 2**70, leaves an OverflowError pending. It has to be
        // cleared before another exception is thrown in its place, and the message cannot show the
        // number because v never held it.
        PyErr_Clear();
        throw py::value_error(std::string(where) + ": " + field + " is out of range");
    }
    // The bounds are symmetric: -2147483648 is refused although an int could hold it, so a
    // returned value can be negated without overflow.
    if (v < -2147483647LL || v > 2147483647LL)
        throw py::value_error(std::string(where) + ": " + field + " is out of range, got " +
                              std::to_string(v));
    return static_cast<int>(v);
}

// A str is a sequence too and is turned away first, so that "1,2" gets the message about types and
// not one about its length. Lists, tuples and one-dimensional arrays pass; sets and generators do
// not.
kit::Vec3 vec3(py::handle value, const std::string& field, const char* where) {
    if (py::isinstance<py::str>(value) || !PySequence_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": " + field +
                             " must be a sequence of 3 numbers, got " + typeName(value));
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    if (seq.size() != 3)
        throw py::value_error(std::string(where) + ": " + field + " must have 3 values, got " +
                              std::to_string(seq.size()));
    // The suffix goes into the field name, so a bad second value of position is reported as
    // position.y.
    const char* axes[3] = {".x", ".y", ".z"};
    double v[3];
    for (int k = 0; k < 3; ++k) v[k] = number(seq[k], field + axes[k], where);
    return {v[0], v[1], v[2]};
}

// The order is x, y, z, w with the scalar part last, and the values go to kit::Quat in that order.
// Nothing is normalised here, and a zero quaternion gets through.
kit::Quat quat(py::handle value, const std::string& field, const char* where) {
    if (py::isinstance<py::str>(value) || !PySequence_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": " + field +
                             " must be a sequence of 4 numbers (x, y, z, w), got " +
                             typeName(value));
    const py::sequence seq = py::reinterpret_borrow<py::sequence>(value);
    if (seq.size() != 4)
        throw py::value_error(std::string(where) + ": " + field +
                              " must have 4 values (x, y, z, w), got " +
                              std::to_string(seq.size()));
    const char* parts[4] = {".x", ".y", ".z", ".w"};
    double v[4];
    for (int k = 0; k < 4; ++k) v[k] = number(seq[k], field + parts[k], where);
    return {v[0], v[1], v[2], v[3]};
}

std::uint32_t bits32(py::handle value, const std::string& field, const char* where) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
        throw py::type_error(std::string(where) + ": " + field + " must be an integer, got " +
                             typeName(value));
    const py::int_ v = py::reinterpret_steal<py::int_>(PyNumber_Index(value.ptr()));
    // The comparison is made between Python integers of unlimited size, before anything is
    // narrowed. So -1 and 2**32 are both caught, and 2**32 - 1 is the largest value that passes.
    if (v < py::int_(0) || v > py::int_(0xFFFFFFFFu))
        throw py::value_error(std::string(where) + ": " + field +
                              " must be from 0 to 2**32 - 1, got " +
                              py::str(py::handle(v)).cast<std::string>());
    return v.cast<std::uint32_t>();
}

// An unknown name is a TypeError, as Python does for an unexpected keyword argument. The value is
// checked by the row's own setter, which leaves the field as it was if it throws.
void setSetting(kit::SceneSettings& s, const std::string& name, py::handle value,
                const char* where) {
    for (const SettingDesc& d : settingTable()) {
        if (name == d.name) {
            d.set(s, value, where);
            return;
        }
    }
    throw py::type_error(std::string(where) + ": unknown setting '" + name + "'");
}

// The dict is a fresh copy in table order, and changing it does not touch the scene. Its keys and
// values are in the form settingsFrom accepts.
py::dict settingsDict(const kit::SceneSettings& s) {
    py::dict d;
    for (const SettingDesc& f : settingTable()) d[f.name] = f.get(s);
    return d;
}

// s is taken by value, so a bad entry throws away the half-changed copy and the caller's settings
// stay whole. A key that is not a string is turned into text first, so the key 5 ends as unknown
// setting '5'.
kit::SceneSettings settingsFrom(kit::SceneSettings s, const py::dict& values, const char* where) {
    for (auto item : values) setSetting(s, py::str(item.first), item.second, where);
    return s;
}

// The per-body arrays of the scene that are open to views, with their row widths. A width of 0
// means a flat array with one value a body. Exactly one of the two member pointers is set, and
// readers test doubles to know which to call.
const std::vector<BodyField>& bodyFields() {
    using K = kit::Scene;
    static const std::vector<BodyField> fields = {
        {"positions", 3, &K::bodyPos, nullptr},
        {"orientations", 4, &K::bodyQ, nullptr},
        {"velocities", 3, &K::bodyVel, nullptr},
        {"angular_velocities", 3, &K::bodyAngVel, nullptr},
        {"sizes", 3, &K::bodyBoxSize, nullptr},
        {"masses", 0, &K::bodyMass, nullptr},
        {"frictions", 0, &K::bodyFriction, nullptr},
        {"restitutions", 0, &K::bodyRestitution, nullptr},
        {"states", 0, nullptr, &K::bodyState},
    };
    return fields;
}

// busy is null when the scene is idle and otherwise holds the word for what it is doing, which is
// set into the message. pybind11 turns the exception into Python's RuntimeError.
void PyScene::requireIdle(const char* where) const {
    if (busy)
        throw std::runtime_error(std::string(where) + ": the scene is " + busy +
                                 " on another thread");
}

// Without views the arrays may move freely, so every size is fine. With views, each array must
// take the new rows within its present capacity. A positions capacity of 30 has room for 10
// bodies; 11 would need 33, so the answer is false.
bool PyScene::hasRoom(std::size_t bodies) const {
    if (views == 0) return true;
    for (const BodyField& f : bodyFields()) {
        // A flat array's 0 must count as 1 here, or the product below would be 0 and the array
        // would seem to have room for everything.
        const std::size_t per = f.columns == 0 ? 1 : static_cast<std::size_t>(f.columns);
        const std::size_t capacity =
            f.doubles ? (scene.*f.doubles)().capacity() : (scene.*f.ints)().capacity();
        if (bodies * per > capacity) return false;
    }
    return true;
}

// Call this before the scene is changed, since it reports by throwing. The loop repeats the test
// of hasRoom to find the first array that is too short, whose room in whole bodies goes into the
// message.
void PyScene::requireRoom(const char* where, std::size_t bodies) const {
    if (hasRoom(bodies)) return;
    for (const BodyField& f : bodyFields()) {
        const std::size_t per = f.columns == 0 ? 1 : static_cast<std::size_t>(f.columns);
        const std::size_t capacity =
            f.doubles ? (scene.*f.doubles)().capacity() : (scene.*f.ints)().capacity();
        if (bodies * per > capacity) {
            std::ostringstream os;
            os << where << ": " << views << " view(s) of the scene's arrays are alive and the "
               << "arrays have room for " << capacity / per << " bodies, not " << bodies
               << "; growing them would move the memory the views read. Drop the views "
               << "(del) first, or call reserve() before taking them";
            // The Python error is set first, and error_already_set then picks it up and carries it
            // through the C++ frames, so the caller sees a BufferError.
            PyErr_SetString(PyExc_BufferError, os.str().c_str());
            throw py::error_already_set();
        }
    }
}

// Stricter than requireRoom, because spare capacity does not help here. The memory would stay
// where it is, but with ten bodies, removing body 2 puts body 9 into row 2, and a live view would
// show it there unnoticed.
void PyScene::requireNoViews(const char* where) const {
    if (views == 0) return;
    std::ostringstream os;
    os << where << ": " << views << " view(s) of the scene's arrays are alive; removing a "
       << "body moves the last body into its rows and shortens the arrays, so the views' "
       << "rows would no longer be the bodies they were. Drop the views (del) first and take "
       << "them again after";
    PyErr_SetString(PyExc_BufferError, os.str().c_str());
    throw py::error_already_set();
}

// The step profile as a plain Python object holding the kit's struct, with
// read-only members: every step returns one, and a pybind11 instance costs
// a C++ allocation, a registration in the instance table and two type
// lookups by name on top of the Python object.
namespace {

// ob_base must stay first, since the code casts between PyObject* and ProfileObject*. No C++
// destructor runs on p when the object dies, so the kit's struct has to remain plain numbers that
// own nothing.
struct ProfileObject {
    PyObject ob_base;  // what PyObject_HEAD declares
    kit::StepProfile p;
};

#if PY_VERSION_HEX >= 0x030C0000
constexpr int kIntMember = Py_T_INT, kDoubleMember = Py_T_DOUBLE, kReadOnly = Py_READONLY;
#else
constexpr int kIntMember = T_INT, kDoubleMember = T_DOUBLE, kReadOnly = READONLY;
#endif

// The offset of a member is that of p in the object plus that of the field in p. Python reads raw
// memory there, so kind must match the C++ type of the field: an int read as a double would give
// nonsense without an error.
#define TORVIK_PROFILE_MEMBER(name, field, kind)                        \
    PyMemberDef {                                                       \
        name, kind,                                                     \
            static_cast<Py_ssize_t>(offsetof(ProfileObject, p) +        \
                                    offsetof(kit::StepProfile, field)), \
            kReadOnly, nullptr                                          \
    }
// Python walks this array until it meets an entry with a null name, so that one has to stay last
// and new members go before it.
PyMemberDef profileMembers[] = {
    TORVIK_PROFILE_MEMBER("bodies_moved", bodiesMoved, kIntMember),
    TORVIK_PROFILE_MEMBER("candidate_pairs", candidatePairs, kIntMember),
    TORVIK_PROFILE_MEMBER("contacts", contacts, kIntMember),
    TORVIK_PROFILE_MEMBER("contact_points", contactPoints, kIntMember),
    TORVIK_PROFILE_MEMBER("iterations", iterations, kIntMember),
    TORVIK_PROFILE_MEMBER("bodies_asleep", bodiesAsleep, kIntMember),
    TORVIK_PROFILE_MEMBER("prepare_time", prepareTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("contact_time", contactTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("solve_time", solveTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("continuous_time", continuousTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("finish_time", finishTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("sleep_time", sleepTime, kDoubleMember),
    TORVIK_PROFILE_MEMBER("total_time", totalTime, kDoubleMember),
    PyMemberDef{nullptr, 0, 0, 0, nullptr},
};
#undef TORVIK_PROFILE_MEMBER

// Shows a selection; the other members are read as attributes. The stream keeps its default of six
// significant digits, so a total_time of 0.00123456789 prints as 0.00123457.
PyObject* profileRepr(PyObject* self) {
    const kit::StepProfile& p = reinterpret_cast<ProfileObject*>(self)->p;
    std::ostringstream os;
    os << "StepProfile(bodies_moved=" << p.bodiesMoved << ", contacts=" << p.contacts
       << ", contact_points=" << p.contactPoints << ", bodies_asleep=" << p.bodiesAsleep
       << ", total_time=" << p.totalTime << ")";
    const std::string text = os.str();
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

char profileDoc[] = "What one step did and how long each stage took (seconds).";

// The pair with slot 0 ends the list for PyType_FromSpec.
PyType_Slot profileSlots[] = {
    {Py_tp_doc, profileDoc},
    {Py_tp_members, profileMembers},
    {Py_tp_repr, reinterpret_cast<void*>(profileRepr)},
    {0, nullptr},
};

// Made by steps only: torvik.StepProfile() is a TypeError.
PyType_Spec profileSpec = {"torvik._core.StepProfile", static_cast<int>(sizeof(ProfileObject)), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, profileSlots};

// Null until profileType() has run once. profileObject uses it without a test, so the type must
// exist before the first step returns a profile.
PyTypeObject* profileTypeObject = nullptr;

}  // namespace

// The first call makes the type and later calls return the same one. The global keeps the original
// reference and each caller gets one more, so the type does not die when Python drops its name.
py::object profileType() {
    if (profileTypeObject == nullptr) {
        PyObject* t = PyType_FromSpec(&profileSpec);
        if (t == nullptr) throw py::error_already_set();
        profileTypeObject = reinterpret_cast<PyTypeObject*>(t);  // kept for the process
    }
    return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(profileTypeObject));
}

// Calling tp_alloc directly gets round the ban on instantiation, which applies only to calling the
// type. It gives a new reference to zeroed memory, the profile is copied in, and stealing hands
// that reference to the result without another count.
py::object profileObject(const kit::StepProfile& p) {
    PyObject* o = profileTypeObject->tp_alloc(profileTypeObject, 0);
    if (o == nullptr) throw py::error_already_set();
    reinterpret_cast<ProfileObject*>(o)->p = p;
    return py::reinterpret_steal<py::object>(o);
}

}  // namespace torvik::python

namespace tp = torvik::python;

// Runs once when Python imports torvik._core. Making StepProfile here also fills the global type
// pointer, before a step can need it.
PYBIND11_MODULE(_core, m) {
    m.doc() = "torvik's compiled core: the kit's Scene and a threaded Batch of scenes";
    m.attr("StepProfile") = tp::profileType();
    m.def(
        "setting_names",
        [] {
            tp::py::list names;
            // The names come from a default-made settings object, whose values are thrown away, so
            // no scene is needed to ask for them.
            for (auto item : tp::settingsDict(torvik::kit::SceneSettings{}))
                names.append(item.first);
            return names;
        },
        "The names of the scene settings.");
    // The value types go before the scene and the batch, so that signatures made there can show
    // torvik's Python class names in place of C++ ones.
    tp::bindHandles(m);
    tp::bindScene(m);
    tp::bindBatch(m);
}
