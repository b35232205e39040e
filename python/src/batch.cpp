// torvik.Batch: many scenes stepped on C++ threads with the GIL released.
//
// Each scene steps exactly as it would alone (a scene's step reads and
// writes only that scene), so the bits do not depend on the batch, the
// number of threads or which thread took which scene. The batch's arrays
// (scenes x bodies x columns) are one contiguous block per field, owned by
// the batch and filled from the scenes after every step: the kit keeps each
// scene's arrays in its own memory, so these are copies made in place, not
// views of the kit's memory; the arrays Python holds stay the same objects
// and show the state after the last batch step.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <pybind11/stl.h>

#include "binding.hpp"

namespace torvik::python {

namespace {

// A fixed pool: threads - 1 workers beside the calling thread. run(count, f)
// calls f(i) for every i in [0, count), each i once, items taken one at a
// time, and returns when all are done. f must not throw.
class Pool {
public:
    // Starts threads - 1 workers, so 4 gives three and 1 gives none. They start in the
    // constructor's body because workers_ is declared first: started from the initialiser list,
    // loop() could touch mutex_ before it exists.
    explicit Pool(int threads) {
        for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { loop(); });
    }
    // Setting stop_ under the mutex means a worker about to sleep cannot miss the notification.
    // The joins must finish before the members go, since loop() uses them until it returns.
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& w : workers_) w.join();
    }
    // The workers hold this, so a pool must stay at one address.
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }

    void run(std::size_t count, const std::function<void(std::size_t)>& f) {
        // With nothing to share out, the items run in order on the calling thread and no worker is
        // woken.
        if (workers_.empty() || count <= 1) {
            for (std::size_t i = 0; i < count; ++i) f(i);
            return;
        }
        {
            // Job, count and counters change together under the mutex. A worker takes the same
            // mutex before it calls work(), so it sees the whole new job and can read job_ and
            // count_ without a lock afterwards.
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &f;
            count_ = count;
            next_.store(0);
            // Counts workers, not items: a worker that wakes too late to get an item still has to
            // report back.
            active_ = static_cast<int>(workers_.size());
            // The new number is what tells a sleeping worker that there is a job it has not yet
            // seen.
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(mutex_);
        // Waits until the workers have left work(), not merely until the items are handed out.
        // Otherwise run() could return while f, which is held by pointer, is still being called,
        // or the next run could change count_ under a late worker.
        done_.wait(lock, [this] { return active_ == 0; });
        job_ = nullptr;
    }

private:
    void work() {
        for (;;) {
            // The atomic add gives each index to one thread. Every thread overshoots once before
            // it leaves: with 5 items and 3 threads next_ ends at 8, which is why run() resets it.
            const std::size_t i = next_.fetch_add(1);
            if (i >= count_) return;
            (*job_)(i);
        }
    }
    void loop() {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Comparing generations handles spurious wake-ups, and also a thread that first
                // gets here after the notification: it has seen 0, finds 1 and goes straight to
                // work.
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            work();
            std::lock_guard<std::mutex> lock(mutex_);
            // Decremented under the mutex the caller waits with, so the last worker's notification
            // cannot fall between the caller's test and its sleep.
            if (--active_ == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    int active_ = 0;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

// The state behind torvik.Batch. owners, scenes and counts run parallel, indexed by scene; doubles
// and ints are indexed by field. Sizes are fixed at construction, so the array storage never moves
// while NumPy arrays point into it.
struct PyBatch {
    py::list owners;  // the Python scenes, kept alive
    // Borrowed pointers into the Python objects that owners keeps alive.
    std::vector<PyScene*> scenes;
    std::vector<int> counts;                   // bodies of each scene when the batch was made
    int bodies = -1;                           // the common body count, -1 if they differ
    // A field fills its entry in either doubles or ints; its entry in the other stays empty, so f
    // indexes both.
    std::vector<std::vector<double>> doubles;  // per field of bodyFields()
    std::vector<std::vector<int>> ints;
    std::unique_ptr<Pool> pool;

    std::size_t size() const { return scenes.size(); }

    // Copies scene i's arrays into its slices of the batch's arrays.
    void gather(std::size_t i) {
        // Without a common body count the arrays were never sized, so there is nothing to fill.
        if (bodies < 0) return;
        const auto& fields = bodyFields();
        for (std::size_t f = 0; f < fields.size(); ++f) {
            const BodyField& d = fields[f];
            // The number of values one scene has in this field. With 4 bodies and 3 columns it is
            // 12, and scene 2 fills elements 24 to 35. Slices of different scenes do not overlap,
            // so threads can gather different scenes at once without a lock.
            const std::size_t per =
                static_cast<std::size_t>(std::max(d.columns, 1)) * static_cast<std::size_t>(bodies);
            if (d.doubles) {
                const auto& src = (scenes[i]->scene.*d.doubles)();
                std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(per),
                          doubles[f].begin() + static_cast<std::ptrdiff_t>(i * per));
            } else {
                const auto& src = (scenes[i]->scene.*d.ints)();
                std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(per),
                          ints[f].begin() + static_cast<std::ptrdiff_t>(i * per));
            }
        }
    }

    // Run before the batch touches its scenes: the arrays were sized from counts, and gather()
    // would read or write wrong ranges if a count had changed. Only the number is compared, so
    // removing one body and adding another passes.
    void requireUnchanged(const char* where) const {
        for (std::size_t i = 0; i < size(); ++i) {
            scenes[i]->requireIdle(where);
            if (scenes[i]->scene.bodyCount() != counts[i])
                throw py::value_error(std::string(where) + ": scene " + std::to_string(i) +
                                      " has " + std::to_string(scenes[i]->scene.bodyCount()) +
                                      " bodies, " + std::to_string(counts[i]) +
                                      " when the batch was made; make a new Batch");
        }
    }
};

// Wraps the batch's own storage for field f without copying it. It takes the Python object rather
// than a PyBatch so that the object can become the array's base.
py::array batchView(py::object self, std::size_t f) {
    PyBatch& b = self.cast<PyBatch&>();
    const BodyField& d = bodyFields()[f];
    if (b.bodies < 0)
        throw py::value_error(std::string("Batch.") + d.name +
                              ": the scenes have different body counts; read each scene's own "
                              "view (batch.scenes[i]." +
                              d.name + ")");
    // Three scenes of 4 bodies give (3, 4) for a field with 0 columns and (3, 4, 3) for one with
    // 3.
    std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(b.size()), b.bodies};
    if (d.columns > 0) shape.push_back(d.columns);
    static const double kEmpty[4] = {};
    const void* data = d.doubles ? static_cast<const void*>(b.doubles[f].data())
                                 : static_cast<const void*>(b.ints[f].data());
    // When the scenes have no bodies the vector is empty and its data() may be null. NumPy takes a
    // null pointer as a request to allocate, so a static address is passed instead; with zero
    // elements it is never read.
    if (data == nullptr) data = kEmpty;
    // Passing self as the base makes pybind11 use the memory in place, and keeps the batch alive
    // as long as the array is.
    py::array a(d.doubles ? py::dtype::of<double>() : py::dtype::of<int>(), shape, data, self);
    // Clears the writeable flag, since a write here would change the copy and not the scene.
    py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return a;
}

