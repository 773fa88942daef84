#include <windows.h>

#include "platform/shared_library.h"
#include "platform/win32_text.h"

namespace corvelan {

SharedLibrary::SharedLibrary(const std::string& name) : name_(name) {
  handle_ = LoadLibraryW(WideFromUtf8(name).c_str());
  if (handle_ == nullptr) {
    error_ = name + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  }
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  // GetProcAddress gives every export as a function pointer; the caller casts it back.
  void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  if (address == nullptr && error_.empty()) error_ = name_ + " has no " + name;
  return address;
}

}  // namespace corvelan
