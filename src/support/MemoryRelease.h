#pragma once
// Keeps the memory of finished work from staying with the process.
//
// A run frees large buffers at its end (each worker's chunk and file
// buffers). glibc's allocator serves large requests with their own mappings,
// but after the first such buffer is freed it raises that limit, so the
// buffers of later runs come from its heaps, and once freed stay resident
// there as free memory the process never uses again: a window grew by tens
// of megabytes over a few runs while the memory it really held stayed flat.

namespace tolvane::support {

// Fixes the size from which requests get their own mapping (256 KiB), so
// large buffers go back to the system when freed. Call once at start, before
// any thread is started.
void keepLargeBuffersApart();

// Hands the free pages the allocator holds back to the system: called when
// a scan or a run has ended and its memory has been freed.
void releaseFreedMemory();

}  // namespace tolvane::support
