// Reading a located file whole: through the file-read thread for loose files
// and pack entries, by copying for registered files.
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "resource/file_read_lock.h"
#include "resource/file_read_thread.h"
#include "resource/resource_file.h"

int ReadResource(ResourceFile& record, std::string_view path, uint8_t reportErrors, uint8_t lookUp) {
    FileReadLockGuard guard;
    if (lookUp) {
        // The own lookup leaves mType 0 for a loose file.
        int r = LocateResource(record, path, 0);
        if (r <= 0) {
            if (reportErrors) ReportError(r == 0 ? 104060 : 901040, 1, std::string(path));
            return -1;
        }
    }
    switch (record.mSource) {
        case kSourceLoose: return RequestLooseFileRead(record, path);
        case kSourcePack: return RequestPackEntryRead(record, path);
        case kSourceRegistered: return CopyRegisteredFile(record, path);
        case kSourcePreload:
            ShowMessageBox("", Sj(u8"キャッシュ読み込みエラーです。"));
            return -1;
        default: return -2;
    }
}
