#include "archive/init_archive_libraries.h"

#include "archive/zip/zip_library.h"
#include "core/reporting.h"
#include "core/status_window.h"

namespace korvo {

namespace {

struct InitStep {
  int32_t (ZipLibrary::*init)(int32_t handle);
  const char* failure;
};

// Runs the init calls for one message; returns false after reporting the
// first that fails.
bool InitForMessage(RunState& run, const InitStep (&steps)[2]) {
  for (const InitStep& step : steps) {
    if ((run.services.zip->*step.init)(run.WindowHandle) != 1) {
      ReportMessage(run, step.failure);
      return false;
    }
  }
  return true;
}

constexpr InitStep kInfoSteps[2] = {
    {&ZipLibrary::LSZIP_INIT,
     "ERROR(Could not initialize the LSZIP informaion event!)"},
    {&ZipLibrary::LSUZ_INIT,
     "ERROR(Could not initialize the LSUZ information event!)"},
};
constexpr InitStep kProgressSteps[2] = {
    {&ZipLibrary::LSZIP_INIT,
     "ERROR(Could not initialize the LSZIP progress event!)"},
    {&ZipLibrary::LSUZ_INIT,
     "ERROR(Could not initialize the LSUZ progress event!)"},
};

}  // namespace

void InitArchiveLibraries(RunState& run) {
  if (run.ArchiveReady || run.services.zip == nullptr) return;
  StatusWindow& window = *run.services.window;
  run.MessageName = kArchiveInfoMessageName;
  window.ArchiveInfoMessage = window.RegisterWindowMessage(run.MessageName);
  if (!InitForMessage(run, kInfoSteps)) return;
  run.MessageName = kArchiveProgressMessageName;
  window.ArchiveProgressMessage = window.RegisterWindowMessage(run.MessageName);
  if (!InitForMessage(run, kProgressSteps)) return;
  run.ArchiveReady = 1;
}

}  // namespace korvo
