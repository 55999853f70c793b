#include "archive/zip/compression_pipeline.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <span>

#include "archive/zip/aes_entry_encryptor.h"
#include "archive/zip/deflate_chunk.h"
#include "archive/zip/input_file.h"

namespace korvo {

namespace {

// How much of a large file's start is compressed, and how hard, to judge
// whether it compresses.
constexpr int64_t kSampleSize = 256 * 1024;
constexpr int kSampleLevel = 1;
// The chunks compressed ahead of libzip hold at most this much memory, each
// counted with its plain and its compressed bytes.
constexpr int64_t kWindowCost = 24 << 20;
constexpr int64_t kUnitCost = 2 * kChunkSize;

// Data is worth compressing when it shrinks by at least 1%.
bool Shrinks(size_t packed, int64_t plain) {
  return static_cast<int64_t>(packed) * 100 < plain * 99;
}

// An unlinked file in `directory` that nobody else sees; -1 when none can be
// made.
int OpenSpillFile(const std::string& directory) {
  int fd = open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string name = directory + "/.korvo-spill-XXXXXX";
  fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) unlink(name.c_str());
  return fd;
}

bool WriteAt(int fd, const std::vector<uint8_t>& bytes, int64_t offset) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done,
                       static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ReadAt(int fd, std::vector<uint8_t>* bytes, int64_t offset) {
  for (size_t done = 0; done < bytes->size();) {
    ssize_t n = pread(fd, bytes->data() + done, bytes->size() - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

CompressedPiece PieceFrom(FileRange range) {
  CompressedPiece piece;
  piece.zip_error = range.zip_error;
  piece.system_error = range.system_error;
  piece.plain_size = static_cast<int64_t>(range.bytes.size());
  piece.crc = Crc32(0, range.bytes);
  piece.bytes = std::move(range.bytes);
  return piece;
}

// The level of the whole-buffer encoder for a zip level (0 to 9, as zip's
// -0 to -9). On files of a chunk or less its level 8 packs about as tightly
// as zlib's 9 (a tree of C headers: 1 % smaller) in far less time; its 9
// spends about a third more time for under 0.1 % less. So the zip's best,
// 9, is its 8. Chunks of larger files go through zlib at the zip's level
// instead: only zlib can start a chunk with the end of the one before as
// its dictionary, and without that long text packs larger than zip's -9.
int EncoderLevel(int zip_level) { return std::min(zip_level, 8); }

// Replaces the plain bytes of `piece` by their deflate stream at zip level
// `level`, holding no more memory than that needs.
void Deflate(CompressedPiece* piece, int level) {
  std::vector<uint8_t> packed =
      DeflateBuffer(piece->bytes, EncoderLevel(level));
  if (packed.empty()) piece->zip_error = ZIP_ER_MEMORY;
  packed.shrink_to_fit();
  piece->bytes = std::move(packed);
}

// Encrypts a whole entry's compressed bytes: header, data, code.
void Encrypt(CompressedPiece* piece, const std::string& password) {
  AesEntryEncryptor encryptor;
  std::vector<uint8_t> code;
  bool ok = encryptor.Start(password) &&
            encryptor.Encrypt(piece->bytes.data(), piece->bytes.size()) &&
            !(code = encryptor.Finish()).empty();
  if (!ok) {
    piece->zip_error = ZIP_ER_INTERNAL;
    return;
  }
  piece->bytes.insert(piece->bytes.begin(), encryptor.Header().begin(),
                      encryptor.Header().end());
  piece->bytes.insert(piece->bytes.end(), code.begin(), code.end());
}

}  // namespace

struct CompressionPipeline::FilePlan {
  bool whole = true;     // one piece, made and spilled in step 1
  bool has_job = false;  // decided by a job of step 1
  bool stored = false;   // stored as it is, read by libzip's caller
  int chunk_level = 0;   // the level of a large file's chunks
  WorkerPool::Ticket decision = 0;
  CompressedPiece piece;  // a whole piece's figures; its bytes are spilled
  int64_t spill_offset = 0;
  int64_t spill_size = 0;
  bool placed = false;
  uint64_t index = 0;     // its entry in the archive
  size_t first_unit = 0;  // its first chunk in units_
};

struct CompressionPipeline::Unit {
  size_t file = 0;
  size_t piece = 0;
  WorkerPool::Ticket ticket = 0;
  CompressedPiece result;
  std::vector<uint8_t> window;  // the bytes before it that it refers to
  std::vector<uint8_t> tail;    // its own last bytes, for the next chunk
};

CompressionPipeline::CompressionPipeline(const PipelineSettings& settings,
                                         const std::vector<FileToAdd>& files)
    : settings_(settings), files_(files), plans_(files.size()) {
  for (size_t i = 0; i < files.size(); ++i)
    plans_[i].whole = files[i].size <= kChunkSize;
}

CompressionPipeline::~CompressionPipeline() {
  if (pool_ != nullptr) pool_->Drop();
  pool_.reset();
  if (spill_ >= 0) close(spill_);
}

void CompressionPipeline::Start() {
  spill_ = OpenSpillFile(settings_.spill_directory);
  pool_ = std::make_unique<WorkerPool>(
      static_cast<unsigned>(std::max(settings_.workers, 1)));
  for (size_t i = 0; i < files_.size(); ++i) {
    FilePlan& plan = plans_[i];
    if (files_[i].is_directory) continue;
    if (settings_.level == 0 && !Encrypted()) {
      plan.stored = true;
      continue;
    }
    plan.has_job = true;
    plan.decision = pool_->Submit([this, i] { Decide(i); });
  }
}

bool CompressionPipeline::StoredAsIs(size_t file) {
  if (plans_[file].has_job) pool_->Wait(plans_[file].decision);
  return plans_[file].stored;
}

void CompressionPipeline::Place(size_t file, uint64_t index) {
  plans_[file].placed = true;
  plans_[file].index = index;
}

size_t CompressionPipeline::PieceCount(size_t file) const {
  if (plans_[file].whole) return 1;
  return static_cast<size_t>((files_[file].size + kChunkSize - 1) / kChunkSize);
}

// Runs on a worker: a whole file is compressed, judged and spilled; of a
// large one only a sample is judged.
void CompressionPipeline::Decide(size_t file) {
  FilePlan& plan = plans_[file];
  if (!plan.whole) {
    DecideLarge(file);
    return;
  }
  CompressedPiece piece =
      PieceFrom(ReadFileRange(files_[file].path, 0, files_[file].size, true));
  int level = std::max(settings_.level, 0);
  if (piece.zip_error == 0) Deflate(&piece, level);
  if (!Encrypted() && piece.zip_error == 0 &&
      !Shrinks(piece.bytes.size(), piece.plain_size)) {
    plan.stored = true;
    return;
  }
  if (piece.zip_error == 0 && Encrypted()) Encrypt(&piece, Password());
  Spill(file, std::move(piece));
}

// Under a password nothing is stored as it is (libzip would take an
// encrypted stored entry's encrypted length for its size): data that does
// not compress goes into stored deflate blocks instead.
void CompressionPipeline::DecideLarge(size_t file) {
  FilePlan& plan = plans_[file];
  FileRange sample = ReadFileRange(files_[file].path, 0, kSampleSize, false);
  bool compresses = sample.zip_error != 0 ||
                    Shrinks(DeflateBuffer(sample.bytes, kSampleLevel).size(),
                            static_cast<int64_t>(sample.bytes.size()));
  plan.stored = !Encrypted() && !compresses;
  plan.chunk_level = compresses ? settings_.level : 0;
}

void CompressionPipeline::Spill(size_t file, CompressedPiece piece) {
  FilePlan& plan = plans_[file];
  if (piece.zip_error == 0) {
    auto size = static_cast<int64_t>(piece.bytes.size());
    plan.spill_offset = spill_end_.fetch_add(size);
    plan.spill_size = size;
    if (spill_ < 0 || !WriteAt(spill_, piece.bytes, plan.spill_offset)) {
      piece.zip_error = ZIP_ER_TMPOPEN;
      piece.system_error = spill_ < 0 ? EBADF : errno;
    }
  }
  piece.bytes = std::vector<uint8_t>();  // frees, unlike = {}
  plan.piece = std::move(piece);
}

void CompressionPipeline::BeginWriting() {
  std::vector<size_t> order;
  for (size_t i = 0; i < files_.size(); ++i) {
    const FilePlan& plan = plans_[i];
    if (plan.placed && !plan.stored && !plan.whole) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return plans_[a].index < plans_[b].index;
  });
  for (size_t file : order) {
    plans_[file].first_unit = units_.size();
    for (size_t piece = 0; piece < PieceCount(file); ++piece)
      units_.push_back(Unit{file, piece, 0, {}, {}, {}});
  }
  Fill(0);
}

CompressedPiece& CompressionPipeline::Take(size_t file, size_t piece) {
  if (plans_[file].whole) return TakeWhole(file);
  size_t unit = plans_[file].first_unit + piece;
  Advance(unit);
  // A chunk can take a while on a busy machine: a close-down must not wait
  // for it.
  while (!pool_->WaitFor(units_[unit].ticket, std::chrono::milliseconds(50))) {
    if (settings_.cancelled && settings_.cancelled()) {
      Stop();
      given_up_ = CompressedPiece();
      given_up_.zip_error = ZIP_ER_CANCELLED;
      return given_up_;
    }
  }
  if (piece > 0) FollowOn(unit);
  return units_[unit].result;
}

void CompressionPipeline::Release(size_t file, size_t piece) {
  if (plans_[file].whole) {
    whole_ = {};
    return;
  }
  size_t unit = plans_[file].first_unit + piece;
  tail_ = std::move(units_[unit].tail);
  tail_unit_ = unit;
  Advance(unit + 1);
}

CompressedPiece& CompressionPipeline::TakeWhole(size_t file) {
  const FilePlan& plan = plans_[file];
  whole_ = plan.piece;
  if (whole_.zip_error != 0) return whole_;
  whole_.bytes.resize(static_cast<size_t>(plan.spill_size));
  if (!ReadAt(spill_, &whole_.bytes, plan.spill_offset)) {
    whole_.zip_error = ZIP_ER_TMPOPEN;
    whole_.system_error = errno;
    whole_.bytes.clear();
  }
  return whole_;
}

// Reads and compresses one chunk. Without `window` it runs on a worker and
// reads the end of the chunk before it from the file too, to refer back
// into; with one, those are the bytes it refers back to.
void CompressionPipeline::MakeChunk(size_t index,
                                    const std::vector<uint8_t>* window) {
  Unit& unit = units_[index];
  const FileToAdd& file = files_[unit.file];
  int64_t offset = static_cast<int64_t>(unit.piece) * kChunkSize;
  bool last = unit.piece + 1 == PieceCount(unit.file);
  int64_t before = window != nullptr
                       ? 0
                       : std::min(offset, static_cast<int64_t>(kDeflateWindow));
  FileRange range =
      ReadFileRange(file.path, offset - before,
                    before + std::min(kChunkSize, file.size - offset), last);
  std::span<const uint8_t> bytes = range.bytes;
  size_t read_before = std::min(bytes.size(), static_cast<size_t>(before));
  std::span<const uint8_t> data = bytes.subspan(read_before);
  if (window == nullptr) unit.window.assign(bytes.begin(), data.begin());
  unit.tail.assign(data.end() - static_cast<std::ptrdiff_t>(
                                    std::min(data.size(), kDeflateWindow)),
                   data.end());
  CompressedPiece piece;
  piece.zip_error = range.zip_error;
  piece.system_error = range.system_error;
  piece.plain_size = static_cast<int64_t>(data.size());
  piece.crc = Crc32(0, data);
  if (piece.zip_error == 0) {
    piece.bytes =
        DeflatePart(window != nullptr ? *window : unit.window, data,
                    plans_[unit.file].chunk_level, last);
    if (piece.bytes.empty()) piece.zip_error = ZIP_ER_MEMORY;
    piece.bytes.shrink_to_fit();
  }
  unit.result = std::move(piece);
}

// A chunk refers back to the end of the chunk before it as it read that
// itself. When the file changed between the two reads, the stream does not
// hold those bytes there: the chunk is then made again on this thread,
// referring back to what the stream does hold, so that the entry always
// inflates to the bytes its CRC was taken of.
void CompressionPipeline::FollowOn(size_t unit) {
  Unit& next = units_[unit];
  if (next.result.zip_error != 0) return;
  if (tail_unit_ + 1 != unit) tail_.clear();
  else if (next.window == tail_) return;
  MakeChunk(unit, &tail_);
}

// Drops the units before `unit` (released, or skipped by libzip) and keeps
// the window of units ahead of it filled.
void CompressionPipeline::Advance(size_t unit) {
  // Once stopped, running jobs may still write their units: those are freed
  // with the pipeline, after the workers have ended.
  if (stopped_) {
    consumed_ = std::max(consumed_, unit);
    return;
  }
  for (; consumed_ < unit && consumed_ < units_.size(); ++consumed_) {
    if (consumed_ >= submitted_) continue;
    pool_->Wait(units_[consumed_].ticket);
    units_[consumed_].result = {};
    units_[consumed_].window = {};
    units_[consumed_].tail = {};
    window_cost_ -= kUnitCost;
  }
  submitted_ = std::max(submitted_, consumed_);
  Fill(consumed_);
}

void CompressionPipeline::Stop() {
  stopped_ = true;
  if (pool_ != nullptr) pool_->Drop();
}

void CompressionPipeline::Fill(size_t from) {
  if (stopped_) return;
  size_t limit = from + 2 * static_cast<size_t>(settings_.workers) + 2;
  while (submitted_ < units_.size() && submitted_ < limit) {
    if (submitted_ > from && window_cost_ + kUnitCost > kWindowCost) break;
    window_cost_ += kUnitCost;
    size_t index = submitted_++;
    units_[index].ticket =
        pool_->Submit([this, index] { MakeChunk(index, nullptr); });
  }
}

}  // namespace korvo
