#include "archive/zip/zip_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvo {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;
constexpr size_t kLongestComment = 0xFFFF;
constexpr uint16_t kZip64Field = 0x0001;

uint64_t Get(const uint8_t* data, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[i];
  return value;
}

// Where one entry's local header starts and its data ends.
struct Span {
  uint64_t start;
  uint64_t end;
};

struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

class LayoutChecker {
 public:
  LayoutChecker(int fd, uint64_t file_size, std::vector<ZipEntryPlace>* places)
      : fd_(fd), file_size_(file_size), places_(places) {}

  ArchiveResult Run();

 private:
  bool ReadAt(uint64_t offset, size_t length, std::vector<uint8_t>* data);
  bool FindEnd(uint64_t* end);
  bool ReadZip64End(uint64_t end, Directory* directory);
  ArchiveResult CheckEntries(const Directory& directory, uint64_t limit);
  ArchiveResult CheckEntry(const uint8_t* central, size_t available,
                           uint64_t limit, size_t* used);
  static void ApplyZip64(const uint8_t* central, uint64_t* comp_size,
                         uint64_t* offset);
  static bool Overlap(std::vector<Span> spans);

  int fd_;
  uint64_t file_size_;
  std::vector<Span> spans_;
  std::vector<ZipEntryPlace>* places_;
  std::vector<uint8_t> local_;  // the local header read last
};

