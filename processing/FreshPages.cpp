#include "processing/FreshPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "processing/WorkerPool.h"

namespace tessoral::FreshPages {

namespace {

// Smaller buffers are left to their first write; larger ones are mapped in parts of this size.
constexpr std::size_t kMapFrom = std::size_t{16} << 20;
constexpr std::size_t kPart = std::size_t{8} << 20;

// Maps the pages of [begin, begin + bytes) writable (their contents are not defined yet).
void mapPages(char* begin, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(begin) & ~(page - 1);
    if (::madvise(reinterpret_cast<void*>(first), reinterpret_cast<std::uintptr_t>(begin) + bytes - first,
                  MADV_POPULATE_WRITE) == 0)
        return;
#endif
    // Kernels before 5.14: one write per page.
    const auto step = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    for (std::size_t i = 0; i < bytes; i += step) reinterpret_cast<volatile char*>(begin)[i] = 0;
}

void mapInParallel(void* data, std::size_t bytes) {
    char* base = static_cast<char*>(data);
    WorkerPool::forEach((bytes + kPart - 1) / kPart, [&](std::size_t i) {
        const std::size_t from = i * kPart;
        mapPages(base + from, std::min(kPart, bytes - from));
    });
}

std::vector<float> mapped(std::size_t frames) {
    std::vector<float> samples;
    if (frames * sizeof(float) >= kMapFrom) {
        samples.reserve(frames);
        mapInParallel(samples.data(), frames * sizeof(float));
    }
    return samples;
}

}  // namespace

std::vector<float> zeroed(std::size_t frames) {
    std::vector<float> samples = mapped(frames);
    samples.resize(frames);
    return samples;
}

std::vector<float> copied(std::span<const float> samples) {
    std::vector<float> out = mapped(samples.size());
    out.assign(samples.begin(), samples.end());
    return out;
}

}  // namespace tessoral::FreshPages
