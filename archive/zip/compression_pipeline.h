// Compresses (and encrypts) the files of one archive on a pool of worker
// threads while libzip writes the archive on the calling thread.
//
// libzip writes entries one after the other and asks each entry's source for
// its bytes. It copies bytes unchanged when the source's stat names their
// compression method (ZIP_STAT_COMP_METHOD), their CRC and their plain size
// and, for AES entries, the encryption method (ZIP_STAT_ENCRYPTION_METHOD)
// that the entry was given without a password: it then neither compresses
// nor encrypts again (add_data in zip_close.c of libzip 1.7). The entry's
// method must be set before zip_close, so the pipeline works in two steps:
//
// 1. Start: every file of at most one chunk is read, compressed and, under a
//    password, encrypted by a worker; its bytes wait in an unlinked spill
//    file beside the archive, so memory stays bounded however many files
//    there are. Whether a plain file is stored (data that does not shrink
//    by 1%) is known once its job has run. Of a larger file the first
//    256 KiB are compressed quickly to decide the same.
// 2. BeginWriting: the chunks of large files are compressed a bounded number
//    ahead of the entry libzip is writing, in the order libzip asks for
//    them; they join into one deflate stream, each referring back into the
//    end of the chunk before it as one stream would.
//
// The bytes of an entry depend only on its file, the level and (through the
// random salt) the encryption: never on the number of workers.
#ifndef KORVO_ARCHIVE_ZIP_COMPRESSION_PIPELINE_H_
#define KORVO_ARCHIVE_ZIP_COMPRESSION_PIPELINE_H_

#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/zip/file_list.h"
#include "archive/zip/worker_pool.h"

namespace korvo {

// Files up to this size are one piece; larger ones are cut into chunks of
// this size.
inline constexpr int64_t kChunkSize = 4 << 20;

// What the workers made of one piece of an entry: the whole entry (for AES
// entries with its header and authentication code), or one chunk.
struct CompressedPiece {
  std::vector<uint8_t> bytes;
  uint32_t crc = 0;        // of the plain bytes
  int64_t plain_size = 0;  // plain bytes read
  int zip_error = 0;       // 0, or the ZIP_ER_ code of the failure
  int system_error = 0;    // errno of the failure
};

struct PipelineSettings {
  int level = 9;         // 0 stores, 1 to 9 deflate
  std::string password;  // empty: no encryption
  int workers = 1;
  std::string spill_directory;
  // Asked while the caller waits for a chunk; once it answers true, Take
  // gives up with ZIP_ER_CANCELLED. Called on the caller's thread only.
  std::function<bool()> cancelled;
};

class CompressionPipeline {
 public:
  // `files` must outlive the pipeline.
  CompressionPipeline(const PipelineSettings& settings,
                      const std::vector<FileToAdd>& files);
  // Stops the workers; pieces not taken are dropped.
  ~CompressionPipeline();
  CompressionPipeline(const CompressionPipeline&) = delete;
  CompressionPipeline& operator=(const CompressionPipeline&) = delete;

  // Starts the jobs of step 1.
  void Start();
  // Waits until file `file` is decided. Returns true when it is stored as
  // it is, to be read by the caller itself; false when its entry takes the
  // pipeline's pieces (always so under a password).
  bool StoredAsIs(size_t file);
  // Records that file `file` is written as archive entry `index`.
  void Place(size_t file, uint64_t index);
  // Starts step 2. REQUIRES: every file was decided and placed.
  void BeginWriting();

  int Level() const { return settings_.level; }
  bool Encrypted() const { return !settings_.password.empty(); }
  const std::string& Password() const { return settings_.password; }
  // The number of pieces of file `file`: 1, or its chunks.
  size_t PieceCount(size_t file) const;
  // Waits for piece `piece` of file `file` and returns it; it stays valid
  // until Release. A piece with ZIP_ER_CANCELLED when the wait was given up.
  // Pieces are taken in entry order; taking a later entry's piece drops the
  // pieces of entries libzip skipped.
  CompressedPiece& Take(size_t file, size_t piece);
  // Frees piece `piece` of file `file`.
  void Release(size_t file, size_t piece);
  // Starts no more jobs and drops the queued ones: the archive is given up.
  // Only the jobs running finish.
  void Stop();

 private:
  struct FilePlan;
  struct Unit;

  void Decide(size_t file);
  void DecideLarge(size_t file);
  void Spill(size_t file, CompressedPiece piece);
  CompressedPiece& TakeWhole(size_t file);
  void MakeChunk(size_t unit, const std::vector<uint8_t>* window);
  void FollowOn(size_t unit);
  void Advance(size_t unit);
  void Fill(size_t from);

  PipelineSettings settings_;
  const std::vector<FileToAdd>& files_;
  std::vector<FilePlan> plans_;
  std::vector<Unit> units_;
  size_t consumed_ = 0;   // the first unit not yet released
  size_t submitted_ = 0;  // the first unit not yet submitted
  int64_t window_cost_ = 0;
  std::vector<uint8_t> tail_;  // the end of the chunk released last
  size_t tail_unit_ = SIZE_MAX;
  bool stopped_ = false;
  CompressedPiece whole_;     // the whole piece taken last
  CompressedPiece given_up_;  // what Take returns when cancelled
  int spill_ = -1;
  std::atomic<int64_t> spill_end_{0};
  std::unique_ptr<WorkerPool> pool_;  // last: its jobs use all of the above
};

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_COMPRESSION_PIPELINE_H_
