// SPDX-License-Identifier: MIT
// The host library's name handling: random encoding names for
// icv_host_canonical_name and icv_host_open. Never a crash; a name that is
// not 1 to ICV_HOST_NAME_MAX bytes of letters, digits, '-', '_' and '.', or
// that holds "..", is refused with EINVAL (so no '/' ever reaches a path);
// an acceptable name is spelled as an acceptable name again; a pair of
// acceptable names with an accepted flag word (refused: EINVAL) opens a
// converter exactly when both name the two encodings of a module in the
// build tree, and ENOENT otherwise. Names and
// modules are those of the registry (encodings/registry.txt): its alias
// table as the build writes it, and its list of modules.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "icv/icv_host.h"
#include "module_loader.hpp"

using namespace icv::fuzz;

namespace {

bool acceptable(const std::string &name) {
  if (name.empty() || name.size() > ICV_HOST_NAME_MAX) return false;
  if (name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

struct alias {
  const char *name;
  const char *encoding;
};

constexpr alias registry_aliases[] = {
#include "encoding_aliases.inc"
};

// The registry's encoding a name stands for (its name or one of its
// aliases, in any case); empty for none.
std::string encoding_of(const std::string &name) {
  const std::string n = lower(name);
  for (const alias &a : registry_aliases)
    if (n == lower(a.name)) return a.encoding;
  return {};
}

const std::vector<std::string> &module_pairs() {
  static const std::vector<std::string> pairs = icv::test::module_list(ICV_MODULE_PAIRS);
  return pairs;
}

void check_canonical(const std::string &name, size_t size) {
  std::string buf(size + 1, '\x7F');
  errno = 0;
  const int r = icv_host_canonical_name(name.c_str(), buf.data(), size);
  const int e = errno;
  FUZZ_CHECK(buf[size] == '\x7F');  // nothing beyond the given size
  if (!acceptable(name)) {
    FUZZ_CHECK(r == -1 && e == EINVAL);
    return;
  }
  if (r == -1) {
    FUZZ_CHECK(e == ERANGE);
    return;
  }
  FUZZ_CHECK(r == 0);
  const std::string spelled(buf.c_str());
  FUZZ_CHECK(spelled.size() < size);
  FUZZ_CHECK(acceptable(spelled));
  const std::string enc = encoding_of(name);
  if (!enc.empty()) FUZZ_CHECK(spelled == enc);
  if (enc.empty()) FUZZ_CHECK(spelled == name);
}

}  // namespace

// The module files stay loaded: libFuzzer keeps reading the coverage
// counters of every instrumented library it has seen, so one that the
// host unloads again would take them away under it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (const std::string &m : module_pairs()) {
    icv::test::module_file file(std::string(ICV_BUILD_MODULE_DIR) + "/" + m + ".so");
    if (!file.ok()) {
      std::fprintf(stderr, "%s\n", file.error().c_str());
      std::abort();
    }
    file.release();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  const unsigned flags = fdp.ConsumeBool() ? 0u : fdp.ConsumeIntegral<uint16_t>();
  const size_t buf_size = fdp.ConsumeIntegralInRange<size_t>(0, 80);
  std::string to = fdp.ConsumeRandomLengthString(100);
  std::string from = fdp.ConsumeRemainingBytesAsString();
  to = to.c_str();  // as C strings: up to the first NUL
  from = from.c_str();

  check_canonical(to, buf_size);
  check_canonical(from, buf_size);

  errno = 0;
  icv_host_t *h = icv_host_open(to.c_str(), from.c_str(), flags, ICV_BUILD_MODULE_DIR);
  const int e = errno;
  const char *message = icv_host_last_error();
  FUZZ_CHECK(message != nullptr);
  if (!acceptable(to) || !acceptable(from)) {
    FUZZ_CHECK(h == nullptr && e == EINVAL);
    FUZZ_CHECK(message[0] != '\0');
    return 0;
  }
  if (icv_host_check_flags(flags) != 0) {  // unknown bits, two policies for one kind of input
    FUZZ_CHECK(h == nullptr && e == EINVAL);
    return 0;
  }
  const std::string f = encoding_of(from);
  const std::string t = encoding_of(to);
  const bool module_exists =
      !f.empty() && !t.empty() &&
      std::find(module_pairs().begin(), module_pairs().end(), f + "@" + t) != module_pairs().end();
  if (!module_exists) {
    FUZZ_CHECK(h == nullptr && e == ENOENT);
    return 0;
  }
  FUZZ_CHECK(h != nullptr);
  const std::string path = icv_host_module_path(h);
  FUZZ_CHECK(path.rfind(ICV_BUILD_MODULE_DIR "/", 0) == 0);
  // Convert a little through it.
  const unsigned char in[] = {0x41, 0x42};
  const char *ip = reinterpret_cast<const char *>(in);
  size_t il = sizeof in;
  char out[64];
  char *op = out;
  size_t ol = sizeof out;
  const size_t r = icv_host_convert(h, &ip, &il, &op, &ol);
  FUZZ_CHECK(r != failed || errno == EILSEQ || errno == EINVAL || errno == E2BIG);
  icv_host_close(h);
  return 0;
}
