#include "archive/zip/raw_inflater.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>

namespace korvo {

namespace {

// The stream's fields count in 32 bits.
constexpr size_t kLargestStep = size_t{1} << 30;

}  // namespace

RawInflater::RawInflater() : state_(std::make_unique<inflate_state>()) {
  isal_inflate_init(state_.get());
  // A raw deflate stream; the gzip form without its header and trailer
  // keeps the same CRC-32 that zip entries carry.
  state_->crc_flag = ISAL_GZIP_NO_HDR;
}

RawInflater::~RawInflater() = default;

void RawInflater::Give(const uint8_t* data, size_t length) {
  state_->next_in = const_cast<uint8_t*>(data);
  state_->avail_in = static_cast<uint32_t>(std::min(length, kLargestStep));
}

size_t RawInflater::Left() const { return state_->avail_in; }

int64_t RawInflater::Inflate(uint8_t* out, size_t length) {
  if (Ended()) return 0;
  state_->next_out = out;
  state_->avail_out = static_cast<uint32_t>(std::min(length, kLargestStep));
  uint32_t before = state_->avail_out;
  int status = isal_inflate(state_.get());
  if (status < 0) return -1;
  return static_cast<int64_t>(before - state_->avail_out);
}

bool RawInflater::Ended() const {
  return state_->block_state == ISAL_BLOCK_FINISH;
}

uint32_t RawInflater::Crc() const { return state_->crc; }

}  // namespace korvo
