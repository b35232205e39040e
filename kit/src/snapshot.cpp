// Scene::save and Scene::load: the scene as bytes that load on any target.
//
// Layout (every integer and double little-endian, doubles as their IEEE-754
// bits):
//   header   8 bytes "TORVIKSN", u32 version, u32 0, u64 payload length,
//            u64 checksum of the payload (snapshotChecksum below)
//   payload  sections, each a 4-byte tag, a u64 length and that many bytes:
//            SETT settings, BODY per-body arrays, WORK the solver's per-body
//            state, STAT static geometry, CONT the contacts of the last step
//            (the next step's warm start), TIME step count and time.
// What goes into each section is the list in Scene::visitSnapshot: adding a
// field is one line there (and a version bump). The scratch the steps
// rebuild each time (push_, moved_, touched_, the broad phase's sort order,
// which changes the cost of a sort, never its result) is not saved.
//
// Speed (a 10,000-box pile is 22 MB, half of it contacts): save writes each
// byte once, through a small staging buffer that the checksum reads while it
// is in the first-level cache, into an output reserved (not zeroed) to the
// size a counting pass found, section lengths included. load builds each
// array straight from the bytes (no zeroing first) and each contact in one
// pass. On little-endian hosts arrays move as whole blocks; the plain path
// converts value by value, as big-endian hosts do, and the tests compare
// the two (detail::SnapshotPlainPaths).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "snapshot_format.hpp"
#include "torvik/kit.hpp"
#include "workspace.hpp"

