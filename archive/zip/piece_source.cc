#include "archive/zip/piece_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "archive/zip/aes_entry_encryptor.h"
#include "archive/zip/deflate_chunk.h"
#include "archive/zip/zip_times.h"

namespace korvo {

namespace {

// The general purpose bits that name the deflate level, as zip tools set
// them: 1 for the best compression, 2 for the fastest.
constexpr zip_uint16_t kLevelBits = 0x0006;
constexpr zip_uint16_t kBestBits = 0x0002;

class PieceSource {
 public:
  PieceSource(CompressionPipeline* pipeline, size_t file,
              const FileToAdd& details, WriteProgress* progress)
      : pipeline_(pipeline),
        file_(file),
        details_(details),
        progress_(progress),
        pieces_(pipeline->PieceCount(file)) {
    zip_error_init(&error_);
  }
  ~PieceSource() {
    ReleaseCurrent();
    zip_error_fini(&error_);
  }

  static zip_int64_t Call(void* state, void* data, zip_uint64_t length,
                          zip_source_cmd_t command) {
    return static_cast<PieceSource*>(state)->Handle(data, length, command);
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command);
  zip_int64_t Open();
  zip_int64_t Read(uint8_t* data, size_t length);
  zip_int64_t Stat(void* data);
  zip_int64_t Attributes(void* data) const;
  bool TakeWhole();
  bool NextPiece();
  size_t CopyOut(uint8_t* data, size_t length);
  void CountPlainBytes();
  void ReleaseCurrent();
  zip_int64_t Fail(int zip_error_code, int system_error);
  // A whole entry is one piece with its encryption done; a large file's
  // chunks are encrypted here, in order, as they are handed on.
  bool Whole() const { return pieces_ == 1; }

