// SPDX-License-Identifier: MIT
// The source of every module (the first one's own source fixes its pair
// and includes this): _icv_open binds the two descriptors the build names
// (ICV_MODULE_FROM, ICV_MODULE_TO), and the conversion calls take the
// pair compiled directly when direct_pairs.hpp has an entry for it, with
// the widest kernel the machine runs; otherwise the engine's path through
// the descriptors with the core's block run (block_run.hpp), which takes
// none for a converter bound to other descriptors.
#include "block_run_call.hpp"
#include "direct_pairs.hpp"
#include "engine.hpp"
#include "icv/icv_module.h"
#include "pair_call.hpp"

#if !defined(ICV_MODULE_FROM) || !defined(ICV_MODULE_TO) || !defined(ICV_MODULE_DIRECT)
#error \
    "ICV_MODULE_FROM and ICV_MODULE_TO must name the module's two encoding descriptors, ICV_MODULE_DIRECT whether the registry calls the pair direct"
#endif

// The module's two descriptors, whichever encodings' they are.
extern "C" const encoding_desc ICV_MODULE_FROM;
extern "C" const encoding_desc ICV_MODULE_TO;

// The registry and the table of pairs compiled directly agree.
static_assert(
    icv::engine::compiled_directly<&ICV_MODULE_FROM, &ICV_MODULE_TO> == (ICV_MODULE_DIRECT != 0),
    "a pair is \"direct\" in encodings/registry.txt exactly when modules/direct_pairs.hpp "
    "has its entry");

namespace icv::engine {

template <const encoding_desc *From, const encoding_desc *To>
size_t pair_call([[maybe_unused]] kernel_choice k, generic_iconv_state *st, const char **inbuf,
                 size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
  if constexpr (compiled_directly<From, To>)
    return direct_pair_call<direct_pair<From, To>::template codecs>(
        From, To, k, st, inbuf, inbytesleft, outbuf, outbytesleft);
  else
    return block_run::core_call(k.variant, st, inbuf, inbytesleft, outbuf, outbytesleft);
}

template size_t pair_call<&ICV_MODULE_FROM, &ICV_MODULE_TO>(kernel_choice, generic_iconv_state *,
                                                            const char **, size_t *, char **,
                                                            size_t *);

}  // namespace icv::engine

extern "C" ICV_EXPORT void *_icv_open(const void *) {
  return icv::open_converter(&ICV_MODULE_FROM, &ICV_MODULE_TO);
}

extern "C" ICV_EXPORT size_t _icv_iconv(void *cd, const char **inbuf, size_t *inbytesleft,
                                        char **outbuf, size_t *outbytesleft) {
  return icv::engine::pair_call<&ICV_MODULE_FROM, &ICV_MODULE_TO>(
      icv::engine::best_kernel(), static_cast<generic_iconv_state *>(cd), inbuf, inbytesleft,
      outbuf, outbytesleft);
}
