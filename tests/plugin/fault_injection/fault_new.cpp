// SPDX-License-Identifier: GPL-2.0-or-later
// The preloaded fault library's operator new: numbered like the C calls in
// fault_preload.c, and made to fail the way the language has it fail.
#include <dlfcn.h>

#include <cstddef>
#include <new>

extern "C" int hushlinkFaultNew(const void* caller, std::size_t size);

namespace {

using OperatorNew = void* (*)(std::size_t);

// This operator new itself, under its mangled name (which names size_t's
// type, and so differs between 32- and 64-bit builds).
const void* ownOperatorNew() {
  return reinterpret_cast<const void*>(static_cast<OperatorNew>(&::operator new));
}

OperatorNew runtimeOperatorNew() {
  static const OperatorNew found = [] {
    Dl_info info;
    if (::dladdr(ownOperatorNew(), &info) == 0 || info.dli_sname == nullptr) return OperatorNew{};
    return reinterpret_cast<OperatorNew>(::dlsym(RTLD_NEXT, info.dli_sname));
  }();
  return found;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) const void* hushlinkFaultNewDefinition() {
  return ownOperatorNew();
}

void* operator new(std::size_t size) {
  if (hushlinkFaultNew(__builtin_return_address(0), size) != 0) throw std::bad_alloc();
  return runtimeOperatorNew()(size);
}
