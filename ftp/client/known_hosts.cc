#include "ftp/client/known_hosts.h"

#include <libssh2.h>

#include <QByteArray>
#include <array>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

namespace korvo {

namespace {

struct KeyType {
  int hostkey_type;     // libssh2_session_hostkey's type
  int known_host_mask;  // the type in a known_hosts check
  const char* name;     // the name in known_hosts lines
  const char* methods;  // the handshake methods that show such a key
};

constexpr std::array<KeyType, 5> kKeyTypes = {{
    {LIBSSH2_HOSTKEY_TYPE_ED25519, LIBSSH2_KNOWNHOST_KEY_ED25519, "ssh-ed25519",
     "ssh-ed25519"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_256, LIBSSH2_KNOWNHOST_KEY_ECDSA_256,
     "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_384, LIBSSH2_KNOWNHOST_KEY_ECDSA_384,
     "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {LIBSSH2_HOSTKEY_TYPE_ECDSA_521, LIBSSH2_KNOWNHOST_KEY_ECDSA_521,
     "ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {LIBSSH2_HOSTKEY_TYPE_RSA, LIBSSH2_KNOWNHOST_KEY_SSHRSA, "ssh-rsa",
     "rsa-sha2-512,rsa-sha2-256,ssh-rsa"},
}};

struct KnownHostsDeleter {
  void operator()(LIBSSH2_KNOWNHOSTS* hosts) const {
    libssh2_knownhost_free(hosts);
  }
};
using KnownHosts = std::unique_ptr<LIBSSH2_KNOWNHOSTS, KnownHostsDeleter>;

// Reads known_hosts line by line: a line the library cannot read (a key
// type it does not know, a marker such as @cert-authority) is left out
// instead of ending the reading, so the lines after it still count.
KnownHosts LoadKnownHosts(LIBSSH2_SESSION* session) {
  KnownHosts hosts(libssh2_knownhost_init(session));
  if (!hosts) return hosts;
  std::ifstream file(KnownHostsPath());
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#' || line[0] == '@') continue;
    (void)libssh2_knownhost_readline(hosts.get(), line.data(), line.size(),
                                     LIBSSH2_KNOWNHOST_FILE_OPENSSH);
  }
  return hosts;
}

// Looks `name` up with a key given as `key` in `encoding`. The name is
// passed whole (port -1): "[host]:port" then matches only itself, as
// ssh does, and never a line for the host on another port.
int Check(LIBSSH2_KNOWNHOSTS* hosts, const std::string& name, const char* key,
          size_t length, int encoding, int key_mask) {
  return libssh2_knownhost_checkp(
      hosts, name.c_str(), -1, key, length,
      LIBSSH2_KNOWNHOST_TYPE_PLAIN | encoding | key_mask, nullptr);
}

const KeyType* FindKeyType(int hostkey_type) {
  for (const KeyType& type : kKeyTypes) {
    if (type.hostkey_type == hostkey_type) return &type;
  }
  return nullptr;
}

// The host key methods this build of libssh2 knows. Only those are put in
// a preference list: the library's own removal of unknown names from such a
// list copies overlapping memory.
std::set<std::string> SupportedHostKeyMethods(LIBSSH2_SESSION* session) {
  const char** methods = nullptr;
  int count =
      libssh2_session_supported_algs(session, LIBSSH2_METHOD_HOSTKEY, &methods);
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) names.insert(methods[i]);
  if (count > 0) libssh2_free(session, methods);
  return names;
}

std::string Base64(const char* bytes, size_t length, bool padded) {
  QByteArray data(bytes, static_cast<qsizetype>(length));
  return (padded ? data.toBase64()
                 : data.toBase64(QByteArray::OmitTrailingEquals))
      .toStdString();
}

std::string Fingerprint(LIBSSH2_SESSION* session) {
  const char* hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
  if (hash == nullptr) return "SHA256:?";
  return std::string("SHA256:") + Base64(hash, 32, false);
}

// Whether a "@revoked" line names `key` (in base64). Such a key is refused
// for every host, whatever host names the line gives.
bool Revoked(const std::string& key) {
  std::ifstream file(KnownHostsPath());
  for (std::string line; std::getline(file, line);) {
    std::istringstream words(line);
    std::string marker, hosts, type, listed;
    if (words >> marker >> hosts >> type >> listed && marker == "@revoked" &&
        listed == key) {
      return true;
    }
  }
  return false;
}

