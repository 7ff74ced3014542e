// SPDX-License-Identifier: MIT
// The parts of glibc's gconv interface that gconv.h does not spell out:
// how a step reaches the function of the step after it. glibc keeps the
// function pointers of steps it loaded from a module file mangled with the
// thread's pointer guard (PTR_MANGLE); a step calls the next one through
// the demangled pointer. Only the architectures whose mangling is written
// here build the front end (CMake checks the same list).
#pragma once

#include <gconv.h>

#include <cstdint>

namespace icv::gconv_abi {

#if defined(__x86_64__)
// x86-64: the guard is at %fs:0x30 of the thread control block; mangling
// is xor with it, then a rotation left by 17 bits.
inline uintptr_t pointer_guard() {
  uintptr_t guard;
  asm("mov %%fs:0x30, %0" : "=r"(guard));
  return guard;
}
inline uintptr_t demangle(uintptr_t p) {
  return ((p >> 17) | (p << (64 - 17))) ^ pointer_guard();
}
#elif defined(__i386__)
// i386: the guard is at %gs:0x18; rotation by 9 bits.
inline uintptr_t pointer_guard() {
  uintptr_t guard;
  asm("mov %%gs:0x18, %0" : "=r"(guard));
  return guard;
}
inline uintptr_t demangle(uintptr_t p) {
  return ((p >> 9) | (p << (32 - 9))) ^ pointer_guard();
}
#else
#error "the gconv front end knows glibc's pointer mangling on x86-64 and i386 only"
#endif

// The function of a step as glibc stores it: mangled when the step comes
// from a module file, plain for glibc's built-in steps.
inline __gconv_fct function_of(const __gconv_step *step) {
  const auto raw = reinterpret_cast<uintptr_t>(step->__fct);
  if (step->__shlib_handle == nullptr) return step->__fct;
  return reinterpret_cast<__gconv_fct>(demangle(raw));
}

// At init, glibc has stored this module's own function, mangled, in the
// step: a demangling that does not give it back is a mangling this code
// does not know, and the step must not be used.
inline bool demangling_holds(const __gconv_step *step, __gconv_fct own) {
  return step->__shlib_handle != nullptr && function_of(step) == own;
}

}  // namespace icv::gconv_abi
