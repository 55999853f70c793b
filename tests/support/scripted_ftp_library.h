// A stand-in for the FTP library that forwards every call to a real one and
// can be scripted to answer some transfer calls itself, for what a real
// server cannot be made to do on demand: only part of a piece taken, none
// taken for now, a read that finds nothing for now in mid-file.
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
  // What FtpWriteSpace or FtpWriteDirect does for one call: kRefuse
  // answers -1 and takes nothing; a number n > 0 forwards and gives at most
  // n bytes of room, or offers at most n of the bytes.
  static constexpr int kRefuse = -1;
  // What FtpReadPiece does for one call: kNothingNow answers -1 without
  // asking the real library; kForward forwards.
  static constexpr int kNothingNow = -1;
  static constexpr int kForward = 0;

  // `real` must outlive the stand-in.
  explicit ScriptedFtpLibrary(FtpLibrary* real) : ForwardingFtp(real) {}

  // Scripts the next calls of FtpWriteSpace and FtpWriteDirect (one entry
  // each); once used up, they are forwarded, or refused when
  // refuse_after_script is set.
  std::deque<int> write_script;
  bool refuse_after_script = false;
  // Scripts the next calls of FtpReadPiece; once used up, reads are
  // forwarded.
  std::deque<int> read_script;
  // Called after FtpReadPiece answered kNothingNow from the script, as the
  // real library would later notify that data can be read.
  std::function<void()> after_scripted_pause;
  // Called after every FtpWriteTaken or FtpWriteDirect that took bytes,
  // with the number of the call (from 1).
  std::function<void(int call)> after_write;
  // Called before every FtpWriteDirect, while the caller's bytes are
  // offered.
  std::function<void()> before_direct;

  // Results of the write calls, in order, as text: "room:<n>" for
  // FtpWriteSpace, "taken:<n>" for FtpWriteTaken and "direct:<n>" for
  // FtpWriteDirect.
  std::vector<std::string> writes;
  // Results of every FtpReadPiece and FtpEndOfFile call, in order, as
  // text: "read:<n>" and "eof:<n>".
  std::vector<std::string> reads;

  int FtpReadPiece(int handle, FtpPiece* piece) override {
    int step = read_script.empty() ? kForward : read_script.front();
    if (!read_script.empty()) read_script.pop_front();
    int result =
        step == kNothingNow ? -1 : target_->FtpReadPiece(handle, piece);
    reads.push_back("read:" + std::to_string(result));
    if (step == kNothingNow && after_scripted_pause) after_scripted_pause();
    return result;
  }

  int FtpEndOfFile(int handle) override {
    int result = target_->FtpEndOfFile(handle);
    reads.push_back("eof:" + std::to_string(result));
    return result;
  }

  // After a scripted refusal the error is the library's own for "nothing
  // taken for now", until the next call reaches the real library.
  int FtpGetLastError() override {
    return refused_ ? kFtpErrorTimedOut : target_->FtpGetLastError();
  }

  int FtpWriteSpace(int handle, char** room) override {
    int result = Space(handle, room);
    writes.push_back("room:" + std::to_string(result));
    return result;
  }

  int FtpWriteTaken(int handle, int count) override {
    refused_ = false;
    int result = target_->FtpWriteTaken(handle, count);
    writes.push_back("taken:" + std::to_string(result));
    if (after_write && result > 0) after_write(++taken_calls_);
    return result;
  }

  int FtpWriteDirect(int handle, const char* data, int size) override {
    if (before_direct) before_direct();
    int result = Direct(handle, data, size);
    writes.push_back("direct:" + std::to_string(result));
    if (after_write && result > 0) after_write(++taken_calls_);
    return result;
  }

 private:
  int Refuse() {
    refused_ = true;
    return -1;
  }

  int Space(int handle, char** room) {
    refused_ = false;
    if (write_script.empty()) {
      return refuse_after_script ? Refuse()
                                 : target_->FtpWriteSpace(handle, room);
    }
    int step = write_script.front();
    write_script.pop_front();
    if (step == kRefuse) return Refuse();
    int size = target_->FtpWriteSpace(handle, room);
    return size <= 0 ? size : std::min(step, size);
  }

  int Direct(int handle, const char* data, int size) {
    refused_ = false;
    if (write_script.empty()) {
      return refuse_after_script ? Refuse()
                                 : target_->FtpWriteDirect(handle, data, size);
    }
    int step = write_script.front();
    if (step == kRefuse) {
      write_script.pop_front();
      return Refuse();
    }
    int result = target_->FtpWriteDirect(handle, data, std::min(step, size));
    // A connection that cannot send directly leaves the step to the room.
    if (result >= 0 || target_->FtpGetLastError() != kFtpErrorNotDirect)
      write_script.pop_front();
    return result;
  }

  int taken_calls_ = 0;
  bool refused_ = false;
};

}  // namespace korvo::testing

#endif  // KORVO_TESTS_SUPPORT_SCRIPTED_FTP_LIBRARY_H_
