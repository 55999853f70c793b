// The transfer clients as a module of their own (korvo-transfer.so): the FTP
// client over Qt's sockets and OpenSSL, the SFTP client over libssh2 and the
// router that chooses between them by the host's scheme. The program loads
// it on the first transfer call of a run, so that a run without transfers
// never loads those libraries.
#ifndef KORVO_FTP_CLIENT_TRANSFER_MODULE_H_
#define KORVO_FTP_CLIENT_TRANSFER_MODULE_H_

#include "ftp/client/ftp_library.h"

namespace korvo {

// What the module provides; it stays loaded for the life of the process.
struct TransferModule {
  // Returns a new FtpLibrary that routes each connection to the FTP or the
  // SFTP client (ftp_scheme_router.h). The caller deletes it, before the
  // application object goes.
  FtpLibrary* (*make_library)();
};

// The one symbol the module exports: a function without arguments that
// returns its TransferModule.
inline constexpr char kTransferModuleEntry[] = "korvo_transfer_module";
inline constexpr char kTransferModuleFile[] = "korvo-transfer.so";

}  // namespace korvo

#endif  // KORVO_FTP_CLIENT_TRANSFER_MODULE_H_