namespace torvik::kit {
namespace detail {
namespace {
thread_local bool plainPaths = false;
}  // namespace

SnapshotPlainPaths::SnapshotPlainPaths() : before_(plainPaths) { plainPaths = true; }
SnapshotPlainPaths::~SnapshotPlainPaths() { plainPaths = before_; }
}  // namespace detail

namespace {

constexpr char kMagic[8] = {'T', 'O', 'R', 'V', 'I', 'K', 'S', 'N'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderBytes = detail::kSnapshotHeaderBytes;

bool hostIsLittleEndian() {
    const std::uint32_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// Arrays move as blocks of bytes: on little-endian hosts, unless a test asks
// for the value-by-value path.
bool blockCopies() { return hostIsLittleEndian() && !detail::plainPaths; }

std::uint64_t readLe(const std::uint8_t* p, int bytes) {
    std::uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

void writeLe(std::uint8_t* p, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k, v >>= 8) p[k] = static_cast<std::uint8_t>(v & 0xFFu);
}

[[noreturn]] void refuse(const std::string& what) {
    throw std::invalid_argument("torvik::kit::Scene::load: " + what);
}

template <class T>
std::uint64_t bitsOf(T v) {
    if constexpr (std::is_same_v<T, double>) {
        std::uint64_t b;
        std::memcpy(&b, &v, 8);
        return b;
    } else {
        return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
}

template <class T>
T fromBits(std::uint64_t b) {
    if constexpr (std::is_same_v<T, double>) {
        double v;
        std::memcpy(&v, &b, 8);
        return v;
    } else {
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(b));
    }
}

constexpr std::uint64_t kChecksumPrime = 0x100000001b3ull;
constexpr std::uint64_t kChecksumStart[4] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull,
                                             0x9ce484222325cbf2ull, 0x2325cbf29ce48422ull};

inline std::uint64_t checksumMix(std::uint64_t x, std::uint64_t w) {
    x = (x ^ w) * kChecksumPrime;
    return x ^ (x >> 29);
}

// snapshotChecksum over bytes that come in pieces of any length: whole
// 32-byte blocks as they come, the rest carried to the next piece.
class ChecksumStream {
public:
    void add(const std::uint8_t* p, std::size_t n) {
        if (n == 0) return;
        total_ += n;
        if (carried_ != 0) {
            const std::size_t k = std::min(n, std::size_t{32} - carried_);
            std::memcpy(carry_ + carried_, p, k);
            carried_ += k;
            p += k;
            n -= k;
            if (carried_ < 32) return;
            blocks(carry_, 32);
            carried_ = 0;
        }
        const std::size_t whole = n & ~std::size_t{31};
        blocks(p, whole);
        if (n > whole) std::memcpy(carry_, p + whole, n - whole);
        carried_ = n - whole;
    }
    std::uint64_t value() const {
        std::uint64_t h[4] = {h_[0], h_[1], h_[2], h_[3]};
        for (std::size_t i = 0, k = 0; i < carried_; ++k, i += 8) {
            std::uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
            std::memcpy(last, carry_ + i, carried_ - i < 8 ? carried_ - i : 8);
            h[k] = checksumMix(h[k], readLe(last, 8));
        }
        std::uint64_t r = static_cast<std::uint64_t>(total_);
        for (const std::uint64_t x : h) r = checksumMix(r, x);
        return r;
    }

private:
    void blocks(const std::uint8_t* p, std::size_t n) {
        std::uint64_t h0 = h_[0], h1 = h_[1], h2 = h_[2], h3 = h_[3];
        if (hostIsLittleEndian()) {
            for (std::size_t i = 0; i < n; i += 32) {
                std::uint64_t w[4];
                std::memcpy(w, p + i, 32);
                h0 = checksumMix(h0, w[0]);
                h1 = checksumMix(h1, w[1]);
                h2 = checksumMix(h2, w[2]);
                h3 = checksumMix(h3, w[3]);
            }
        } else {
            for (std::size_t i = 0; i < n; i += 32) {
                h0 = checksumMix(h0, readLe(p + i, 8));
                h1 = checksumMix(h1, readLe(p + i + 8, 8));
                h2 = checksumMix(h2, readLe(p + i + 16, 8));
                h3 = checksumMix(h3, readLe(p + i + 24, 8));
            }
        }
        h_[0] = h0;
        h_[1] = h1;
        h_[2] = h2;
        h_[3] = h3;
    }

    std::uint64_t h_[4] = {kChecksumStart[0], kChecksumStart[1], kChecksumStart[2],
                           kChecksumStart[3]};
    std::uint8_t carry_[32] = {};
    std::size_t carried_ = 0;
    std::size_t total_ = 0;
};

// Counts the bytes the Writer will write, and each section's length (which
// the Writer then writes ahead of the section, never going back).
class Sizer {
public:
    void section(const char*) {
        at_ += 12;
        start_ = at_;
    }
    void endSection() { lengths_.push_back(at_ - start_); }
    template <class T>
    void operator()(const T&) {
        at_ += std::is_same_v<T, bool> ? 1 : sizeof(T);
    }
    template <class T>
    void enumeration(const T&, int) {
        at_ += 4;
    }
    void count(std::size_t, std::size_t) { at_ += 8; }
    void bodies(std::size_t n) {
        bodies_ = n;
        at_ += 8;
    }
    template <class T>
    void values(const T*, std::size_t n) {
        at_ += n * sizeof(T);
    }
    template <class T>
    void perBody(const std::vector<T>&, std::size_t per) {
        at_ += bodies_ * per * sizeof(T);
    }
    template <class T>
    void list(const std::vector<T>& v) {
        at_ += 8 + v.size() * sizeof(T);
    }
    template <class T, class F>
    void items(const std::vector<T>& v, std::size_t, F&& f) {
        at_ += 8;
        for (const T& x : v) f(x);
    }
    void pointCount(const int&) { at_ += 4; }
    void contactNames(std::size_t, std::size_t) {}
    std::size_t size() const { return at_; }
    const std::vector<std::uint64_t>& lengths() const { return lengths_; }

private:
    std::size_t at_ = 0;
    std::size_t start_ = 0;
    std::size_t bodies_ = 0;
    std::vector<std::uint64_t> lengths_;
};

// Appends the visited values to `out` (reserved by the caller), through a
// staging buffer that the checksum reads while it is still in the cache.
// Asks for the cache lines of an object about to be read.
template <class T>
void prefetch(const T* p) {
#if defined(__GNUC__) || defined(__clang__)
    const char* bytes = reinterpret_cast<const char*>(p);
    for (std::size_t at = 0; at < sizeof(T); at += 64) __builtin_prefetch(bytes + at);
#else
    (void)p;
#endif
}

// The bytes of a contact: a head of 40, then 44 per point.
constexpr std::size_t kContactHeadBytes = 3 * 4 + 3 * 8 + 4;
constexpr std::size_t kContactPointBytes = 4 + 5 * 8;
static_assert(sizeof(int) == 4 && sizeof(double) == 8,
              "a contact's fields are copied as 4 and 8 bytes");
constexpr std::size_t kContactBytes = kContactHeadBytes + Contact::kMaxPoints * kContactPointBytes;

class Writer {
public:
    Writer(std::vector<std::uint8_t>& out, const std::vector<std::uint64_t>& lengths)
        : out_(out), lengths_(lengths) {}

    void section(const char* tag) {
        bytes(reinterpret_cast<const std::uint8_t*>(tag), 4);
        put(lengths_.at(next_++));
    }
    void endSection() {}

    template <class T>
    void operator()(const T& v) {
        if constexpr (std::is_same_v<T, bool>) {
            put(static_cast<std::uint8_t>(v ? 1 : 0));
        } else {
            put(v);
        }
    }
    template <class T>
    void enumeration(const T& v, int) {
        put(static_cast<std::int32_t>(v));
    }
    void count(std::size_t n, std::size_t) { put(static_cast<std::uint64_t>(n)); }
    void bodies(std::size_t n) {
        bodies_ = n;
        put(static_cast<std::uint64_t>(n));
    }
    template <class T>
    void values(const T* p, std::size_t n) {
        if (blocks_)
            bytes(reinterpret_cast<const std::uint8_t*>(p), n * sizeof(T));
        else
            for (std::size_t i = 0; i < n; ++i) put(p[i]);
    }
    template <class T>
    void perBody(const std::vector<T>& v, std::size_t per) {
        values(v.data(), bodies_ * per);
    }
    template <class T>
    void list(const std::vector<T>& v) {
        put(static_cast<std::uint64_t>(v.size()));
        values(v.data(), v.size());
    }
    template <class T, class F>
    void items(const std::vector<T>& v, std::size_t, F&& f) {
        put(static_cast<std::uint64_t>(v.size()));
        if constexpr (std::is_same_v<T, Contact>) {
            if (blocks_) {
                // Contacts are 600-odd bytes, of which a third is saved: the
                // ones a few ahead are asked for early.
                constexpr std::size_t kAhead = 4;
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i + kAhead < v.size()) prefetch(&v[i + kAhead]);
                    contact(v[i]);
                }
                return;
            }
        }
        for (const T& x : v) f(x);
    }
    void pointCount(const int& n) { put(static_cast<std::int32_t>(n)); }
    void contactNames(std::size_t, std::size_t) {}

