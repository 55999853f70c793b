#include "archive/zip/zip_times.h"

#include <limits>

namespace korvo {

namespace {

constexpr int64_t kFiletimeStepsPerSecond = 10'000'000;
constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

void PutLittleEndian(std::vector<uint8_t>* data, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    data->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLittleEndian(const uint8_t* data, int bytes) {
  uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data[i];
  return value;
}

time_t LocalTime(int year, int month, int day, int hour, int minute,
                 int second) {
  struct tm tm = {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

}  // namespace

std::vector<uint8_t> ExtendedTimeData(time_t mtime) {
  std::vector<uint8_t> data;
  if (mtime < std::numeric_limits<int32_t>::min() ||
      mtime > std::numeric_limits<int32_t>::max()) {
    return data;
  }
  data.push_back(1);  // the modification time follows
  PutLittleEndian(&data, static_cast<uint32_t>(static_cast<int32_t>(mtime)), 4);
  return data;
}

std::vector<uint8_t> NtfsTimeData(time_t mtime) {
  std::vector<uint8_t> data;
  PutLittleEndian(&data, 0, 4);   // reserved
  PutLittleEndian(&data, 1, 2);   // attribute 1: the three times
  PutLittleEndian(&data, 24, 2);  // its size
  auto steps = static_cast<uint64_t>(
      (static_cast<int64_t>(mtime) + kSecondsFrom1601To1970) *
      kFiletimeStepsPerSecond);
  for (int i = 0; i < 3; ++i) PutLittleEndian(&data, steps, 8);
  return data;
}

bool ParseExtendedTime(const uint8_t* data, size_t length, time_t* mtime) {
  if (length < 5 || (data[0] & 1) == 0) return false;
  *mtime =
      static_cast<int32_t>(static_cast<uint32_t>(GetLittleEndian(data + 1, 4)));
  return true;
}

bool ParseNtfsTime(const uint8_t* data, size_t length, time_t* mtime) {
  for (size_t at = 4; at + 4 <= length;) {
    auto tag = GetLittleEndian(data + at, 2);
    auto size = static_cast<size_t>(GetLittleEndian(data + at + 2, 2));
    if (at + 4 + size > length) return false;
    if (tag == 1 && size >= 8) {
      auto steps = static_cast<int64_t>(GetLittleEndian(data + at + 4, 8));
      if (steps < 0) return false;
      *mtime = static_cast<time_t>(steps / kFiletimeStepsPerSecond -
                                   kSecondsFrom1601To1970);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

time_t ClampToDosRange(time_t mtime) {
  time_t first = LocalTime(1980, 1, 1, 0, 0, 0);
  time_t last = LocalTime(2107, 12, 31, 23, 59, 58);
  if (first != -1 && mtime < first) return first;
  if (last != -1 && mtime > last) return last;
  return mtime;
}

}  // namespace korvo
