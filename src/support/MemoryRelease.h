#pragma once
// Keeps the memory of finished work from staying with the process.
//
// A run frees large buffers at its end (each worker's chunk and file
// buffers). glibc's allocator keeps freed memory in its heaps for the next
// request of its size, which is what makes a buffer used for file after file
// cheap; once a scan or a run has ended, what is left free there is handed
// back here. The allocator's own limits are left as they are: a fixed, low
// limit for its own mappings would make every large buffer a fresh mapping
// the system has to fill with pages again, many times per large file.

namespace tolvane::support {

// Hands the free pages the allocator holds back to the system: called when
// a scan or a run has ended and its memory has been freed.
void releaseFreedMemory();

}  // namespace tolvane::support