    // Everything written: the checksum of the payload.
    std::uint64_t finish() {
        flush();
        return sum_.value();
    }

private:
    static constexpr std::size_t kStage = 16384;

    template <class T>
    void put(T v) {
        if (kStage - used_ < sizeof(T)) flush();
        if (blocks_)
            std::memcpy(stage_ + used_, &v, sizeof(T));
        else
            writeLe(stage_ + used_, bitsOf(v), sizeof(T));
        used_ += sizeof(T);
    }
    void bytes(const std::uint8_t* p, std::size_t n) {
        if (n >= kStage) {
            // Large blocks go straight to the output, in pieces the checksum
            // reads while they are in the cache.
            flush();
            for (std::size_t at = 0; at < n; at += kStage) {
                const std::size_t k = std::min(kStage, n - at);
                out_.insert(out_.end(), p + at, p + at + k);
                sum_.add(p + at, k);
            }
            return;
        }
        if (n == 0) return;
        if (kStage - used_ < n) flush();
        std::memcpy(stage_ + used_, p, n);
        used_ += n;
    }
    // The fields of the contact lambda in Scene::visitSnapshot, in its
    // order, with one test for room.
    void contact(const Contact& k) {
        if (kStage - used_ < kContactBytes) flush();
        std::uint8_t* q = stage_ + used_;
        const auto add = [&q](const void* from, std::size_t n) {
            std::memcpy(q, from, n);
            q += n;
        };
        add(&k.bodyA, 4);
        add(&k.bodyB, 4);
        add(&k.shape, 4);
        add(k.normal, 24);
        add(&k.pointCount, 4);
        const int points = std::min(std::max(k.pointCount, 0), Contact::kMaxPoints);
        for (int p = 0; p < points; ++p) {
            const ContactPoint& c = k.points[p];
            add(&c.feature, 4);
            add(&c.separation, 8);
            add(&c.normalImpulse, 8);
            add(c.tangentImpulse, 16);
            add(&c.maxNormalImpulse, 8);
        }
        used_ = static_cast<std::size_t>(q - stage_);
        // Summed now, so that the checksum's chain of multiplications runs
        // while the next contacts are read from memory.
        sum_.add(stage_ + summed_, used_ - summed_);
        summed_ = used_;
    }
    void flush() {
        out_.insert(out_.end(), stage_, stage_ + used_);
        sum_.add(stage_ + summed_, used_ - summed_);
        used_ = 0;
        summed_ = 0;
    }

    std::vector<std::uint8_t>& out_;
    const std::vector<std::uint64_t>& lengths_;
    std::size_t next_ = 0;
    std::size_t bodies_ = 0;
    const bool blocks_ = blockCopies();
    ChecksumStream sum_;
    std::uint8_t stage_[kStage];
    std::size_t used_ = 0;
    std::size_t summed_ = 0;  // stage_[0, summed_) is in sum_ already
};

// Reads values of type T from little-endian bytes: what vector::assign
// builds an array from, so that the array is written once (not zeroed
// first).
template <class T>
class LeValues {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = T;

    explicit LeValues(const std::uint8_t* p) : p_(p) {}
    T operator*() const {
        T v;
        std::memcpy(&v, p_, sizeof(T));
        return v;
    }
    T operator[](difference_type i) const { return *(*this + i); }
    LeValues& operator++() {
        p_ += sizeof(T);
        return *this;
    }
    LeValues operator++(int) {
        LeValues was = *this;
        p_ += sizeof(T);
        return was;
    }
    LeValues& operator--() {
        p_ -= sizeof(T);
        return *this;
    }
    LeValues operator--(int) {
        LeValues was = *this;
        p_ -= sizeof(T);
        return was;
    }
    LeValues& operator+=(difference_type k) {
        p_ += k * static_cast<difference_type>(sizeof(T));
        return *this;
    }
    LeValues& operator-=(difference_type k) {
        p_ -= k * static_cast<difference_type>(sizeof(T));
        return *this;
    }
    friend LeValues operator+(LeValues a, difference_type k) { return a += k; }
    friend LeValues operator+(difference_type k, LeValues a) { return a += k; }
    friend LeValues operator-(LeValues a, difference_type k) { return a -= k; }
    friend difference_type operator-(const LeValues& a, const LeValues& b) {
        return (a.p_ - b.p_) / static_cast<difference_type>(sizeof(T));
    }
    friend bool operator==(const LeValues& a, const LeValues& b) { return a.p_ == b.p_; }
    friend bool operator!=(const LeValues& a, const LeValues& b) { return a.p_ != b.p_; }
    friend bool operator<(const LeValues& a, const LeValues& b) { return a.p_ < b.p_; }
    friend bool operator>(const LeValues& a, const LeValues& b) { return a.p_ > b.p_; }
    friend bool operator<=(const LeValues& a, const LeValues& b) { return a.p_ <= b.p_; }
    friend bool operator>=(const LeValues& a, const LeValues& b) { return a.p_ >= b.p_; }

private:
    const std::uint8_t* p_;
};

// Reads the visited values, refusing anything that does not fit: every count
// is checked against the bytes left before anything is allocated.
class Reader {
public:
    Reader(const std::uint8_t* p, std::size_t n) : p_(p), end_(n) {}

