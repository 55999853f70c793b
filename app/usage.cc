#include "app/usage.h"

#include <string_view>

namespace korvo {

namespace {

constexpr char kUsage[] = R"(Usage: korvo COMMAND...
       korvo @FILE        (command text from FILE; @- reads standard input)
       korvo --help | -h | --version

Runs the commands in order; exits 0 when no error was collected, else 1.
The arguments are joined with blanks into one command text. In a command
file, lines are joined with blanks and lines starting with # are comments.

Commands:
  SHOWSTATUS(title)  HIDESTATUS  PAUSE  EXIT  MESSAGEONERROR  IGNOREIFERROR
  SET(host, port, user, password, account, attempts, timeout, , passive)
  LOGON
  GETFILE(remote file, local file)   PUTFILE(remote file, local file)
  FILEEXISTS(remote file)  DELETEFILE(remote file)
  RENAMEFILE(old name, new name)
  MAKEDIR(dir)  CHANGEDIR(dir)  DELETEDIR(dir)  GETDIRECTORY
  ZIPIT(archive, file list, mode, password)
  UNZIP(archive, destination, password, file list, options)
  RUNNEXT(program [parameters])

Environment:
  KORVO_VIEW                window, terminal or none: the status view
  KORVO_LOG                 FILE: append a record of the run; -: standard error
  KORVO_ANONYMOUS_PASSWORD  the password SET uses when it is given none
  NETRC                     the netrc file for SET's password (~/.netrc)

Example:
  korvo 'SET(ftp.example.org,21,user,,,3,30,,1)' LOGON 'GETFILE(a.txt, /data/a.txt)'

The full manual: man korvo
)";

}  // namespace

std::string VersionText() { return std::string("korvo ") + KORVO_VERSION; }

std::string UsageText() { return kUsage; }

std::string InformationAskedFor(int argc, char** argv) {
  if (argc < 2) return "";
  std::string_view first = argv[1];
  if (first == "--help" || first == "-h") return UsageText();
  if (first == "--version") return VersionText() + "\n";
  return "";
}

}  // namespace korvo
