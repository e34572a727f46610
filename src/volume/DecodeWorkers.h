#pragma once
// Chunks of one large read decoded at once. A read of compressed content
// covers up to sixteen 64 KiB chunks, each decoded on its own; one thread
// decoding them in turn makes the read as slow as the decoder on one core.
//
// A small process-wide set of helper threads (started on first use, so a
// process that forks after loading this keeps them) joins the calling thread
// in working through the chunks: a call always makes progress, even when
// every helper is busy with another caller's chunks. Nothing is allocated
// per call: the call's state lives on the caller's stack, and the caller
// returns only once no helper touches it any more.
//
// Thread-safe: any number of threads may call forEach at once.

#include <cstddef>
#include <type_traits>
#include <utility>

namespace tolvane::volume {

class DecodeWorkers {
public:
    // Runs task(i) for every i below `count`, on the calling thread and the
    // helpers at once, each i exactly once; returns when all have run. The
    // task must not throw.
    template <typename Task>
    static void forEach(std::size_t count, Task&& task) {
        using Plain = std::remove_reference_t<Task>;
        run(
            count, [](void* context, std::size_t index) { (*static_cast<Plain*>(context))(index); },
            const_cast<void*>(static_cast<const void*>(&task)));
    }

    // How many threads at most work on one call, the caller included.
    [[nodiscard]] static unsigned width();

private:
    static void run(std::size_t count, void (*invoke)(void*, std::size_t), void* context);
};

}  // namespace tolvane::volume