    void section(const char* tag) {
        limit_ = end_;
        need(12, tag);
        if (std::memcmp(p_ + at_, tag, 4) != 0)
            refuse("expected section " + std::string(tag, 4) + " at byte " + offset() + ", found " +
                   printable(p_ + at_));
        at_ += 4;
        const std::uint64_t length = readLe(p_ + at_, 8);
        at_ += 8;
        if (length > end_ - at_)
            refuse("section " + std::string(tag, 4) + " is longer (" + std::to_string(length) +
                   " bytes) than the rest of the snapshot");
        tag_ = std::string(tag, 4);
        limit_ = at_ + static_cast<std::size_t>(length);
    }
    void endSection() {
        if (at_ != limit_)
            refuse("section " + tag_ + " has " + std::to_string(limit_ - at_) +
                   " bytes more than its fields");
        limit_ = end_;
    }

    template <class T>
    void operator()(T& v) {
        if constexpr (std::is_enum_v<T>) {
            static_assert(sizeof(T) == 0, "enumerations are read through enumeration()");
        } else if constexpr (std::is_same_v<T, bool>) {
            const std::uint8_t b = get<std::uint8_t>();
            if (b > 1) refuse("a flag of section " + tag_ + " is " + std::to_string(b));
            v = b == 1;
        } else {
            v = get<T>();
        }
    }
    template <class T>
    void enumeration(T& v, int values) {
        const std::int32_t x = get<std::int32_t>();
        if (x < 0 || x >= values)
            refuse("a choice of section " + tag_ + " is " + std::to_string(x) + ", not 0 to " +
                   std::to_string(values - 1));
        v = static_cast<T>(x);
    }
    // A count of items of at least `itemBytes` bytes each.
    void count(std::size_t& n, std::size_t itemBytes) {
        const std::uint64_t c = get<std::uint64_t>();
        if (c > (limit_ - at_) / (itemBytes ? itemBytes : 1))
            refuse("section " + tag_ + " counts " + std::to_string(c) +
                   " items, more than its length holds");
        n = static_cast<std::size_t>(c);
    }
    void bodies(std::size_t& n) {
        count(n, 8);
        bodies_ = n;
    }
    template <class T>
    void values(T* p, std::size_t n) {
        if (n > (limit_ - at_) / sizeof(T)) refuse("the snapshot ends inside section " + tag_);
        if (blocks_) {
            if (n) std::memcpy(p, p_ + at_, n * sizeof(T));
        } else {
            for (std::size_t i = 0; i < n; ++i)
                p[i] = fromBits<T>(readLe(p_ + at_ + i * sizeof(T), sizeof(T)));
        }
        at_ += n * sizeof(T);
    }
    template <class T>
    void perBody(std::vector<T>& v, std::size_t per) {
        const std::size_t n = bodies_ * per;
        if (n > (limit_ - at_) / sizeof(T))
            refuse("section " + tag_ + " ends inside its per-body arrays");
        array(v, n);
    }
    template <class T>
    void list(std::vector<T>& v) {
        std::size_t n = 0;
        count(n, sizeof(T));
        array(v, n);
    }
    template <class T, class F>
    void items(std::vector<T>& v, std::size_t itemBytes, F&& f) {
        std::size_t n = 0;
        count(n, itemBytes);
        v.clear();
        if (blocks_) {
            // Each item built and filled while its bytes are in the cache.
            v.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                if constexpr (std::is_same_v<T, Contact>) {
                    Contact& k = v.emplace_back();
                    contact(k);
                    checkContact(k, i);
                } else {
                    f(v.emplace_back());
                }
            }
        } else {
            v.resize(n);
            for (T& x : v) f(x);
        }
    }
    void pointCount(int& n) {
        n = get<std::int32_t>();
        if (n < 0 || n > Contact::kMaxPoints)
            refuse("a contact has " + std::to_string(n) + " points, not 0 to " +
                   std::to_string(Contact::kMaxPoints));
    }
    // Before the contacts: how many bodies and static shapes they may name.
    void contactNames(std::size_t bodies, std::size_t shapes) {
        namedBodies_ = bodies;
        namedShapes_ = shapes;
    }
    bool atEnd() const { return at_ == end_; }
    // The first contact read (on the block path) that names no bodies of
    // the scene or breaks the key order (load's checks, in its order), or
    // none.
    struct ContactFault {
        bool found = false;
        bool order = false;  // the key order, else the names
        std::size_t index = 0;
    };
    const ContactFault& contactFault() const { return fault_; }

private:
    void checkContact(const Contact& k, std::size_t index) {
        if (fault_.found) return;
        const auto below = [](int x, std::size_t n) {
            return x >= 0 && static_cast<std::size_t>(x) < n;
        };
        const bool ok = below(k.bodyA, namedBodies_) &&
                        (k.bodyB >= 0 ? k.bodyB > k.bodyA && below(k.bodyB, namedBodies_)
                                      : k.bodyB == -1 && below(k.shape, namedShapes_));
        const std::uint64_t key = k.key();
        if (!ok || (index > 0 && !(lastKey_ < key))) fault_ = {true, ok, index};
        lastKey_ = key;
    }
    // The fields of the contact lambda in Scene::visitSnapshot, in its
    // order: the same checks, one test for room for the head and one for
    // the points.
    void contact(Contact& k) {
        need(kContactHeadBytes, tag_.c_str());
        const std::uint8_t* q = p_ + at_;
        const auto take = [&q](void* to, std::size_t n) {
            std::memcpy(to, q, n);
            q += n;
        };
        take(&k.bodyA, 4);
        take(&k.bodyB, 4);
        take(&k.shape, 4);
        take(k.normal, 24);
        std::int32_t points;
        take(&points, 4);
        at_ += kContactHeadBytes;
        k.pointCount = points;
        if (points < 0 || points > Contact::kMaxPoints)
            refuse("a contact has " + std::to_string(points) + " points, not 0 to " +
                   std::to_string(Contact::kMaxPoints));
        const std::size_t bytes = static_cast<std::size_t>(points) * kContactPointBytes;
        need(bytes, tag_.c_str());
        for (int p = 0; p < points; ++p) {
            ContactPoint& c = k.points[p];
            take(&c.feature, 4);
            take(&c.separation, 8);
            take(&c.normalImpulse, 8);
            take(c.tangentImpulse, 16);
            take(&c.maxNormalImpulse, 8);
        }
        at_ += bytes;
    }
    // n values (checked to fit by the caller) into v.
    template <class T>
    void array(std::vector<T>& v, std::size_t n) {
        if (blocks_) {
            const LeValues<T> first(p_ + at_);
            v.assign(first, first + static_cast<std::ptrdiff_t>(n));
            at_ += n * sizeof(T);
        } else {
            v.resize(n);
            values(v.data(), n);
        }
    }
    template <class T>
    T get() {
        need(sizeof(T), tag_.c_str());
        T v;
        if (blocks_)
            std::memcpy(&v, p_ + at_, sizeof(T));
        else
            v = fromBits<T>(readLe(p_ + at_, sizeof(T)));
        at_ += sizeof(T);
        return v;
    }
    void need(std::size_t bytes, const char* tag) const {
        if (bytes > limit_ - at_) ends(tag);
    }
    [[noreturn]] static void ends(const char* tag) {
        refuse("the snapshot ends inside section " + std::string(tag, 4));
    }
    std::string offset() const { return std::to_string(at_ + kHeaderBytes); }
    static std::string printable(const std::uint8_t* t) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += (t[k] >= 32 && t[k] < 127) ? char(t[k]) : '?';
        return "\"" + s + "\"";
    }

    const std::uint8_t* p_;
    std::size_t at_ = 0, end_;
    std::size_t limit_ = end_;  // the end of the current section
    std::size_t bodies_ = 0;
    std::string tag_ = "head";
    const bool blocks_ = blockCopies();
    std::size_t namedBodies_ = 0, namedShapes_ = 0;
    std::uint64_t lastKey_ = 0;
    ContactFault fault_;
};

