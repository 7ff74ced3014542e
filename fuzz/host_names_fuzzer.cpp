// The host library's name handling: random encoding names for
// icv_host_canonical_name and icv_host_open. Never a crash; a name that is
// not 1 to ICV_HOST_NAME_MAX bytes of letters, digits, '-', '_' and '.', or
// that holds "..", is refused with EINVAL (so no '/' ever reaches a path);
// an acceptable name is spelled as an acceptable name again; a pair of
// acceptable names with an accepted flag word (refused: EINVAL) opens a
// converter exactly when both name the two encodings of a module in the
// build tree, and ENOENT otherwise.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <string>

#include "fuzz_support.hpp"
#include "icv/icv_host.h"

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

// Which module encoding a name stands for: 'K' ISO-2022-KR, 'U' UCS-2BE.
char encoding_of(const std::string &name) {
  const std::string n = lower(name);
  for (const char *a : {"iso-2022-kr", "iso2022-kr", "iso2022kr", "csiso2022kr"})
    if (n == a) return 'K';
  for (const char *a : {"ucs-2be", "ucs2be", "ucs-2-be"})
    if (n == a) return 'U';
  return 0;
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
  const char enc = encoding_of(name);
  if (enc == 'K') FUZZ_CHECK(spelled == "ISO2022-KR");
  if (enc == 'U') FUZZ_CHECK(spelled == "UCS-2BE");
  if (enc == 0) FUZZ_CHECK(spelled == name);
}

}  // namespace

// The module files stay loaded: libFuzzer keeps reading the coverage
// counters of every instrumented library it has seen, so one that the
// host unloads again would take them away under it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  for (const char *m : {"UCS-2BE@ISO2022-KR.so", "ISO2022-KR@UCS-2BE.so"}) {
    const std::string path = std::string(ICV_BUILD_MODULE_DIR) + "/" + m;
    if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::abort();
    }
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
  const char f = encoding_of(from);
  const char t = encoding_of(to);
  const bool module_exists = (f == 'U' && t == 'K') || (f == 'K' && t == 'U');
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
