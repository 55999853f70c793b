// The one way every failure is reported.
#ifndef KORVO_CORE_REPORTING_H_
#define KORVO_CORE_REPORTING_H_

#include <string_view>

#include "core/run_state.h"

namespace korvo {

inline constexpr char kMessageBoxCaption[] = "ON ERROR PAUSE";

// Reports `message` as an error of the current command. Unless the command's
// errors are ignored (IgnoreCurrent), appends the message and one blank to
// ErrorText (which keeps at most 10000 characters), sets ErrorRaised and,
// after MESSAGEONERROR, shows the whole ErrorText in a message box that
// holds the run until it is closed. Then logs the message, also when it was
// ignored, and writes it to the run's record as an error.
void ReportMessage(RunState& run, std::string_view message);

}  // namespace korvo

#endif  // KORVO_CORE_REPORTING_H_
