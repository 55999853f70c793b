// Connects the zip layer's messages to the status window's message hook.
#ifndef KORVO_ARCHIVE_STATUS_WINDOW_LINK_H_
#define KORVO_ARCHIVE_STATUS_WINDOW_LINK_H_

#include "archive/zip/zip_library.h"
#include "core/status_window.h"

namespace korvo {

// Registers message names with the status window and hands every message
// the zip layer sends straight to RouteWindowMessage, so that the window
// updates while the execute call is still running. There is one window, so
// the handle only has to be the one the init calls were given.
class StatusWindowLink : public ArchiveWindow {
 public:
  // `window` must outlive the link.
  explicit StatusWindowLink(StatusWindow* window) : window_(window) {}

  uint32_t RegisterWindowMessage(std::string_view name) override {
    return window_->RegisterWindowMessage(name);
  }
  intptr_t SendWindowMessage(int32_t /*handle*/, uint32_t message,
                             uintptr_t wparam, intptr_t lparam) override {
    return window_->RouteWindowMessage(message, wparam, lparam);
  }

 private:
  StatusWindow* window_;
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_STATUS_WINDOW_LINK_H_
