// The program's own icon, drawn in code so that nothing outside the program
// is needed to show it.
#ifndef KORVO_PLATFORM_QT_PROGRAM_ICON_H_
#define KORVO_PLATFORM_QT_PROGRAM_ICON_H_

#include <QIcon>

namespace korvo {

// Returns the icon of the program's windows: two arrows, up and down, on a
// rounded square. Requires a QGuiApplication.
QIcon ProgramIcon();

}  // namespace korvo

#endif  // KORVO_PLATFORM_QT_PROGRAM_ICON_H_