// Per-scene (S,) or per-body (S, N) values set through `set`; on a refusal
// the values already changed are put back.
template <class Get, class Set>
void setPerBody(PyBatch& b, const char* where, py::array_t<double, py::array::forcecast> values,
                Get get, Set set) {
    b.requireUnchanged(where);
    const std::size_t s = b.size();
    // A 1-D input gives one value to all bodies of a scene, which also works when the body counts
    // differ.
    const bool perScene = values.ndim() == 1;
    if (values.ndim() < 1 || values.ndim() > 2 || static_cast<std::size_t>(values.shape(0)) != s)
        throw py::value_error(std::string(where) + ": values must have shape (" +
                              std::to_string(s) + ",) or (" + std::to_string(s) + ", bodies)");
    // A 2-D input has a single column count, so it must match every scene's count.
    for (std::size_t i = 0; i < s && !perScene; ++i)
        if (values.shape(1) != b.counts[i])
            throw py::value_error(std::string(where) + ": values must have one column per body");
    struct Old {
        std::size_t scene;
        int body;
        double value;
    };
    std::vector<Old> old;
    try {
        for (std::size_t i = 0; i < s; ++i) {
            for (int k = 0; k < b.counts[i]; ++k) {
                const double v = perScene ? values.at(static_cast<py::ssize_t>(i))
                                          : values.at(static_cast<py::ssize_t>(i), k);
                const double was = get(b.scenes[i]->scene, k);
                set(b.scenes[i]->scene, k, v);
                // Recorded after set() returns, so a refused value is not in the list and is not
                // undone.
                old.push_back({i, k, was});
            }
        }
    } catch (const std::invalid_argument& e) {
        // Undone newest first: if a body was changed twice, its earliest recorded value is written
        // last.
        for (auto it = old.rbegin(); it != old.rend(); ++it)
            set(b.scenes[it->scene]->scene, it->body, it->value);
        // Finds the refused scene from the last accepted change, moving on by one if that was its
        // scene's last body. With counts 3 and 3 and a refusal at scene 1, body 0, the last entry
        // is scene 0, body 2; 2 + 1 == 3 adds one and gives 1.
        const std::size_t at =
            old.empty() ? 0
                        : old.back().scene + (old.back().body + 1 == b.counts[old.back().scene]);
        throw py::value_error(pythonMessage(e.what()) + " (scene " + std::to_string(at) + ")");
    }
    // The arrays are copies, so they are filled again once all values are accepted.
    for (std::size_t i = 0; i < s; ++i) b.gather(i);
}

}  // namespace

