/*
 * Loads a library at run time and looks up its symbols, keeping the first failure as text.
 */
#include <dlfcn.h>

#include "platform/shared_library.h"

namespace corvelan {

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  // RTLD_NOW makes an unresolved function fail here, not at its first call.
  handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    error_ = why != nullptr ? why : name + ": cannot be loaded";
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* address = ::dlsym(handle_, name);
  if (address == nullptr && error_.empty()) error_ = name_ + " has no " + name;
  return address;
}

}  // namespace corvelan
