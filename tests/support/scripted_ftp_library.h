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

#include "tests/support/forwarding_ftp.h"

namespace korvo::testing {

class ScriptedFtpLibrary : public ForwardingFtp {
 public:
  // What FtpWrite does for one call: kRefuse answers -1 and takes nothing;
  // a number n > 0 forwards at most n bytes of the offered block.
  static constexpr int kRefuse = -1;
  // What FtpRead does for one call: kNothingNow answers -1 without asking
  // the real library; kForward forwards.
  static constexpr int kNothingNow = -1;
  static constexpr int kForward = 0;

  // `real` must outlive the stand-in.
  explicit ScriptedFtpLibrary(FtpLibrary* real) : ForwardingFtp(real) {}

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

  // Every FtpWrite call (the first kWritesKept of them): the bytes offered
  // and the result.
  struct WriteCall {
    int offered;
    int result;
  };
  static constexpr size_t kWritesKept = 100000;
  std::vector<WriteCall> writes;
  // Results of every FtpRead and FtpEndOfFile call, in order, as text:
  // "read:<n>" and "eof:<n>".
  std::vector<std::string> reads;

  int FtpRead(int handle, char* buffer, int size) override {
    int step = read_script.empty() ? kForward : read_script.front();
    if (!read_script.empty()) read_script.pop_front();
    int result =
        step == kNothingNow ? -1 : target_->FtpRead(handle, buffer, size);
    reads.push_back("read:" + std::to_string(result));
    if (step == kNothingNow && after_scripted_pause) after_scripted_pause();
    return result;
  }

  int FtpEndOfFile(int handle) override {
    int result = target_->FtpEndOfFile(handle);
    reads.push_back("eof:" + std::to_string(result));
    return result;
  }

  int FtpWrite(int handle, const char* buffer, int size) override {
    int result = Write(handle, buffer, size);
    if (writes.size() < kWritesKept) writes.push_back({size, result});
    if (after_write) after_write(++write_calls_);
    return result;
  }

 private:
  int Write(int handle, const char* buffer, int size) {
    if (write_script.empty()) {
      return refuse_after_script ? -1 : target_->FtpWrite(handle, buffer, size);
    }
    int step = write_script.front();
    write_script.pop_front();
    if (step == kRefuse) return -1;
    return target_->FtpWrite(handle, buffer, std::min(step, size));
  }

  int write_calls_ = 0;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SCRIPTED_FTP_LIBRARY_H_
