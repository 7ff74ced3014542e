// SPDX-License-Identifier: MIT
// The instruction sets a directly compiled pair has kernels for, and which
// of them this machine runs.
//
// Every module is built for the baseline of its architecture; a kernel for
// a wider instruction set is compiled with a target attribute and chosen at
// each conversion call by asking the CPU (a read of what libgcc found at
// load time), so the module loads and runs anywhere and no choice is kept
// in a writable global.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define ICV_X86_KERNELS 1
#include <immintrin.h>
#else
#define ICV_X86_KERNELS 0
#endif

#if ICV_X86_KERNELS && defined(__SSE2__)
#define ICV_HAVE_SSE2_KERNEL 1
#else
#define ICV_HAVE_SSE2_KERNEL 0
#endif
#define ICV_HAVE_AVX2_KERNEL ICV_X86_KERNELS
#define ICV_HAVE_AVX512_KERNEL ICV_X86_KERNELS

// What an AVX2 kernel may use besides AVX2: every CPU with AVX2 has these.
#define ICV_AVX2_TARGET __attribute__((target("avx2,bmi,bmi2,popcnt")))
// An AVX-512 kernel: what the AVX2 ones use, and the AVX-512 sets of the
// CPUs since Ice Lake and Zen 4 (byte and word compress among them).
#define ICV_AVX512_TARGET                                                                  \
  __attribute__((target("avx2,bmi,bmi2,popcnt,avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi," \
                        "avx512vbmi2")))

namespace icv::engine {

// generic: portable C++; sse2: the x86-64 baseline; avx2 and avx512:
// chosen at run time.
enum class kernel_variant { generic, sse2, avx2, avx512 };

inline constexpr kernel_variant all_kernel_variants[] = {
    kernel_variant::generic, kernel_variant::sse2, kernel_variant::avx2, kernel_variant::avx512};

// Whether the kernel V may run AVX2 code: a kernel without a form of its own
// for AVX-512 runs the AVX2 one.
constexpr bool runs_avx2(kernel_variant v) {
  return v == kernel_variant::avx2 || v == kernel_variant::avx512;
}

constexpr const char *kernel_name(kernel_variant v) {
  switch (v) {
    case kernel_variant::generic:
      return "generic";
    case kernel_variant::sse2:
      return "sse2";
    case kernel_variant::avx2:
      return "avx2";
    case kernel_variant::avx512:
      return "avx512";
  }
  return "?";
}

// How much a run loop takes at a time. The modules use stage_sizes;
// a static twin built with ICV_TINY_STAGE_KERNELS also has every kernel
// with tiny_stage_sizes (a few steps each), so that short texts cross every
// stage bound in tests.
struct stage_sizes {
  static constexpr size_t reverse_stage_bytes = 4096;  // ISO-2022-KR -> UCS-2BE-shaped output
  static constexpr size_t reverse_stage_units = 1024;  // ISO-2022-KR -> other targets
  static constexpr size_t forward_block_chars = 256;   // X -> ISO-2022-KR
  static constexpr size_t unicode_block_chars = 1024;  // between encodings without shifts
};

struct tiny_stage_sizes {
  // Not multiples of a window's output, so that windows end at every
  // offset of a stage.
  static constexpr size_t reverse_stage_bytes = 200;  // a window's output and a half
  static constexpr size_t reverse_stage_units = 70;   // one window and a few units
  static constexpr size_t forward_block_chars = 40;   // two vector groups and a few units
  static constexpr size_t unicode_block_chars = 40;
};

// A kernel and the stage sizes it was built with.
struct kernel_choice {
  kernel_variant variant;
  bool tiny_stages = false;
  constexpr kernel_choice(kernel_variant v, bool tiny = false) : variant(v), tiny_stages(tiny) {}
};

// Whether the module has the kernel and this machine can run it.
inline bool kernel_available(kernel_variant v) {
  switch (v) {
    case kernel_variant::generic:
      return true;
    case kernel_variant::sse2:
      return ICV_HAVE_SSE2_KERNEL != 0;
    case kernel_variant::avx2:
#if ICV_HAVE_AVX2_KERNEL
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
#else
      return false;
#endif
    case kernel_variant::avx512:
#if ICV_HAVE_AVX512_KERNEL
      return kernel_available(kernel_variant::avx2) && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
             __builtin_cpu_supports("avx512vbmi2");
#else
      return false;
#endif
  }
  return false;
}

// The widest kernel this machine runs.
inline kernel_variant best_kernel() {
  if (kernel_available(kernel_variant::avx512)) return kernel_variant::avx512;
  if (kernel_available(kernel_variant::avx2)) return kernel_variant::avx2;
  if (kernel_available(kernel_variant::sse2)) return kernel_variant::sse2;
  return kernel_variant::generic;
}

}  // namespace icv::engine