void bindBatch(py::module_& m) {
    auto cls = py::class_<PyBatch>(m, "Batch", R"doc(
Many scenes stepped together on C++ threads with the GIL released.

Batch(scenes, threads=0): threads 0 is one per core. Each scene gives
exactly the bits it gives when stepped alone. When the scenes have the same
body count, batch.positions etc. are (scenes, bodies, ...) read-only arrays,
one contiguous block each, owned by the batch and refreshed in place after
every batch step (the kit keeps each scene's arrays in its own memory, so
these hold copies, not views of it).)doc");

    cls.def(py::init([](py::iterable scenes, py::handle threads) {
                auto b = std::make_unique<PyBatch>();
                for (py::handle h : scenes) {
                    if (!py::isinstance<PyScene>(h))
                        throw py::type_error(
                            "Batch: scenes must be torvik.Scene objects, got " +
                            py::str(py::type::handle_of(h).attr("__name__")).cast<std::string>());
                    // The list holds a reference to the Python scene, which keeps the pointer
                    // stored next valid.
                    b->owners.append(h);
                    b->scenes.push_back(&h.cast<PyScene&>());
                    b->counts.push_back(b->scenes.back()->scene.bodyCount());
                }
                int t = integer(threads, "threads", "Batch");
                if (t < 0 || t > 1024)
                    throw py::value_error("Batch: threads must be in 0 .. 1024, got " +
                                          std::to_string(t));
                // hardware_concurrency() may return 0 when the count is unknown, hence the floor
                // of one.
                if (t == 0) t = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
                // Threads beyond the number of scenes would find no work: 16 threads for 3 scenes
                // become 3, the caller and two workers. An empty batch gets 1. Batch.threads
                // reports this reduced number.
                t = std::min<int>(t, static_cast<int>(std::max<std::size_t>(b->size(), 1)));
                b->pool = std::make_unique<Pool>(t);
                // An empty batch has no first count to compare with, so bodies stays -1 there too.
                if (!b->counts.empty() && std::all_of(b->counts.begin(), b->counts.end(),
                                                      [&](int c) { return c == b->counts[0]; }))
                    b->bodies = b->counts[0];
                const auto& fields = bodyFields();
                b->doubles.resize(fields.size());
                b->ints.resize(fields.size());
                if (b->bodies >= 0) {
                    for (std::size_t f = 0; f < fields.size(); ++f) {
                        const std::size_t n =
                            b->size() * static_cast<std::size_t>(b->bodies) *
                            static_cast<std::size_t>(std::max(fields[f].columns, 1));
                        if (fields[f].doubles)
                            b->doubles[f].resize(n);
                        else
                            b->ints[f].resize(n);
                    }
                }
                // Fills the arrays now, so they show the scenes' present state before the first
                // step.
                for (std::size_t i = 0; i < b->size(); ++i) b->gather(i);
                return b;
            }),
            py::arg("scenes"), py::arg("threads") = 0)
        .def("__len__", &PyBatch::size)
        .def_property_readonly("scenes", [](const PyBatch& b) { return py::tuple(b.owners); })
        .def_property_readonly("threads", [](const PyBatch& b) { return b.pool->threads(); })
        .def_property_readonly(
            "bodies",
            [](const PyBatch& b) -> py::object {
                if (b.bodies < 0) return py::none();
                return py::int_(b.bodies);
            },
            "The common body count, or None when the scenes differ.")
        .def(
            "_step",
            [](PyBatch& b, py::handle dtValue, py::handle stepsValue) {
                const double dt = number(dtValue, "dt", "Batch.step");
                const int steps = integer(stepsValue, "steps", "Batch.step");
                if (steps < 0)
                    throw py::value_error("Batch.step: steps must be >= 0, got " +
                                          std::to_string(steps));
                // Checked for all scenes before any is marked busy, so a refusal here leaves no
                // mark behind.
                b.requireUnchanged("Batch.step");
                struct Failure {
                    int step = -1;
                    std::string message;
                };
                // One slot per scene, so threads write their failures without a lock.
                std::vector<Failure> failures(b.size());
                // Set while the GIL is still held: once it is released, another Python thread may
                // run, and its calls that go through requireIdle() must find the mark.
                for (PyScene* s : b.scenes) s->busy = "being stepped by a batch";
                {
                    // Nothing in this scope may touch Python objects. The GIL is taken back at the
                    // closing brace, before the marks are cleared and the result list is built.
                    py::gil_scoped_release free;
                    const std::function<void(std::size_t)> one = [&](std::size_t i) {
                        kit::Scene& scene = b.scenes[i]->scene;
                        for (int k = 0; k < steps; ++k) {
                            // The pool's function must not throw, as an exception leaving a worker
                            // thread would end the process. It is kept as text and reported after
                            // the run.
                            try {
                                scene.step(dt);
                            } catch (const std::exception& e) {
                                // k counts from 0 and equals the steps completed before the
                                // failure: a scene failing with k = 4 has done four. It stops
                                // there while the other scenes carry on.
                                failures[i].step = k;
                                failures[i].message = pythonMessage(e.what());
                                break;
                            }
                        }
                        // Also reached after a failure or with steps = 0, so the arrays match the
                        // scene wherever it stopped.
                        b.gather(i);
                    };
                    b.pool->run(b.size(), one);
                }
                for (PyScene* s : b.scenes) s->busy = nullptr;
                // Failures are returned as (scene, step, message) tuples in scene order rather
                // than raised; an empty list means none failed.
                py::list out;
                for (std::size_t i = 0; i < b.size(); ++i)
                    if (failures[i].step >= 0)
                        out.append(py::make_tuple(i, failures[i].step, failures[i].message));
                return out;
            },
            py::arg("dt"), py::arg("steps") = 1)
        .def(
            "refresh",
            [](PyBatch& b) {
                b.requireUnchanged("Batch.refresh");
                for (std::size_t i = 0; i < b.size(); ++i) b.gather(i);
            },
            "Fills the batch's arrays from the scenes (after changing a scene on its own).")
        .def(
            "set_friction",
            [](PyBatch& b, py::array_t<double, py::array::forcecast> v) {
                setPerBody(
                    b, "Batch.set_friction", v,
                    [](const kit::Scene& s, int k) {
                        return s.bodyFriction()[static_cast<std::size_t>(k)];
                    },
                    [](kit::Scene& s, int k, double x) { s.setFriction(s.idOf(k), x); });
            },
            py::arg("values"), "Friction per scene (S,) or per body (S, N); all or none.")
        .def(
            "set_restitution",
            [](PyBatch& b, py::array_t<double, py::array::forcecast> v) {
                setPerBody(
                    b, "Batch.set_restitution", v,
                    [](const kit::Scene& s, int k) {
                        return s.bodyRestitution()[static_cast<std::size_t>(k)];
                    },
                    [](kit::Scene& s, int k, double x) { s.setRestitution(s.idOf(k), x); });
            },
            py::arg("values"), "Restitution per scene (S,) or per body (S, N); all or none.")
        .def(
            "configure",
            [](PyBatch& b, const py::kwargs& kw) {
                const char* w = "Batch.configure";
                b.requireUnchanged(w);
                // The new settings are first built on copies, so an unknown name or bad value
                // throws before any scene has changed.
                std::vector<kit::SceneSettings> next;
                for (PyScene* s : b.scenes) next.push_back(s->scene.settings());
                for (auto item : kw) {
                    const std::string name = py::str(item.first);
                    // A string is a sequence too, so "ab" would otherwise pass as the values of
                    // two scenes.
                    if (py::isinstance<py::str>(item.second) ||
                        !PySequence_Check(item.second.ptr()) || py::len(item.second) != b.size())
                        throw py::value_error(std::string(w) + ": " + name +
                                              " must have one "
                                              "value per scene (" +
                                              std::to_string(b.size()) + ")");
                    const py::sequence values = py::reinterpret_borrow<py::sequence>(item.second);
                    for (std::size_t i = 0; i < b.size(); ++i)
                        setSetting(next[i], name, values[i], w);
                }
                // Second phase: apply the copies scene by scene, saving the old settings first. i
                // is declared outside the try so that the handler knows which scene refused.
                std::vector<kit::SceneSettings> old;
                std::size_t i = 0;
                try {
                    for (; i < b.size(); ++i) {
                        old.push_back(b.scenes[i]->scene.settings());
                        b.scenes[i]->scene.setSettings(next[i]);
                    }
                } catch (const std::invalid_argument& e) {
                    // Stops before i, the scene whose setSettings() threw; the ones before it had
                    // accepted.
                    for (std::size_t k = 0; k < i; ++k) b.scenes[k]->scene.setSettings(old[k]);
                    throw py::value_error(pythonMessage(e.what()) + " (scene " + std::to_string(i) +
                                          ")");
                }
            },
            "Settings per scene: each keyword a sequence of one value per scene; all or none.");

    for (std::size_t f = 0; f < bodyFields().size(); ++f) {
        // f is captured by value because the getter outlives this loop.
        cls.def_property_readonly(
            bodyFields()[f].name, [f](py::object self) { return batchView(self, f); },
            "(scenes, bodies, ...) read-only, refreshed in place after every batch step.");
    }
    cls.def_property_readonly(
        "resting",
        [](const PyBatch& b) {
            // Relies on the last entry of bodyFields() being an int field with one value per body;
            // a field added after it would be read here instead.
            const std::size_t f = bodyFields().size() - 1;  // states
            // When the scenes have no common body count this gives shape (S, 0), where the other
            // array properties raise.
            py::array_t<bool> r({static_cast<py::ssize_t>(b.size()),
                                 static_cast<py::ssize_t>(std::max(b.bodies, 0))});
            auto o = r.mutable_unchecked<2>();
            for (py::ssize_t i = 0; i < o.shape(0); ++i)
                for (py::ssize_t k = 0; k < o.shape(1); ++k)
                    o(i, k) = b.ints[f][static_cast<std::size_t>(i * o.shape(1) + k)] == -1;
            return r;
        },
        "states == -1, a new array.");

    // The C++ loop the batch benchmark compares with: every scene stepped
    // `steps` times, one after another, on the calling thread.
    m.def(
        "_step_serial",
        [](const std::vector<PyScene*>& scenes, double dt, int steps) {
            // Released here as in the batch step, so both loops run under the same condition. No
            // batch is refreshed: one holding these scenes needs refresh() to show their new
            // state.
            py::gil_scoped_release free;
            const auto t0 = std::chrono::steady_clock::now();
            // The first refusal ends the whole loop and is raised as ValueError, leaving earlier
            // scenes stepped; no time is returned then.
            kitCall([&] {
                for (PyScene* s : scenes)
                    for (int k = 0; k < steps; ++k) s->scene.step(dt);
                return 0;
            });
            return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        py::arg("scenes"), py::arg("dt"), py::arg("steps"));
}

}  // namespace torvik::python