// No value is an infinity or a NaN (all exponent bits set), tested without
// a branch per value.
bool everyFinite(const std::vector<double>& v) {
    constexpr std::uint64_t kExponent = 0x7FF0000000000000ull;
    const double* p = v.data();
    const std::size_t n = v.size();
    // An exponent of all ones is the one that carries into the sign bit
    // when one more is added to it.
    std::uint64_t carried = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t b;
        std::memcpy(&b, p + i, 8);
        carried |= (b & kExponent) + (std::uint64_t{1} << 52);
    }
    return (carried >> 63) == 0;
}

}  // namespace

namespace detail {

// Four interleaved lanes over the payload's little-endian 64-bit words (the
// last one padded with zeros), each h = ((h ^ w) * p) ^ (h >> 29) from the
// FNV-1a 64 offset basis and prime, then folded together with the length.
// Written out plainly here; save and load use ChecksumStream, which gives
// the same value from pieces.
std::uint64_t snapshotChecksum(const std::uint8_t* p, std::size_t n) {
    std::uint64_t h[4] = {kChecksumStart[0], kChecksumStart[1], kChecksumStart[2],
                          kChecksumStart[3]};
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k) h[k] = checksumMix(h[k], readLe(p + i + 8 * k, 8));
    for (int k = 0; i < n; ++k, i += 8) {
        std::uint8_t last[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::memcpy(last, p + i, n - i < 8 ? n - i : 8);
        h[k] = checksumMix(h[k], readLe(last, 8));
    }
    std::uint64_t r = static_cast<std::uint64_t>(n);
    for (const std::uint64_t x : h) r = checksumMix(r, x);
    return r;
}

std::uint64_t snapshotChecksumInPieces(const std::uint8_t* p, std::size_t n,
                                       const std::vector<std::size_t>& cuts) {
    ChecksumStream s;
    std::size_t at = 0;
    for (const std::size_t c : cuts) {
        const std::size_t to = std::min(std::max(c, at), n);
        s.add(p + at, to - at);
        at = to;
    }
    s.add(p + at, n - at);
    return s.value();
}

}  // namespace detail

