// Cost of serving index.html with large texts in the start-up script: a user-presets text of
// range(0) KiB, of which every range(1)-th character is "<" (0: none), and the same in a state.
#include "web/PageResources.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

namespace
{
juce::String textOf (int64_t kib, int64_t every, const char* mark)
{
    const auto size = (size_t) kib * 1024;
    std::string s (size, 'a');
    const auto markLength = std::strlen (mark);

    if (every > 0)
        for (size_t i = 0; i + markLength <= size; i += std::max ((size_t) every, markLength))
            s.replace (i, markLength, mark);

    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

void serveWith (benchmark::State& state, const char* mark)
{
    PageResources::StartupValues v;
    v.userText = textOf (state.range (0), state.range (1), mark);
    auto* saved = new juce::DynamicObject();
    saved->setProperty ("name", textOf (state.range (0) / 8, state.range (1), mark));
    v.saved = juce::var (saved);

    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto page = PageResources::serve ("/", [&] { return v; });
        bytes = page->data.size();
        benchmark::DoNotOptimize (page->data.data());
    }

    state.counters["page_bytes"] = (double) bytes;
    state.SetBytesProcessed ((int64_t) state.iterations() * state.range (0) * 1024);
}

void BM_ServeLessThan (benchmark::State& state) { serveWith (state, "<"); }
void BM_ServeClosingTag (benchmark::State& state) { serveWith (state, "</"); }

// Sizes up to the 8 MiB limit of the user-presets text; no "<", one in 32 characters, every one.
void sizes (benchmark::internal::Benchmark* b)
{
    for (const int64_t kib : { 64, 1024, 8192 })
        for (const int64_t every : { 0, 32, 1 })
            b->Args ({ kib, every });
}
} // namespace

BENCHMARK (BM_ServeLessThan)->Apply (sizes)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ServeClosingTag)->Apply (sizes)->Unit (benchmark::kMillisecond);
