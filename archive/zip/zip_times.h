// Modification times in zip archives: the 2-second local DOS time every
// tool reads, and the extra fields that carry the time in UTC to the second.
#ifndef KORVO_ARCHIVE_ZIP_ZIP_TIMES_H_
#define KORVO_ARCHIVE_ZIP_ZIP_TIMES_H_

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

namespace korvo {

// The extended-timestamp field: a flags byte, then (flag 1) the
// modification time as signed 32-bit seconds since 1970, UTC.
inline constexpr uint16_t kExtendedTimeField = 0x5455;
// The NTFS field: 4 reserved bytes, then attribute 1 of 24 bytes holding
// modification, access and creation time in 100 ns steps since 1601, UTC.
inline constexpr uint16_t kNtfsTimeField = 0x000a;

// Returns the extended-timestamp data for `mtime`; empty when the time does
// not fit in its 32 bits (before 1901 or after 2038).
std::vector<uint8_t> ExtendedTimeData(time_t mtime);
// Returns the NTFS field data for `mtime`, for times the extended timestamp
// cannot hold.
std::vector<uint8_t> NtfsTimeData(time_t mtime);

// Read the modification time from field data; false when it holds none.
bool ParseExtendedTime(const uint8_t* data, size_t length, time_t* mtime);
bool ParseNtfsTime(const uint8_t* data, size_t length, time_t* mtime);

// Returns `mtime` moved into the range the DOS time can show in the local
// time zone (1980 to 2107), so that the DOS field never wraps around.
time_t ClampToDosRange(time_t mtime);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_ZIP_TIMES_H_
