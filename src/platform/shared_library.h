// Shared libraries opened while the program runs, so that the engines only a
// rule run needs cost the other runs neither start-up time nor memory.
#pragma once

#include <string>

namespace corvelan {

class SharedLibrary {
 public:
  // Opens the library by its file name; on failure isOpen() is false and
  // error() says why, naming the library. It stays loaded until the program
  // ends: engines keep state and exit handlers of their own inside it.
  explicit SharedLibrary(const std::string& name);
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  // The address of an exported symbol; null when the library lacks it, with
  // the reason in error() (the first one).
  void* symbol(const char* name);
  // Sets a function pointer to the exported function of that name.
  template <typename Function>
  void take(Function& function, const char* name) {
    function = reinterpret_cast<Function>(symbol(name));
  }

 private:
  void* handle_ = nullptr;
  std::string name_;
  std::string error_;
};

}  // namespace corvelan
