// A stand-in for the FTP library that forwards every call to a real one and
// can be scripted to answer some reads and writes itself, for what a real
// server cannot be made to do on demand: a write that takes only part of a
// block, a write refused, a read that finds nothing for now in mid-file.
#ifndef KORVO_TESTS_SUPPORT_SCRIPTED_FTP_LIBRARY_H_
#define KORVO_TESTS_SUPPORT_SCRIPTED_FTP_LIBRARY_H_

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ftp/ftp_library.h"

namespace korvo::testing {

class ScriptedFtpLibrary : public FtpLibrary {
 public:
  // What FtpWrite does for one call: kRefuse answers -1 and takes nothing;
  // a number n > 0 forwards at most n bytes of the offered block.
  static constexpr int kRefuse = -1;
  // What FtpRead does for one call: kNothingNow answers -1 without asking
  // the real library; kForward forwards.
  static constexpr int kNothingNow = -1;
  static constexpr int kForward = 0;

  // `real` must outlive the stand-in.
  explicit ScriptedFtpLibrary(FtpLibrary* real) : real_(real) {}

  // Scripts the next calls of FtpWrite (one entry each); once used up,
  // writes are forwarded whole, or refused when refuse_after_script is set.
  std::deque<int> write_script;
  bool refuse_after_script = false;
  // Scripts the next calls of FtpRead; once used up, reads are forwarded.
  std::deque<int> read_script;
  // Called after FtpRead answered kNothingNow from the script, as the real
  // library would later notify that data can be read.
  std::function<void()> after_scripted_pause;
  // Called after every FtpWrite, with the number of the call (from 1).
  std::function<void(int call)> after_write;
  // Every FtpWrite call: the bytes offered and the result.
  struct WriteCall {
    int offered;
    int result;
  };
  // (the first kWritesKept of them).
  static constexpr size_t kWritesKept = 100000;
  std::vector<WriteCall> writes;
  // Results of every FtpRead and FtpEndOfFile call, in order, as text:
  // "read:<n>" and "eof:<n>".
  std::vector<std::string> reads;

  int FtpInitializeA() override { return real_->FtpInitializeA(); }
  void FtpUninitialize() override { real_->FtpUninitialize(); }
  int FtpConnectA(const std::string& host, int port, const std::string& user,
                  const std::string& password, int timeout_seconds, int passive,
                  int reserved) override {
    return real_->FtpConnectA(host, port, user, password, timeout_seconds,
                              passive, reserved);
  }
  int FtpLoginA(int handle, const std::string& user,
                const std::string& password,
                const std::string& account) override {
    return real_->FtpLoginA(handle, user, password, account);
  }
  int FtpSetPassiveMode(int handle, int passive) override {
    return real_->FtpSetPassiveMode(handle, passive);
  }
  int FtpDisconnect(int handle) override {
    return real_->FtpDisconnect(handle);
  }
  int FtpSetFileType(int handle, int type) override {
    return real_->FtpSetFileType(handle, type);
  }
  int FtpGetFileSizeA(int handle, const std::string& name,
                      int64_t* size) override {
    return real_->FtpGetFileSizeA(handle, name, size);
  }
  int FtpOpenFileA(int handle, const std::string& name, FtpDirection direction,
                   int reserved) override {
    return real_->FtpOpenFileA(handle, name, direction, reserved);
  }
  int FtpRead(int handle, char* buffer, int size) override {
    int result;
    if (!read_script.empty() && read_script.front() == kNothingNow) {
      read_script.pop_front();
      result = -1;
      reads.push_back("read:-1");
      if (after_scripted_pause) after_scripted_pause();
      return result;
    }
    if (!read_script.empty()) read_script.pop_front();
    result = real_->FtpRead(handle, buffer, size);
    reads.push_back("read:" + std::to_string(result));
    return result;
  }
  int FtpEndOfFile(int handle) override {
    int result = real_->FtpEndOfFile(handle);
    reads.push_back("eof:" + std::to_string(result));
    return result;
  }
  int FtpWrite(int handle, const char* buffer, int size) override {
    int result;
    if (write_script.empty()) {
      result = refuse_after_script ? -1 : real_->FtpWrite(handle, buffer, size);
    } else {
      int step = write_script.front();
      write_script.pop_front();
      result = step == kRefuse
                   ? -1
                   : real_->FtpWrite(handle, buffer, std::min(step, size));
    }
    if (writes.size() < kWritesKept) writes.push_back({size, result});
    if (after_write) after_write(++write_calls_);
    return result;
  }
  int FtpCloseFile(int handle) override { return real_->FtpCloseFile(handle); }
  int FtpGetDirectoryA(int handle, std::string* directory) override {
    return real_->FtpGetDirectoryA(handle, directory);
  }
  int FtpChangeDirectoryA(int handle, const std::string& name) override {
    return real_->FtpChangeDirectoryA(handle, name);
  }
  int FtpCreateDirectoryA(int handle, const std::string& name) override {
    return real_->FtpCreateDirectoryA(handle, name);
  }
  int FtpRemoveDirectoryA(int handle, const std::string& name) override {
    return real_->FtpRemoveDirectoryA(handle, name);
  }
  int FtpDeleteFileA(int handle, const std::string& name) override {
    return real_->FtpDeleteFileA(handle, name);
  }
  int FtpRenameFileA(int handle, const std::string& old_name,
                     const std::string& new_name) override {
    return real_->FtpRenameFileA(handle, old_name, new_name);
  }
  int FtpGetLastError() override { return real_->FtpGetLastError(); }
  void SetNotificationHandler(std::function<void(int code)> handler) override {
    real_->SetNotificationHandler(std::move(handler));
  }

 private:
  FtpLibrary* real_;
  int write_calls_ = 0;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SCRIPTED_FTP_LIBRARY_H_