// The members of each section. Scene is const for save and not for load.
// After new per-body state (handles, generations, motion kinds, layers,
// masks, pending forces) joins the scene, it is one line each here: a
// per-body array in BODY, a value in SETT, a list in WORK; then kVersion + 1.
template <class S, class V>
void Scene::visitSnapshot(S& s, V& v) {
    auto& st = s.settings_;
    v.section("SETT");
    for (auto* x : {&st.gravity, &st.wind}) {
        v(x->x);
        v(x->y);
        v(x->z);
    }
    v.enumeration(st.stepper, 2);
    v(st.threads);
    v(st.threadsFromBodies);
    v(st.parallelSolveAbove);
    v(st.sleeping);
    v(st.sleepTime);
    v(st.substeps);
    v(st.velocityIterations);
    v(st.relaxIterations);
    v(st.contactHertz);
    v(st.contactDampingRatio);
    v(st.maxPushSpeed);
    v(st.linearSlop);
    v(st.speculativeDistance);
    v(st.restitutionThreshold);
    v(st.sleepSpeed);
    v(st.wakeImpulse);
    v(st.rotateInertia);
    v.enumeration(st.pairPass, 3);
    v(st.sweepAndPruneAbove);
    v.enumeration(st.worldResponse, 2);
    v.enumeration(st.quadProbe, 2);
    v(st.restingContactSpeed);
    v(st.pairPushScale);
    v(st.worldPushScale);
    v(st.planeMargin);
    v(st.contactSpinDamping);
    v(st.sleepDistance);
    v(st.sleepAngle);
    v(st.sleepOverlap);
    v(st.wakeSpeed);
    v.endSection();

    auto& a = s.a_;
    v.section("BODY");
    std::size_t n = a.bodyMass.size();
    v.bodies(n);
    v.perBody(a.bodyState, 1);
    v.perBody(a.bodyDeferCount, 1);
    v.perBody(a.bodyDeferFlag, 1);
    v.perBody(a.bodyContactCount, 1);
    v.perBody(a.bodyContactPosSum, 3);
    v.perBody(a.bodyNormalSum, 3);
    v.perBody(a.bodyPushSum, 3);
    v.perBody(a.bodyLinearDrag, 1);
    v.perBody(a.bodyQuadDrag, 1);
    v.perBody(a.bodyAngularDrag, 1);
    v.perBody(a.bodyPos, 3);
    v.perBody(a.bodyMass, 1);
    v.perBody(a.bodyVel, 3);
    v.perBody(a.bodyQ, 4);
    v.perBody(a.bodyInvInertia, 9);
    v.perBody(a.bodyAngVel, 3);
    v.perBody(a.bodyPrevPos, 3);
    v.perBody(a.bodyPrevQ, 4);
    v.perBody(a.bodyLocalVerts, 24);
    v.perBody(a.bodyVerts, 24);
    v.perBody(a.bodyBoxSize, 3);
    v.perBody(a.bodyRadius, 1);
    v.perBody(a.bodyRestitution, 1);
    v.perBody(a.bodyFriction, 1);
    v.perBody(s.inertia_, 9);
    v.perBody(s.invInertiaLocal_, 9);
    v.perBody(s.stillTime_, 1);
    v.perBody(s.stillPos_, 3);
    v.perBody(s.stillQ_, 4);
    v.endSection();

    // Handles, motion kinds, filters, held forces and kinematic targets; the
    // touching pairs of the last step (for the next step's events) and the
    // indices bodies had then (after a removal, until the next step).
    v.section("HAND");
    v.perBody(s.handle_, 1);
    v.perBody(s.motion_, 1);
    v.perBody(s.layer_, 1);
    v.perBody(s.mask_, 1);
    v.perBody(s.sensor_, 1);
    v.perBody(s.force_, 3);
    v.perBody(s.torque_, 3);
    v.perBody(s.origin_, 1);
    v.items(s.slots_, 8, [&v](auto& slot) {
        v(slot.generation);
        v(slot.body);
    });
    v.list(s.freeSlots_);
    v(s.renamed_);
    v(s.lastCount_);
    v(s.anyForce_);
    v(s.anyKinematic_);
    v(s.anyFilter_);
    v.items(s.targets_, 4 + 7 * 8, [&v](auto& t) {
        v(t.body);
        v.values(t.position, 3);
        v.values(t.orientation, 4);
    });
    v.list(s.touchingPairs_);
    v.endSection();

    // Empty until the first solver step, then one per body.
    v.section("WORK");
    v.list(s.work_.get().slowTime);
    v.list(s.work_.get().sleepRing);
    v.endSection();

    v.section("STAT");
    v.items(s.statics_, 4 + 8 + 4 + 4 + 15 * 8, [&v](auto& shape) {
        v.enumeration(shape.kind, 3);
        v(shape.coord);
        v(shape.axis);
        v(shape.side);
        for (auto& c : shape.corners) {
            v(c.x);
            v(c.y);
            v(c.z);
        }
        v(shape.normal.x);
        v(shape.normal.y);
        v(shape.normal.z);
    });
    v.endSection();

    // What the next step reads of them (the pairs, their points' features
    // and impulses, for the warm start) and what a host may read between
    // steps (the normal, each point's separation and largest impulse). The
    // rest (lever arms, tangents, pair coefficients, the solver's scratch)
    // each step computes anew: in a loaded scene contacts() has them zero
    // until its first step.
    v.section("CONT");
    // After a removal, until the next step, the contacts name the bodies by
    // their indices at the end of the last step.
    v.contactNames(s.renamed_ ? static_cast<std::size_t>(std::max(s.lastCount_, 0)) : n,
                   s.statics_.size());
    v.items(s.contacts_, 3 * 4 + 3 * 8 + 4, [&v](auto& k) {
        v(k.bodyA);
        v(k.bodyB);
        v(k.shape);
        v.values(k.normal, 3);
        v.pointCount(k.pointCount);
        for (int p = 0; p < k.pointCount; ++p) {
            auto& q = k.points[p];
            v(q.feature);
            v(q.separation);
            v(q.normalImpulse);
            v.values(q.tangentImpulse, 2);
            v(q.maxNormalImpulse);
        }
    });
    v.endSection();

    v.section("TIME");
    v(s.steps_);
    v(s.time_);
    v.endSection();
}

