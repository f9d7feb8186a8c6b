// The parallel library gives the serial library's words for every thread count and on a host's pool,
// on images large enough to be cut into bands, padding included.
#include <gtest/gtest.h>

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quorvalith_fx.h"
#include "quorvalith_fx_parallel.h"

namespace {

// A small host pool: three threads of its own plus the calling thread take the tasks of a call.
class HostPool {
public:
    // The threads start in the body, when the mutex, the condition variables and the counters are
    // already constructed. Started from the initialiser of threads_, the first member, they could
    // lock a mutex that does not exist yet.
    HostPool() {
        for (int k = 0; k < 3; ++k) threads_.emplace_back([this] { work(); });
    }
    // Must not run while a call is in progress: a worker that sees stopping_ leaves without
    // looking for remaining indices.
    ~HostPool() {
        {
            // The flag changes under the mutex, so a worker cannot test its wait condition, miss
            // the change and then sleep through the notification.
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        // Joining here keeps the mutex and condition variables alive until the last worker has
        // left work(); members are destroyed only after this body.
        for (std::thread& t : threads_) t.join();
    }

    // The 4 counts the three threads and the caller. The result holds a raw pointer to this
    // object, so the HostPool must outlive every call made with it and stay at its address.
    tq_fx_pool pool() { return {4, &parallel_for, this}; }
    // Reads without the mutex, so ask only when no call is in flight.
    int calls() const { return calls_; }

private:
    // Static, so that it fits a plain function pointer; the object comes back through context.
    // There is one set of batch fields, so calls must not overlap. It returns only when all tasks
    // have finished, which lets task_context live on the caller's stack.
    static void parallel_for(void* context, int32_t count, void (*task)(void*, int32_t), void* task_context) {
        auto& self = *static_cast<HostPool*>(context);
        std::unique_lock<std::mutex> lock(self.mutex_);
        ++self.calls_;
        self.task_ = task;
        self.task_context_ = task_context;
        // The whole batch is set up under one hold of the mutex, so a worker never sees a new
        // count_ with the previous task_ or an old next_.
        self.next_ = 0;
        self.count_ = count;
        self.finished_ = 0;
        self.wake_.notify_all();
        // The caller works too, so the batch completes even if no worker wakes in time. With a
        // count of 0 this returns at once and the wait below is already satisfied.
        self.take(lock);
        // take() returns when no index is left to claim, but workers may still be running the ones
        // they claimed. Returning before finished_ reaches count_ would let them use a
        // task_context that is gone.
        self.done_.wait(lock, [&] { return self.finished_ == self.count_; });
        self.count_ = 0;
    }

    // Called with the lock held and returns with it held. It is shared by the caller and the
    // workers: each index is claimed under the mutex, so no two threads get the same one.
    void take(std::unique_lock<std::mutex>& lock) {
        while (next_ < count_) {
            const int32_t index = next_++;
            // The task runs unlocked; otherwise the tasks would run one after another and the test
            // would exercise no parallelism.
            lock.unlock();
            task_(task_context_, index);
            lock.lock();
            // Whoever finishes last wakes the caller. With 5 tasks, four threads may claim 0 to 3,
            // the first one free claims 4, and the thread that raises finished_ to 5 notifies. If
            // that is the caller itself, its wait ends without sleeping.
            if (++finished_ == count_) done_.notify_all();
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            // The condition is tested before sleeping, so a thread that was busy or not yet
            // started when the notification came still joins a batch with indices left.
            wake_.wait(lock, [&] { return stopping_ || next_ < count_; });
            if (stopping_) return;
            take(lock);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    bool stopping_ = false;
    void (*task_)(void*, int32_t) = nullptr;
    void* task_context_ = nullptr;
    // Guarded by mutex_. During a batch finished_ <= next_ <= count_, and the gap between
    // finished_ and next_ is the number of tasks now running.
    int32_t next_ = 0, count_ = 0, finished_ = 0;
    int calls_ = 0;
};

// How a call runs: the serial library (the reference), a thread count, or the host pool.
struct How {
    enum Kind { serial, on_threads, on_pool } kind;
    // Passed to the effect only for on_threads; the other kinds carry 0.
    int32_t threads;
    // Borrowed, and null unless the kind is on_pool.
    const tq_fx_pool* host;
};

using Effect = std::function<int32_t(uint32_t* pixels, int32_t width, int32_t height, int32_t stride, How how)>;

struct Named {
    const char* name;
    Effect run;
};

// One effect's three entries on the same settings.
template <class Serial, class Threads, class Pool>
Effect entries(Serial serial, Threads threads, Pool pool) {
    // Captures the three callables by value, because the lambdas passed in are temporaries and the
    // returned Effect outlives them.
    return [=](uint32_t* p, int32_t w, int32_t h, int32_t s, How how) {
        switch (how.kind) {
            case How::serial: return serial(p, w, h, s);
            case How::on_threads: return threads(p, w, h, s, how.threads);
            case How::on_pool: return pool(p, w, h, s, how.host);
        }
        // Reached only with a kind outside the enum; a nonzero status makes the caller's check
        // against 0 fail.
        return -100;
    };
}

const std::vector<Named>& effects() {
    using P = uint32_t*;
    using I = int32_t;
    // Built once and shared by the tests. The three lambdas of an entry must carry identical
    // settings: a value changed in one and not the others shows up as a difference in the words.
    static const std::vector<Named> list = {
        {"gaussian_blur",
         entries([](P p, I w, I h, I s) { return tq_fx_gaussian_blur(p, w, h, s, 2.7); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_gaussian_blur(p, w, h, s, 2.7, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_gaussian_blur_on(p, w, h, s, 2.7, o); })},
        {"gaussian_blur_wide",
         entries([](P p, I w, I h, I s) { return tq_fx_gaussian_blur(p, w, h, s, 31.0); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_gaussian_blur(p, w, h, s, 31.0, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_gaussian_blur_on(p, w, h, s, 31.0, o); })},
        {"box_blur_integral",
         entries([](P p, I w, I h, I s) { return tq_fx_box_blur_integral(p, w, h, s, 2); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_box_blur_integral(p, w, h, s, 2, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_box_blur_integral_on(p, w, h, s, 2, o); })},
        {"box_blur_integral_wide",
         entries([](P p, I w, I h, I s) { return tq_fx_box_blur_integral(p, w, h, s, 45); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_box_blur_integral(p, w, h, s, 45, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_box_blur_integral_on(p, w, h, s, 45, o); })},
        {"bloom",
         entries([](P p, I w, I h, I s) { return tq_fx_bloom(p, w, h, s, 0.4, 0.9, 3.0, 0xFFFFD0A0u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_bloom(p, w, h, s, 0.4, 0.9, 3.0, 0xFFFFD0A0u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     return tq_fx_parallel_bloom_on(p, w, h, s, 0.4, 0.9, 3.0, 0xFFFFD0A0u, o);
                 })},
        {"bloom_half",
         entries([](P p, I w, I h, I s) { return tq_fx_bloom(p, w, h, s, 0.4, 0.9, 12.0, 0xFFFFD0A0u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_bloom(p, w, h, s, 0.4, 0.9, 12.0, 0xFFFFD0A0u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     // The same settings as the entry above except 12.0 in place of 3.0.
                     return tq_fx_parallel_bloom_on(p, w, h, s, 0.4, 0.9, 12.0, 0xFFFFD0A0u, o);
                 })},
        {"drop_shadow",
         entries([](P p, I w, I h, I s) { return tq_fx_drop_shadow(p, p, w, h, s, 5.0, -3.0, 2.5, 0xA0102030u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_drop_shadow(p, p, w, h, s, 5.0, -3.0, 2.5, 0xA0102030u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     // Source and destination are the same buffer, since an Effect has only one
                     // image. Separate buffers are covered by the two-buffer test below.
                     return tq_fx_parallel_drop_shadow_on(p, p, w, h, s, 5.0, -3.0, 2.5, 0xA0102030u, o);
                 })},
        {"chromatic_aberration",
         entries([](P p, I w, I h, I s) { return tq_fx_chromatic_aberration(p, w, h, s, 6.0, 3.0, 0.7); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_chromatic_aberration(p, w, h, s, 6.0, 3.0, 0.7, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     return tq_fx_parallel_chromatic_aberration_on(p, w, h, s, 6.0, 3.0, 0.7, o);
                 })},
        {"glitch_displacement",
         entries([](P p, I w, I h, I s) { return tq_fx_glitch_displacement(p, w, h, s, 9, 30, 77u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_glitch_displacement(p, w, h, s, 9, 30, 77u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     return tq_fx_parallel_glitch_displacement_on(p, w, h, s, 9, 30, 77u, o);
                 })},
        {"tone_map_aces",
         entries([](P p, I w, I h, I s) { return tq_fx_tone_map_aces(p, w, h, s, 1.3); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_tone_map_aces(p, w, h, s, 1.3, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_tone_map_aces_on(p, w, h, s, 1.3, o); })},
        {"color_grade",
         entries([](P p, I w, I h, I s) { return tq_fx_color_grade(p, w, h, s, 0.05, 1.2, 0.7, 1.4); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_color_grade(p, w, h, s, 0.05, 1.2, 0.7, 1.4, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     return tq_fx_parallel_color_grade_on(p, w, h, s, 0.05, 1.2, 0.7, 1.4, o);
                 })},
        {"vignette",
         entries([](P p, I w, I h, I s) { return tq_fx_vignette(p, w, h, s, 0.8, 0.1, 0.7, 0xFF102030u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_vignette(p, w, h, s, 0.8, 0.1, 0.7, 0xFF102030u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) {
                     return tq_fx_parallel_vignette_on(p, w, h, s, 0.8, 0.1, 0.7, 0xFF102030u, o);
                 })},
        {"film_grain",
         entries([](P p, I w, I h, I s) { return tq_fx_film_grain(p, w, h, s, 0.3, 99u); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_film_grain(p, w, h, s, 0.3, 99u, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_film_grain_on(p, w, h, s, 0.3, 99u, o); })},
        {"scanlines",
         entries([](P p, I w, I h, I s) { return tq_fx_scanlines(p, w, h, s, 3, 0.4); },
                 [](P p, I w, I h, I s, I t) { return tq_fx_parallel_scanlines(p, w, h, s, 3, 0.4, t); },
                 [](P p, I w, I h, I s, const tq_fx_pool* o) { return tq_fx_parallel_scanlines_on(p, w, h, s, 3, 0.4, o); })},
    };
    return list;
}

// Width and padding are both in words, and a row takes their sum: 1021 + 3 gives a pitch of 1024.
struct Size {
    int32_t width, height, padding;
};

// Large enough for several bands of 64 K words, with awkward widths and padding; thin ones too.
const Size sizes[] = {{1021, 613, 3}, {4099, 37, 0}, {37, 4099, 5}, {1, 70001, 0}, {70001, 3, 1}, {640, 480, 0}};

// The same count and seed give the same words on every platform, as the standard fixes the output
// of mt19937. Padding words are filled too, so a stray write there can be noticed.
std::vector<uint32_t> random_words(size_t count, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint32_t> words(count);
    for (uint32_t& w : words) w = static_cast<uint32_t>(generator());
    return words;
}

TEST(Parallel, EveryThreadCountAndThePoolGiveTheSerialWords) {
    HostPool host;
    const tq_fx_pool pool = host.pool();
    // QFX_TEST_POOL_ONLY: the host pool alone, for ThreadSanitizer, which cannot see the
    // synchronisation inside an uninstrumented oneTBB.
    std::vector<How> ways = {{How::on_pool, 0, &pool}};
    if (std::getenv("QFX_TEST_POOL_ONLY") == nullptr) {
        // The 0 goes to the library as it stands and must give the serial words like the positive
        // counts.
        for (const int32_t threads : {1, 2, 3, 7, 16, 0}) ways.push_back({How::on_threads, threads, nullptr});
    }
    uint32_t seed = 0;
    for (const Named& effect : effects()) {
        for (const Size& size : sizes) {
            const int32_t pitch = size.width + size.padding;
            // The seed rises for each pair of effect and size, so no two pairs share a random
            // sequence.
            const std::vector<uint32_t> source = random_words(static_cast<size_t>(pitch) * size.height, ++seed);
            std::vector<uint32_t> serial = source;
            // The stride is in bytes, four per word: a pitch of 1024 words is passed as 4096.
            ASSERT_EQ(effect.run(serial.data(), size.width, size.height, pitch * 4, {How::serial, 0, nullptr}), 0);
            for (const How& how : ways) {
                // Effects work in place, so each way needs a fresh copy of the source.
                std::vector<uint32_t> words = source;
                ASSERT_EQ(effect.run(words.data(), size.width, size.height, pitch * 4, how), 0);
                // Compares whole buffers, so padding that one side changed and the other did not
                // also fails.
                ASSERT_EQ(words, serial) << effect.name << " " << size.width << "x" << size.height << "+"
                                         << size.padding << (how.kind == How::on_pool ? " on the pool" : " threads ")
                                         << how.threads;
            }
        }
    }
    // A library that ignored the pool and ran serially would pass every comparison above; this
    // shows that the callback was really used.
    EXPECT_GT(host.calls(), 0);
}

// Any thread count a caller may pass, up to the largest: the bands a count asks for (times the
// spread of the passes without scratch) are bounded, and the words are the serial ones.
TEST(Parallel, HugeThreadCountsGiveTheSerialWords) {
    const Size size{1021, 613, 3};
    const int32_t pitch = size.width + size.padding;
    const std::vector<uint32_t> source = random_words(static_cast<size_t>(pitch) * size.height, 41);
    for (const Named& effect : effects()) {
        std::vector<uint32_t> serial = source;
        ASSERT_EQ(effect.run(serial.data(), size.width, size.height, pitch * 4, {How::serial, 0, nullptr}), 0);
        // These lie around the limits of 32-bit products: (2^29 - 1) * 4 = 2147483644 still fits
        // an int32_t, 2^29 * 4 = 2^31 does not, and (2^30 + 1) * 4 would wrap to 4.
        for (const int32_t threads : {(1 << 29) - 1, 1 << 29, (1 << 30) + 1, INT32_MAX}) {
            std::vector<uint32_t> words = source;
            ASSERT_EQ(effect.run(words.data(), size.width, size.height, pitch * 4, {How::on_threads, threads, nullptr}), 0)
                << effect.name << " threads " << threads;
            ASSERT_EQ(words, serial) << effect.name << " threads " << threads;
        }
    }
}

// The tables of the integral image, and the drop shadow into a second buffer.
TEST(Parallel, TablesAndTwoBufferShadowGiveTheSerialWords) {
    HostPool host;
    const tq_fx_pool pool = host.pool();
    for (const Size& size : sizes) {
        const int32_t pitch = size.width + size.padding;
        const std::vector<uint32_t> source = random_words(static_cast<size_t>(pitch) * size.height, 7);
        // Each table has one more column and row than the image: 1021 x 613 needs 1022 * 614 =
        // 627508 cells. The three tables lie end to end in one vector, so one comparison covers
        // them.
        const size_t cells = static_cast<size_t>(size.width + 1) * (size.height + 1);
        std::vector<uint64_t> serial(3 * cells, 1);
        // This function takes the pitch in words, while the drop shadow below takes it in bytes.
        ASSERT_EQ(tq_fx_integral_image(source.data(), serial.data(), serial.data() + cells, serial.data() + 2 * cells,
                                       size.width, size.height, pitch), 0);
        // Both shadow buffers start as 5, so words that neither call writes, such as padding,
        // compare equal and a write by only one of them stands out.
        std::vector<uint32_t> shadow(source.size(), 5u);
        ASSERT_EQ(tq_fx_drop_shadow(source.data(), shadow.data(), size.width, size.height, pitch * 4, -4.0, 7.0, 3.0,
                                    0x90000000u), 0);
        // The -1 selects the host pool in this loop and is never passed on as a thread count.
        for (const int32_t threads : {2, 7, 16, -1}) {
            // Filled with 2 where the serial tables started as 1, so a cell that neither call
            // writes differs and fails too.
            std::vector<uint64_t> tables(3 * cells, 2);
            std::vector<uint32_t> out(source.size(), 5u);
            if (threads < 0) {
                ASSERT_EQ(tq_fx_parallel_integral_image_on(source.data(), tables.data(), tables.data() + cells,
                                                           tables.data() + 2 * cells, size.width, size.height, pitch,
                                                           &pool), 0);
                ASSERT_EQ(tq_fx_parallel_drop_shadow_on(source.data(), out.data(), size.width, size.height, pitch * 4,
                                                        -4.0, 7.0, 3.0, 0x90000000u, &pool), 0);
            } else {
                ASSERT_EQ(tq_fx_parallel_integral_image(source.data(), tables.data(), tables.data() + cells,
                                                        tables.data() + 2 * cells, size.width, size.height, pitch,
                                                        threads), 0);
                ASSERT_EQ(tq_fx_parallel_drop_shadow(source.data(), out.data(), size.width, size.height, pitch * 4,
                                                     -4.0, 7.0, 3.0, 0x90000000u, threads), 0);
            }
            ASSERT_EQ(tables, serial) << size.width << "x" << size.height << " threads " << threads;
            ASSERT_EQ(out, shadow) << size.width << "x" << size.height << " threads " << threads;
        }
    }
}

// Rejected arguments give the serial statuses, a null or one-worker pool runs serially.
TEST(Parallel, StatusesAndDegeneratePools) {
    std::vector<uint32_t> words(64, 0x80402010u);
    EXPECT_EQ(tq_fx_parallel_tone_map_aces(nullptr, 4, 4, 16, 1.0, 4), TQ_FX_REJECTED);
    // A row of 4 pixels needs 16 bytes, so a stride of 8 is too short.
    EXPECT_EQ(tq_fx_parallel_tone_map_aces(words.data(), 4, 4, 8, 1.0, 4), TQ_FX_REJECTED);
    // The 0 in the setting's place is accepted with status 0 and must change nothing; the next
    // check covers the two rejected calls as well.
    EXPECT_EQ(tq_fx_parallel_scanlines(words.data(), 4, 4, 16, 0, 1.0, 4), 0);
    EXPECT_EQ(words, std::vector<uint32_t>(64, 0x80402010u));
    // The callback is null, so a library that called it for a single worker would crash here.
    const tq_fx_pool lone{1, nullptr, nullptr};
    std::vector<uint32_t> serial = words;
    ASSERT_EQ(tq_fx_film_grain(serial.data(), 8, 8, 32, 0.5, 3u), 0);
    ASSERT_EQ(tq_fx_parallel_film_grain_on(words.data(), 8, 8, 32, 0.5, 3u, &lone), 0);
    EXPECT_EQ(words, serial);
    // The previous call changed the words in place; without the refill, grain would be added on
    // top of grain.
    words.assign(64, 0x80402010u);
    ASSERT_EQ(tq_fx_parallel_film_grain_on(words.data(), 8, 8, 32, 0.5, 3u, nullptr), 0);
    EXPECT_EQ(words, serial);
    words.assign(64, 0x80402010u);
    // A negative thread count is not rejected: it gives status 0 and the serial words.
    ASSERT_EQ(tq_fx_parallel_film_grain(words.data(), 8, 8, 32, 0.5, 3u, -5), 0);
    EXPECT_EQ(words, serial);
}

// The variant report names every effect once with a known variant.
TEST(Parallel, VariantReport) {
    const std::string text = tq_fx_parallel_variants();
    // First the tier chosen at load, then every tier that runs here, narrowest first: without
    // QFX_ISA the widest of them, with it the one it names where that runs.
    ASSERT_EQ(text.compare(0, 5, "tier "), 0) << text;
    // Takes the text between the five-character prefix and the line's end: for "tier portable" the
    // newline is at 13, so the length is 8.
    const std::string tier = text.substr(5, text.find('\n') - 5);
    const size_t tiers_at = text.find('\n') + 1;
    ASSERT_EQ(text.compare(tiers_at, 6, "tiers "), 0) << text;
    // Starting at offset 5 keeps the space after "tiers", and one more is added at the end. Every
    // tier then has a space on both sides, and a search for a spaced name cannot match part of a
    // longer one.
    const std::string tiers = text.substr(tiers_at + 5, text.find('\n', tiers_at) - tiers_at - 5) + " ";
    ASSERT_EQ(tiers.compare(0, 10, " portable "), 0) << tiers;
    const char* cap = std::getenv("QFX_ISA");
    // An empty variable counts as unset. One that names a tier absent from the list leaves the
    // choice unchecked.
    if (cap == nullptr || cap[0] == '\0') {
        // The search starts at size - 2 to step over the trailing space, so it finds the space
        // before the last tier and the substring is that tier with its trailing space.
        EXPECT_EQ(tiers.substr(tiers.rfind(' ', tiers.size() - 2) + 1), tier + " ");
    } else if (tiers.find(std::string(" ") + cap + " ") != std::string::npos) {
        EXPECT_EQ(tier, cap);
    }
    // Then one line per effect, each named once, with a tier that runs here and is at most the chosen one.
    std::stringstream lines(text.substr(text.find('\n', tiers_at) + 1));
    std::set<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first space. Without one, find gives npos and npos + 1 is 0, so both parts
        // are the whole line and the tier check below fails.
        const std::string name = line.substr(0, line.find(' ')), variant = line.substr(line.find(' ') + 1);
        EXPECT_TRUE(names.insert(name).second) << name;
        EXPECT_NE(tiers.find(" " + variant + " "), std::string::npos) << line;
        // The list runs from narrowest to widest, so comparing positions in the string compares
        // the tiers themselves.
        EXPECT_LE(tiers.find(" " + variant + " "), tiers.find(" " + tier + " ")) << line;
    }
    EXPECT_GE(names.size(), 12u);
    for (const char* name : {"gaussian_blur", "integral_image", "drop_shadow"}) EXPECT_EQ(names.count(name), 1u) << name;
}

}  // namespace
