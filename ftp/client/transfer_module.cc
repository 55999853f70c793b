// The entry of korvo-transfer.so: both clients behind the scheme router.
#include "ftp/client/transfer_module.h"

#include "ftp/client/ftp_client.h"
#include "ftp/client/ftp_scheme_router.h"
#include "ftp/client/sftp_client.h"

namespace korvo {

namespace {

// The clients, built before the router that points to them and gone after.
struct Clients {
  FtpClient ftp;
  SftpClient sftp;
};

class RoutedClients : private Clients, public FtpSchemeRouter {
 public:
  RoutedClients() : FtpSchemeRouter(&ftp, &sftp) {}
};

FtpLibrary* MakeLibrary() { return new RoutedClients; }

constexpr TransferModule kModule = {MakeLibrary};

}  // namespace

}  // namespace korvo

extern "C" __attribute__((visibility("default"))) const korvo::TransferModule*
korvo_transfer_module() {
  return &korvo::kModule;
}
