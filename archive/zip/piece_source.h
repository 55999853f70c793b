// The libzip source of an entry whose bytes the compression pipeline makes.
#ifndef KORVO_ARCHIVE_ZIP_PIECE_SOURCE_H_
#define KORVO_ARCHIVE_ZIP_PIECE_SOURCE_H_

#include <zip.h>

#include "archive/zip/compression_pipeline.h"
#include "archive/zip/file_list.h"
#include "archive/zip/write_progress.h"

namespace korvo {

// Makes a source that hands libzip the deflated (and, under a password,
// AES-256 encrypted) bytes of file `file` of `pipeline`, with a stat that
// makes libzip copy them as they are. Tells the sink the file's name when
// libzip opens it and counts the plain bytes as their pieces are handed
// on. The entry must be set to deflate and, under a password, to AES-256
// without a password of its own. Returns nullptr when libzip refuses.
zip_source_t* MakePieceSource(zip_t* archive, CompressionPipeline* pipeline,
                              size_t file, const FileToAdd& details,
                              WriteProgress* progress);

}  // namespace korvo

#endif  // KORVO_ARCHIVE_ZIP_PIECE_SOURCE_H_