void AddPieces(const std::string& text, size_t width,
               std::vector<std::string>* notes) {
  for (size_t at = 0; at < text.size(); at += width)
    notes->push_back(text.substr(at, width));
}

void Explain(LIBSSH2_SESSION* session, const std::string& name,
             const KeyType& type, const std::string& key_line, bool changed,
             size_t width, std::vector<std::string>* notes) {
  std::string key = std::string("  ") + type.name + " ";
  key += Fingerprint(session);
  const std::string path = KnownHostsPath();
  if (changed) {
    notes->push_back("WARNING: the host key of " + name + " has changed!");
    notes->push_back("It is now:");
    notes->push_back(key);
    notes->push_back("If the change is right, replace its line in " + path +
                     " with:");
  } else {
    notes->push_back("The host key of " + name + " is not known:");
    notes->push_back(key);
    notes->push_back("If that is the host's key, add this line to " + path +
                     ":");
  }
  AddPieces(key_line, width, notes);
}

}  // namespace

std::string KnownHostsPath() {
  const char* configured = std::getenv(kKnownHostsVariable);
  if (configured != nullptr && *configured != '\0') return configured;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : "") + "/.ssh/known_hosts";
}

std::string KnownHostName(const std::string& host, int port) {
  if (port == 22) return host;
  return std::string("[") + host + "]:" + std::to_string(port);
}

// A key of a type that is in known_hosts for the host differs from the
// made-up one below, so the check says "mismatch"; for a type that is not
// there it says "not found".
void PreferKnownKeyTypes(LIBSSH2_SESSION* session, const std::string& host,
                         int port) {
  KnownHosts hosts = LoadKnownHosts(session);
  if (!hosts) return;
  const std::set<std::string> supported = SupportedHostKeyMethods(session);
  const std::string name = KnownHostName(host, port);
  std::string known, rest;
  for (const KeyType& type : kKeyTypes) {
    int found = Check(hosts.get(), name, "AAAA", 4,
                      LIBSSH2_KNOWNHOST_KEYENC_BASE64, type.known_host_mask);
    std::string& list =
        found == LIBSSH2_KNOWNHOST_CHECK_MISMATCH ? known : rest;
    std::istringstream methods(type.methods);
    for (std::string method; std::getline(methods, method, ',');) {
      if (supported.count(method) == 0) continue;
      if (!list.empty()) list += ",";
      list += method;
    }
  }
  if (known.empty()) return;  // the library's own order serves as well
  std::string preference = rest.empty() ? known : known + "," + rest;
  (void)libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY,
                                    preference.c_str());
}

SftpStatus CheckHostKey(LIBSSH2_SESSION* session, const std::string& host,
                        int port, size_t width,
                        std::vector<std::string>* notes) {
  size_t length = 0;
  int hostkey_type = 0;
  const char* key = libssh2_session_hostkey(session, &length, &hostkey_type);
  const KeyType* type = FindKeyType(hostkey_type);
  KnownHosts hosts = LoadKnownHosts(session);
  if (key == nullptr || type == nullptr || !hosts)
    return SftpStatus::Error(kSftpErrorProtocol);
  const std::string name = KnownHostName(host, port);
  const std::string encoded = Base64(key, length, true);
  if (Revoked(encoded)) {
    notes->push_back("The host key of " + name + " is revoked in " +
                     KnownHostsPath() + ":");
    notes->push_back(std::string("  ") + type->name + " " +
                     Fingerprint(session));
    return SftpStatus::Error(kSftpErrorHostKeyChanged);
  }
  int found = Check(hosts.get(), name, key, length,
                    LIBSSH2_KNOWNHOST_KEYENC_RAW, type->known_host_mask);
  if (found == LIBSSH2_KNOWNHOST_CHECK_MATCH) return SftpStatus::Ok();
  bool changed = found == LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
  std::string line = name + " " + type->name + " " + encoded;
  Explain(session, name, *type, line, changed, width, notes);
  return SftpStatus::Error(changed ? kSftpErrorHostKeyChanged
                                   : kSftpErrorHostKeyUnknown);
}

}  // namespace korvo