bool LayoutChecker::ReadAt(uint64_t offset, size_t length,
                           std::vector<uint8_t>* data) {
  data->resize(length);
  size_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd_, data->data() + done, length - done,
                      static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The end record is the last one whose comment reaches no further than the
// end of the file.
bool LayoutChecker::FindEnd(uint64_t* end) {
  if (file_size_ < kEndSize) return false;
  uint64_t tail = std::min<uint64_t>(file_size_, kEndSize + kLongestComment);
  std::vector<uint8_t> data;
  if (!ReadAt(file_size_ - tail, static_cast<size_t>(tail), &data))
    return false;
  for (size_t at = data.size() - kEndSize + 1; at-- > 0;) {
    if (Get(&data[at], 4) != kEndSignature) continue;
    if (at + kEndSize + Get(&data[at + 20], 2) > data.size()) continue;
    *end = file_size_ - tail + at;
    return true;
  }
  return false;
}

bool LayoutChecker::ReadZip64End(uint64_t end, Directory* directory) {
  std::vector<uint8_t> data;
  if (end < kLocatorSize || !ReadAt(end - kLocatorSize, kLocatorSize, &data) ||
      Get(&data[0], 4) != kZip64LocatorSignature) {
    return false;
  }
  uint64_t record = Get(&data[8], 8);
  if (record + kZip64EndSize > end - kLocatorSize ||
      !ReadAt(record, kZip64EndSize, &data) ||
      Get(&data[0], 4) != kZip64EndSignature) {
    return false;
  }
  directory->entries = Get(&data[32], 8);
  directory->size = Get(&data[40], 8);
  directory->offset = Get(&data[48], 8);
  return true;
}

ArchiveResult LayoutChecker::Run() {
  uint64_t end = 0;
  if (!FindEnd(&end)) return kArchiveOk;
  std::vector<uint8_t> data;
  if (!ReadAt(end, kEndSize, &data)) return kArchiveCannotOpen;
  Directory directory{Get(&data[10], 2), Get(&data[16], 4), Get(&data[12], 4)};
  uint64_t limit = end;
  if (directory.entries == 0xFFFF || directory.offset == 0xFFFFFFFF ||
      directory.size == 0xFFFFFFFF) {
    if (!ReadZip64End(end, &directory)) return kArchiveDamaged;
    limit = end - kLocatorSize;
  }
  if (directory.offset > limit || directory.size > limit - directory.offset)
    return kArchiveDamaged;
  ArchiveResult result = CheckEntries(directory, directory.offset);
  if (result != kArchiveOk) return result;
  return Overlap(spans_) ? kArchiveDamaged : kArchiveOk;
}

ArchiveResult LayoutChecker::CheckEntries(const Directory& directory,
                                          uint64_t limit) {
  std::vector<uint8_t> data;
  if (!ReadAt(directory.offset, static_cast<size_t>(directory.size), &data))
    return kArchiveCannotOpen;
  size_t at = 0;
  uint64_t count = 0;
  while (at + kCentralSize <= data.size() &&
         Get(&data[at], 4) == kCentralSignature) {
    size_t used = 0;
    ArchiveResult result =
        CheckEntry(&data[at], data.size() - at, limit, &used);
    if (result != kArchiveOk) return result;
    at += used;
    ++count;
  }
  return count == directory.entries ? kArchiveOk : kArchiveDamaged;
}

ArchiveResult LayoutChecker::CheckEntry(const uint8_t* central,
                                        size_t available, uint64_t limit,
                                        size_t* used) {
  uint64_t comp_size = Get(central + 20, 4);
  size_t name_length = Get(central + 28, 2);
  size_t extra_length = Get(central + 30, 2);
  *used = kCentralSize + name_length + extra_length + Get(central + 32, 2);
  if (*used > available) return kArchiveDamaged;
  uint64_t offset = Get(central + 42, 4);
  ApplyZip64(central, &comp_size, &offset);
  // The local header and its name, which must be the central one's, in one
  // read.
  std::vector<uint8_t>& local = local_;
  if (offset > limit || limit - offset < kLocalSize + name_length ||
      !ReadAt(offset, kLocalSize + name_length, &local) ||
      Get(&local[0], 4) != kLocalSignature) {
    return kArchiveDamaged;
  }
  size_t local_name_length = Get(&local[26], 2);
  uint64_t data_start =
      offset + kLocalSize + local_name_length + Get(&local[28], 2);
  if (local_name_length != name_length || data_start > limit ||
      comp_size > limit - data_start ||
      !std::equal(local.begin() + kLocalSize, local.end(),
                  central + kCentralSize)) {
    return kArchiveDamaged;
  }
  spans_.push_back({offset, data_start + comp_size});
  if (places_ != nullptr) places_->push_back({data_start, comp_size});
  return kArchiveOk;
}

// The zip64 field holds, in this order, the uncompressed size, the
// compressed size and the offset, each only when its 32-bit field in the
// central header is full.
void LayoutChecker::ApplyZip64(const uint8_t* central, uint64_t* comp_size,
                               uint64_t* offset) {
  size_t name_length = Get(central + 28, 2);
  size_t length = Get(central + 30, 2);
  const uint8_t* extra = central + kCentralSize + name_length;
  for (size_t at = 0; at + 4 <= length;) {
    uint64_t id = Get(extra + at, 2);
    size_t size = Get(extra + at + 2, 2);
    if (at + 4 + size > length) return;
    if (id == kZip64Field) {
      size_t field = at + 4;
      size_t field_end = field + size;
      auto take = [&](uint64_t* value) {
        if (*value != 0xFFFFFFFF || field + 8 > field_end) return;
        *value = Get(extra + field, 8);
        field += 8;
      };
      uint64_t uncompressed = Get(central + 24, 4);
      take(&uncompressed);
      take(comp_size);
      take(offset);
      return;
    }
    at += 4 + size;
  }
}

bool LayoutChecker::Overlap(std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.start < b.start; });
  for (size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].start < spans[i - 1].end) return true;
  }
  return false;
}

}  // namespace

ArchiveResult CheckZipLayout(const std::string& path,
                             std::vector<ZipEntryPlace>* places) {
  if (places != nullptr) places->clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kArchiveCannotOpen;
  struct stat st;
  ArchiveResult result = kArchiveCannotOpen;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    result = LayoutChecker(fd, static_cast<uint64_t>(st.st_size), places).Run();
  }
  close(fd);
  return result;
}

}  // namespace korvo