std::vector<std::uint8_t> Scene::save() const {
    Sizer sizer;
    visitSnapshot(*this, sizer);
    const std::size_t payload = sizer.size();
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderBytes + payload);
    out.resize(kHeaderBytes);
    std::memcpy(out.data(), kMagic, 8);
    writeLe(&out[8], kVersion, 4);
    writeLe(&out[12], 0, 4);
    writeLe(&out[16], payload, 8);
    Writer w(out, sizer.lengths());
    visitSnapshot(*this, w);
    std::uint64_t sum = w.finish();
    if (out.size() != kHeaderBytes + payload)
        throw std::logic_error("torvik::kit::Scene::save: wrote " + std::to_string(out.size()) +
                               " bytes of " + std::to_string(kHeaderBytes + payload));
    if (detail::plainPaths) sum = detail::snapshotChecksum(out.data() + kHeaderBytes, payload);
    writeLe(&out[24], sum, 8);
    return out;
}

Scene Scene::load(const std::uint8_t* data, std::size_t size) {
    if (data == nullptr && size != 0) refuse("data is null");
    if (size < kHeaderBytes || std::memcmp(data, kMagic, 8) != 0)
        refuse("not a torvik scene snapshot (no TORVIKSN header)");
    const std::uint64_t version = readLe(data + 8, 4);
    if (version != kVersion)
        refuse("snapshot format version " + std::to_string(version) + ", this kit reads " +
               std::to_string(kVersion));
    const std::uint64_t payload = readLe(data + 16, 8);
    if (payload != size - kHeaderBytes)
        refuse("the header promises " + std::to_string(payload) + " bytes after it, there are " +
               std::to_string(size - kHeaderBytes) + " (truncated or padded)");
    if (readLe(data + 12, 4) != 0) refuse("reserved header field is not 0");
    const std::uint8_t* body = data + kHeaderBytes;
    std::uint64_t sum;
    if (detail::plainPaths) {
        sum = detail::snapshotChecksum(body, static_cast<std::size_t>(payload));
    } else {
        ChecksumStream stream;
        stream.add(body, static_cast<std::size_t>(payload));
        sum = stream.value();
    }
    if (readLe(data + 24, 8) != sum) refuse("checksum mismatch: the snapshot is damaged");

    Scene s;
    Reader r(body, static_cast<std::size_t>(payload));
    visitSnapshot(s, r);
    if (!r.atEnd()) refuse("bytes follow the last section");

    // What a step relies on beyond the checksum.
    const SceneSettings settings = s.settings_;
    try {
        s.setSettings(settings);
    } catch (const std::invalid_argument& e) {
        refuse(std::string("settings: ") + e.what());
    }
    const int n = s.bodyCount();
    if (n < 0 || static_cast<std::size_t>(n) != s.a_.bodyMass.size())
        refuse("too many bodies for an int");
    for (const std::vector<double>* v : {&s.a_.bodyContactPosSum,
                                         &s.a_.bodyNormalSum,
                                         &s.a_.bodyPushSum,
                                         &s.a_.bodyLinearDrag,
                                         &s.a_.bodyQuadDrag,
                                         &s.a_.bodyAngularDrag,
                                         &s.a_.bodyPos,
                                         &s.a_.bodyMass,
                                         &s.a_.bodyVel,
                                         &s.a_.bodyQ,
                                         &s.a_.bodyInvInertia,
                                         &s.a_.bodyAngVel,
                                         &s.a_.bodyPrevPos,
                                         &s.a_.bodyPrevQ,
                                         &s.a_.bodyLocalVerts,
                                         &s.a_.bodyVerts,
                                         &s.a_.bodyBoxSize,
                                         &s.a_.bodyRadius,
                                         &s.a_.bodyRestitution,
                                         &s.a_.bodyFriction,
                                         &s.inertia_,
                                         &s.invInertiaLocal_,
                                         &s.stillTime_,
                                         &s.stillPos_,
                                         &s.stillQ_,
                                         &s.force_,
                                         &s.torque_,
                                         &s.work_.get().slowTime})
        if (!everyFinite(*v)) refuse("a body value is not finite");
    for (int i = 0; i < n; ++i) {
        if (!(s.a_.bodyMass[i] > 0.0)) refuse("body " + std::to_string(i) + ": mass is not > 0");
        for (int k = 0; k < 3; ++k)
            if (!(s.a_.bodyBoxSize[3 * i + k] > 0.0))
                refuse("body " + std::to_string(i) + ": size is not > 0");
        if (!(s.a_.bodyRadius[i] > 0.0))
            refuse("body " + std::to_string(i) + ": radius is not > 0");
    }
    const std::size_t un = static_cast<std::size_t>(n);
    // Handles: each body's slot names it back, every other slot is free and
    // listed once (or retired); motion kinds, sensor flags, last-step indices
    // and kinematic targets in range.
    {
        const std::size_t slots = s.slots_.size();
        std::vector<unsigned char> used(slots, 0);
        for (std::size_t i = 0; i < un; ++i) {
            const std::uint32_t h = s.handle_[i];
            if (h >= slots || used[h] || s.slots_[h].body != static_cast<int>(i))
                refuse("HAND: body " + std::to_string(i) + " has no handle of its own");
            used[h] = 1;
            if (s.motion_[i] > 2) refuse("HAND: body " + std::to_string(i) + ": bad motion kind");
            if (s.sensor_[i] > 1) refuse("HAND: body " + std::to_string(i) + ": bad sensor flag");
            if (s.origin_[i] < -1)
                refuse("HAND: body " + std::to_string(i) + ": bad index of the last step");
        }
        // Each body of the last step is one now or freed (or retired) a slot.
        if (s.lastCount_ < 0 || static_cast<std::size_t>(s.lastCount_) > slots)
            refuse("HAND: a body count of the last step out of range");
        for (const std::uint32_t f : s.freeSlots_) {
            if (f >= slots || used[f] || s.slots_[f].body != -1)
                refuse("HAND: the free slots are not the free slots");
            used[f] = 1;
        }
        for (std::size_t k = 0; k < slots; ++k)
            if (!used[k] && (s.slots_[k].body != -1 || s.slots_[k].generation != 0xFFFFFFFFu))
                refuse("HAND: slot " + std::to_string(k) + " is neither used nor free");
        for (const auto& t : s.targets_) {
            bool finite = true;
            for (const double x : t.position) finite = finite && std::isfinite(x);
            for (const double x : t.orientation) finite = finite && std::isfinite(x);
            if (t.body < 0 || static_cast<std::size_t>(t.body) >= un || !finite)
                refuse("HAND: a kinematic target names no body or is not finite");
        }
    }
    // Bodies added since the last solver step have no entries yet.
    if (s.work_.get().slowTime.size() > un)
        refuse("WORK: slow times for " + std::to_string(s.work_.get().slowTime.size()) + " of " +
               std::to_string(n) + " bodies");
    if (!s.work_.get().sleepRing.empty()) {
        // Rings: every body exactly once as some body's successor.
        const std::size_t ringed = s.work_.get().sleepRing.size();
        if (ringed > un)
            refuse("WORK: sleep rings for " + std::to_string(s.work_.get().sleepRing.size()) +
                   " of " + std::to_string(n) + " bodies");
        std::vector<unsigned char> seen(ringed, 0);
        for (const int j : s.work_.get().sleepRing) {
            if (j < 0 || static_cast<std::size_t>(j) >= ringed || seen[static_cast<std::size_t>(j)])
                refuse("WORK: the sleep rings are not rings");
            seen[static_cast<std::size_t>(j)] = 1;
        }
    }
    for (const StaticShape& sh : s.statics_) {
        if (sh.axis < 0 || sh.axis > 2 || (sh.side != 1 && sh.side != -1))
            refuse("STAT: a shape's axis or side is out of range");
        bool finite = std::isfinite(sh.coord) && std::isfinite(sh.normal.x) &&
                      std::isfinite(sh.normal.y) && std::isfinite(sh.normal.z);
        for (const Vec3& c : sh.corners)
            finite = finite && std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z);
        if (!finite) refuse("STAT: a shape's value is not finite");
    }
    if (detail::plainPaths || !blockCopies()) {
        const int shapes = static_cast<int>(s.statics_.size());
        // After a removal, until the next step, the contacts name the bodies
        // by their indices at the end of the last step.
        const int named = s.renamed_ ? s.lastCount_ : n;
        for (std::size_t c = 0; c < s.contacts_.size(); ++c) {
            const Contact& k = s.contacts_[c];
            const bool ok = k.bodyA >= 0 && k.bodyA < named &&
                            (k.bodyB >= 0 ? k.bodyB > k.bodyA && k.bodyB < named
                                          : k.bodyB == -1 && k.shape >= 0 && k.shape < shapes);
            if (!ok) refuse("CONT: contact " + std::to_string(c) + " names no bodies of the scene");
            if (c > 0 && !(s.contacts_[c - 1].key() < k.key()))
                refuse("CONT: the contacts are not in key order");
        }
    } else if (r.contactFault().found) {
        // The same checks, made as the contacts were read (Reader::checkContact).
        const auto& f = r.contactFault();
        if (!f.order)
            refuse("CONT: contact " + std::to_string(f.index) + " names no bodies of the scene");
        refuse("CONT: the contacts are not in key order");
    }
    if (s.steps_ < 0 || !(s.time_ >= 0.0) || !std::isfinite(s.time_))
        refuse("TIME: a negative or non-finite step count or time");

    s.push_.assign(3 * un, 0.0);
    s.version_ = 0;
    return s;
}

}  // namespace torvik::kit
