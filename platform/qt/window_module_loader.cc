// LoadWindowModule of platform/qt/window_module.h: the side of the program
// that loads the module.
#include "platform/module_loader.h"
#include "platform/qt/window_module.h"

namespace korvo {

namespace {

const WindowModule* Find() {
  auto entry = LoadModuleEntryAs<const WindowModule* (*)()>(
      kWindowModuleFile, kWindowModuleEntry, nullptr);
  return entry != nullptr ? entry() : nullptr;
}

}  // namespace

const WindowModule* LoadWindowModule() {
  static const WindowModule* module = Find();
  return module;
}

}  // namespace korvo
