#pragma once

// The encoder's hot functions are built twice on x86-64: for the baseline
// instruction set and for x86-64-v3 (AVX2, BMI2: shifts by a variable count
// in one instruction), and the loader picks the one the processor runs. The
// code is the same integer arithmetic in both, so both give the same bytes.

// Helpers of a cloned function are inlined into each clone, so that they run
// with its instruction set too.
#define TOLVANE_INLINE [[gnu::always_inline]]

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__)
#define TOLVANE_CPU_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define TOLVANE_CPU_CLONES
#endif