  CompressionPipeline* pipeline_;
  size_t file_;
  FileToAdd details_;
  WriteProgress* progress_;
  size_t pieces_;
  zip_error_t error_;
  CompressedPiece* current_ = nullptr;
  size_t used_ = 0;      // of current_
  int64_t counted_ = 0;  // plain bytes of current_ counted as done
  size_t next_piece_ = 0;
  std::vector<uint8_t> pending_;  // the AES header or code of a large file
  size_t pending_used_ = 0;
  std::unique_ptr<AesEntryEncryptor> encryptor_;
  bool finished_ = false;
  uint32_t crc_ = 0;
  int64_t plain_ = 0;
};

zip_int64_t PieceSource::Handle(void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return Open();
    case ZIP_SOURCE_READ:
      return Read(static_cast<uint8_t*>(data), length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT:
      return Stat(data);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
      return Attributes(data);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&error_, data, length);
    case ZIP_SOURCE_FREE:
      delete this;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(
          ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
          ZIP_SOURCE_GET_FILE_ATTRIBUTES, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
          -1);
    default:
      zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// libzip opens a source once, after its first stat.
zip_int64_t PieceSource::Open() {
  if (Whole() && !TakeWhole()) return -1;
  progress_->sink->Inform("Adding " + details_.entry_name);
  if (!Whole() && pipeline_->Encrypted()) {
    encryptor_ = std::make_unique<AesEntryEncryptor>();
    if (!encryptor_->Start(pipeline_->Password()))
      return Fail(ZIP_ER_INTERNAL, 0);
    pending_.assign(encryptor_->Header().begin(), encryptor_->Header().end());
  }
  return 0;
}

zip_int64_t PieceSource::Read(uint8_t* data, size_t length) {
  if (progress_->Cancelled()) {
    zip_error_set(&error_, ZIP_ER_CANCELLED, 0);
    return -1;
  }
  size_t copied = 0;
  while (copied < length) {
    size_t n = CopyOut(data + copied, length - copied);
    copied += n;
    if (n > 0) continue;
    if (finished_) break;
    if (!NextPiece()) return -1;
  }
  return static_cast<zip_int64_t>(copied);
}

// The stat libzip takes before writing the entry gives what it needs to
// copy the bytes unchanged; the one after writing adds the CRC.
zip_int64_t PieceSource::Stat(void* data) {
  if (Whole() && !finished_ && !TakeWhole()) return -1;
  auto* st = static_cast<zip_stat_t*>(data);
  zip_stat_init(st);
  st->mtime = ClampToDosRange(details_.mtime);
  st->comp_method = ZIP_CM_DEFLATE;
  st->encryption_method = pipeline_->Encrypted() ? ZIP_EM_AES_256 : ZIP_EM_NONE;
  st->valid |= ZIP_STAT_MTIME | ZIP_STAT_COMP_METHOD |
               ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_SIZE;
  if (finished_) {
    st->size = static_cast<zip_uint64_t>(plain_);
    st->crc = crc_;
    st->valid |= ZIP_STAT_CRC;
  } else if (Whole()) {
    st->size = static_cast<zip_uint64_t>(current_->plain_size);
    st->comp_size = current_->bytes.size();
    st->crc = current_->crc;
    st->valid |= ZIP_STAT_CRC | ZIP_STAT_COMP_SIZE;
  } else {
    st->size = static_cast<zip_uint64_t>(details_.size);
  }
  return sizeof(*st);
}

zip_int64_t PieceSource::Attributes(void* data) const {
  auto* attributes = static_cast<zip_file_attributes_t*>(data);
  attributes->valid |= ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
  attributes->general_purpose_bit_mask = kLevelBits;
  attributes->general_purpose_bit_flags =
      pipeline_->Level() >= 8 ? kBestBits : 0;
  return 0;
}

// A whole entry's piece is taken at its first stat and held until read.
bool PieceSource::TakeWhole() {
  if (current_ != nullptr || next_piece_ > 0) return true;
  current_ = &pipeline_->Take(file_, 0);
  next_piece_ = 1;
  used_ = 0;
  if (current_->zip_error == 0) return true;
  Fail(current_->zip_error, current_->system_error);
  ReleaseCurrent();
  return false;
}

// Hands on the next piece, or ends the entry (with the code of a large
// file's encryption).
bool PieceSource::NextPiece() {
  ReleaseCurrent();
  if (next_piece_ == pieces_) {
    finished_ = true;
    if (encryptor_ != nullptr) {
      pending_ = encryptor_->Finish();
      pending_used_ = 0;
      if (pending_.empty()) {
        Fail(ZIP_ER_INTERNAL, 0);
        return false;
      }
    }
    return true;
  }
  current_ = &pipeline_->Take(file_, next_piece_++);
  used_ = 0;
  if (current_->zip_error != 0) {
    Fail(current_->zip_error, current_->system_error);
    return false;
  }
  if (encryptor_ != nullptr &&
      !encryptor_->Encrypt(current_->bytes.data(), current_->bytes.size())) {
    Fail(ZIP_ER_INTERNAL, 0);
    return false;
  }
  return true;
}

size_t PieceSource::CopyOut(uint8_t* data, size_t length) {
  std::span<const uint8_t> from;
  size_t* used;
  if (pending_used_ < pending_.size()) {
    from = pending_;
    used = &pending_used_;
  } else if (current_ != nullptr) {
    from = current_->bytes;
    used = &used_;
  } else {
    return 0;
  }
  size_t n = std::min(length, from.size() - *used);
  memcpy(data, from.data() + *used, n);
  *used += n;
  if (used == &used_) CountPlainBytes();
  return n;
}

// The bar moves with the share of the piece handed on, so that a large
// file's progress does not jump a chunk at a time.
void PieceSource::CountPlainBytes() {
  int64_t done = current_->plain_size;
  if (used_ < current_->bytes.size()) {
    done = static_cast<int64_t>(static_cast<double>(current_->plain_size) *
                                static_cast<double>(used_) /
                                static_cast<double>(current_->bytes.size()));
  }
  progress_->bytes.Add(done - counted_);
  counted_ = done;
}

// Counts a piece handed on in full and gives its memory back.
void PieceSource::ReleaseCurrent() {
  if (current_ == nullptr) return;
  if (current_->zip_error == 0 && used_ == current_->bytes.size()) {
    crc_ = Crc32Combine(crc_, current_->crc, current_->plain_size);
    plain_ += current_->plain_size;
    CountPlainBytes();
  }
  current_ = nullptr;
  counted_ = 0;
  pipeline_->Release(file_, next_piece_ - 1);
}

// Only a file that cannot be opened or read counts as the input failing.
zip_int64_t PieceSource::Fail(int zip_error_code, int system_error) {
  zip_error_set(&error_, zip_error_code, system_error);
  if (zip_error_code == ZIP_ER_OPEN || zip_error_code == ZIP_ER_READ)
    progress_->input_failed = true;
  return -1;
}

}  // namespace

zip_source_t* MakePieceSource(zip_t* archive, CompressionPipeline* pipeline,
                              size_t file, const FileToAdd& details,
                              WriteProgress* progress) {
  auto* state = new PieceSource(pipeline, file, details, progress);
  zip_source_t* source = zip_source_function(archive, PieceSource::Call, state);
  if (source == nullptr) delete state;
  return source;
}

}  // namespace korvo
