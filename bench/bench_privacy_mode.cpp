// The input-blocking tap's callback per event, beside a call through a function pointer to a
// function of the same signature that returns its event: the least any tap callback costs.
// The callback must stay within a few times that and allocate nothing; each figure reports
// the allocations per event it made.
//
// The callback runs as the service's would, with null user info: the process-wide instance
// on the process-wide frameworks (the stand-in world on Linux).
#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

#include "native_privacy_mode/native_privacy_mode.hpp"
#include "platform/stand_in/world.hpp"

namespace {

std::atomic<long> allocations{0};

}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

platform::Event* pass_through(platform::EventTapProxy*, std::uint32_t, platform::Event* event,
                              void*) {
    return event;
}

void run(benchmark::State& state, platform::EventTapCallback callback, platform::Event event,
         bool expect_passed) {
    // Through a variable the compiler cannot see into, as the tap calls it.
    platform::EventTapCallback volatile target = callback;
    if ((target(nullptr, event.type, &event, nullptr) != nullptr) != expect_passed) {
        state.SkipWithError("the callback decided otherwise");
        return;
    }
    const long before = allocations.load();
    for (auto _ : state) {
        auto* out = target(nullptr, event.type, &event, nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.counters["allocs_per_event"] = benchmark::Counter(
        static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

const platform::Event kHardwareKey{platform::kEventKeyDown, platform::kHidSystemSourceState, 0};
// Passed after both field reads: the longest road through the callback.
const platform::Event kOtherSourceKey{platform::kEventKeyDown, 0, 0};
const platform::Event kMarkedKey{platform::kEventKeyDown, platform::kHidSystemSourceState,
                                 native_privacy_mode::kInjectedEventMark};

void BM_FunctionPointerBaseline(benchmark::State& state) {
    run(state, pass_through, kHardwareKey, true);
}
void BM_TapCallbackSwallowed(benchmark::State& state) {
    run(state, MyEventTapCallback, kHardwareKey, false);
}
void BM_TapCallbackPassedOtherSource(benchmark::State& state) {
    run(state, MyEventTapCallback, kOtherSourceKey, true);
}
void BM_TapCallbackPassedMarked(benchmark::State& state) {
    run(state, MyEventTapCallback, kMarkedKey, true);
}

BENCHMARK(BM_FunctionPointerBaseline);
BENCHMARK(BM_TapCallbackSwallowed);
BENCHMARK(BM_TapCallbackPassedOtherSource);
BENCHMARK(BM_TapCallbackPassedMarked);

}  // namespace
