#include "Platform/Store/SQLiteFileLayer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <string>
#include <unistd.h>

namespace tq {

namespace {

// A zero tail shorter than this is written: keeping it back would not pay.
constexpr int kHeldTailBytes = 4096;
// Bytes written in order that are handed to the disk at once.
constexpr sqlite3_int64 kWritebackBytes = sqlite3_int64(8) << 20;

sqlite3_vfs *gSystem = nullptr;   // SQLite's own layer, which every call ends in

// A write past the end of the file whose zero tail is held back: the file was lengthened over
// it (so it reads as zeros) and its head, the bytes before the tail, waits here.
struct HeldWrite {
    int size = 0;
    std::string head;
};

struct LayerFile {
    sqlite3_file base;             // its methods are this layer's
    sqlite3_file *system;          // SQLite's own file, in the memory after this one
    int writebackFd;               // a descriptor of the same file for the disk hints, or -1
    sqlite3_int64 runStart;        // the run of bytes written in order not yet handed to the disk
    sqlite3_int64 runEnd;
    std::map<sqlite3_int64, HeldWrite> *held;   // by offset; they never overlap
};
// SQLite's file follows ours in one allocation, at the strictest alignment.
constexpr int kLayerFileBytes = int((sizeof(LayerFile) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t));

LayerFile *layerFile(sqlite3_file *f) { return reinterpret_cast<LayerFile *>(f); }
sqlite3_file *systemFile(sqlite3_file *f) { return layerFile(f)->system; }

// The length of `data` without its tail of zeros; a page of zeros is looked through a block of
// words at a time.
int lengthBeforeZeros(const char *data, int size)
{
    constexpr int kBlockBytes = 64;
    int end = size;
    while (end >= kBlockBytes) {
        std::uint64_t any = 0;
        for (int i = end - kBlockBytes; i < end; i += int(sizeof(std::uint64_t))) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof(word));
            any |= word;
        }
        if (any != 0)
            break;
        end -= kBlockBytes;
    }
    while (end > 0 && data[end - 1] == 0)
        --end;
    return end;
}

// Writes the heads of the held writes that meet [from, to) (all of them by default) and forgets
// them; the first failure is answered.
int writeHeld(LayerFile *f, sqlite3_int64 from = 0, sqlite3_int64 to = std::numeric_limits<sqlite3_int64>::max())
{
    auto it = f->held->lower_bound(from);
    if (it != f->held->begin()) {
        auto before = std::prev(it);
        if (before->first + before->second.size > from)
            it = before;
    }
    while (it != f->held->end() && it->first < to) {
        const std::string &head = it->second.head;
        if (!head.empty()) {
            const int rc = f->system->pMethods->xWrite(f->system, head.data(), int(head.size()), it->first);
            if (rc != SQLITE_OK)
                return rc;
        }
        it = f->held->erase(it);
    }
    return SQLITE_OK;
}

void handRunToDisk(LayerFile *f)
{
    // Only a hint: the sync at the commit makes the bytes durable, whatever this did.
    if (f->writebackFd >= 0 && f->runEnd > f->runStart)
        (void)::sync_file_range(f->writebackFd, f->runStart, f->runEnd - f->runStart, SYNC_FILE_RANGE_WRITE);
    f->runStart = f->runEnd;
}

// Only long runs are handed on: a small save's few pages wait for its sync, as SQLite has them.
void noteWritten(LayerFile *f, sqlite3_int64 offset, int size)
{
    if (offset != f->runEnd)
        f->runStart = offset;
    f->runEnd = offset + size;
    if (f->runEnd - f->runStart >= kWritebackBytes)
        handRunToDisk(f);
}

int layerWrite(sqlite3_file *file, const void *data, int size, sqlite3_int64 offset)
{
    LayerFile *f = layerFile(file);
    sqlite3_file *system = f->system;
    const char *bytes = static_cast<const char *>(data);
    // A held write this one covers exactly is replaced; any other it meets is written first.
    if (auto it = f->held->find(offset); it != f->held->end() && it->second.size == size)
        f->held->erase(it);
    else if (const int rc = writeHeld(f, offset, offset + size); rc != SQLITE_OK)
        return rc;
    const int head = lengthBeforeZeros(bytes, size);
    sqlite3_int64 fileSize = 0;
    if (size - head >= kHeldTailBytes && system->pMethods->xFileSize(system, &fileSize) == SQLITE_OK && offset >= fileSize
        && system->pMethods->xTruncate(system, offset + size) == SQLITE_OK) {
        (*f->held)[offset] = HeldWrite{size, std::string(bytes, size_t(head))};
        return SQLITE_OK;
    }
    // Should the file not lengthen, the write itself fails in its own way (a full disk) or goes through.
    const int rc = system->pMethods->xWrite(system, data, size, offset);
    if (rc == SQLITE_OK)
        noteWritten(f, offset, size);
    return rc;
}

int layerRead(sqlite3_file *file, void *data, int size, sqlite3_int64 offset)
{
    LayerFile *f = layerFile(file);
    if (!f->held->empty()) {
        // Within one held write: its head and zeros. Across others: those are written first.
        auto it = f->held->upper_bound(offset);
        if (it != f->held->begin()) {
            const auto &[start, held] = *std::prev(it);
            if (offset + size <= start + held.size) {
                char *out = static_cast<char *>(data);
                const sqlite3_int64 skip = offset - start;
                const sqlite3_int64 fromHead = std::clamp<sqlite3_int64>(sqlite3_int64(held.head.size()) - skip, 0, size);
                if (fromHead > 0)
                    std::memcpy(out, held.head.data() + skip, size_t(fromHead));
                std::memset(out + fromHead, 0, size_t(size - fromHead));
                return SQLITE_OK;
            }
        }
        if (const int rc = writeHeld(f, offset, offset + size); rc != SQLITE_OK)
            return rc;
    }
    return f->system->pMethods->xRead(f->system, data, size, offset);
}

int layerTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    LayerFile *f = layerFile(file);
    // Held writes past the new end go with it; one across it is written first.
    if (const int rc = writeHeld(f, size, size + 1); rc != SQLITE_OK)
        return rc;
    f->held->erase(f->held->lower_bound(size), f->held->end());
    return f->system->pMethods->xTruncate(f->system, size);
}

// Whatever is made durable, seen by another connection or mapped holds every byte written.
int layerSync(sqlite3_file *file, int flags)
{
    LayerFile *f = layerFile(file);
    if (const int rc = writeHeld(f); rc != SQLITE_OK)
        return rc;
    return f->system->pMethods->xSync(f->system, flags);
}

int layerUnlock(sqlite3_file *file, int level)
{
    LayerFile *f = layerFile(file);
    if (const int rc = writeHeld(f); rc != SQLITE_OK)
        return rc;
    return f->system->pMethods->xUnlock(f->system, level);
}

int layerFetch(sqlite3_file *file, sqlite3_int64 offset, int size, void **out)
{
    LayerFile *f = layerFile(file);
    if (const int rc = writeHeld(f); rc != SQLITE_OK)
        return rc;
    return f->system->pMethods->xFetch(f->system, offset, size, out);
}

int layerClose(sqlite3_file *file)
{
    LayerFile *f = layerFile(file);
    const int written = writeHeld(f);
    delete f->held;
    f->held = nullptr;
    if (f->writebackFd >= 0)
        ::close(f->writebackFd);
    f->writebackFd = -1;
    const int rc = f->system->pMethods->xClose(f->system);
    return written != SQLITE_OK ? written : rc;
}

int layerFileSize(sqlite3_file *f, sqlite3_int64 *size) { return systemFile(f)->pMethods->xFileSize(systemFile(f), size); }
int layerLock(sqlite3_file *f, int level) { return systemFile(f)->pMethods->xLock(systemFile(f), level); }
int layerCheckReservedLock(sqlite3_file *f, int *out) { return systemFile(f)->pMethods->xCheckReservedLock(systemFile(f), out); }
int layerFileControl(sqlite3_file *f, int op, void *arg) { return systemFile(f)->pMethods->xFileControl(systemFile(f), op, arg); }
int layerSectorSize(sqlite3_file *f) { return systemFile(f)->pMethods->xSectorSize(systemFile(f)); }
int layerDeviceCharacteristics(sqlite3_file *f) { return systemFile(f)->pMethods->xDeviceCharacteristics(systemFile(f)); }
int layerShmMap(sqlite3_file *f, int region, int size, int extend, void volatile **out)
{
    return systemFile(f)->pMethods->xShmMap(systemFile(f), region, size, extend, out);
}
int layerShmLock(sqlite3_file *f, int offset, int n, int flags) { return systemFile(f)->pMethods->xShmLock(systemFile(f), offset, n, flags); }
void layerShmBarrier(sqlite3_file *f) { systemFile(f)->pMethods->xShmBarrier(systemFile(f)); }
int layerShmUnmap(sqlite3_file *f, int remove) { return systemFile(f)->pMethods->xShmUnmap(systemFile(f), remove); }
int layerUnfetch(sqlite3_file *f, sqlite3_int64 offset, void *p) { return systemFile(f)->pMethods->xUnfetch(systemFile(f), offset, p); }

const sqlite3_io_methods kLayerMethods = {
    3, layerClose, layerRead, layerWrite, layerTruncate, layerSync, layerFileSize, layerLock, layerUnlock,
    layerCheckReservedLock, layerFileControl, layerSectorSize, layerDeviceCharacteristics,
    layerShmMap, layerShmLock, layerShmBarrier, layerShmUnmap, layerFetch, layerUnfetch,
};

int layerOpen(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    // Journals and temporary files are SQLite's own, opened in the same memory.
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return gSystem->xOpen(gSystem, name, file, flags, outFlags);
    LayerFile *f = layerFile(file);
    f->base.pMethods = nullptr;
    f->system = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + kLayerFileBytes);
    f->writebackFd = -1;
    f->runStart = f->runEnd = 0;
    f->held = nullptr;
    const int rc = gSystem->xOpen(gSystem, name, f->system, flags, outFlags);
    // SQLite closes a file whose methods are set, even after a failed open.
    if (f->system->pMethods) {
        f->held = new std::map<sqlite3_int64, HeldWrite>();
        f->base.pMethods = &kLayerMethods;
    }
    // The hints need a descriptor; a read-only one of the same name serves (should another file
    // be there by now, a hint only starts that one's writing early).
    if (rc == SQLITE_OK && name && (flags & SQLITE_OPEN_READWRITE))
        f->writebackFd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return rc;
}

int layerDelete(sqlite3_vfs *, const char *name, int syncDir) { return gSystem->xDelete(gSystem, name, syncDir); }
int layerAccess(sqlite3_vfs *, const char *name, int flags, int *out) { return gSystem->xAccess(gSystem, name, flags, out); }
int layerFullPathname(sqlite3_vfs *, const char *name, int size, char *out) { return gSystem->xFullPathname(gSystem, name, size, out); }
void *layerDlOpen(sqlite3_vfs *, const char *name) { return gSystem->xDlOpen(gSystem, name); }
void layerDlError(sqlite3_vfs *, int size, char *out) { gSystem->xDlError(gSystem, size, out); }
void (*layerDlSym(sqlite3_vfs *, void *handle, const char *symbol))(void) { return gSystem->xDlSym(gSystem, handle, symbol); }
void layerDlClose(sqlite3_vfs *, void *handle) { gSystem->xDlClose(gSystem, handle); }
int layerRandomness(sqlite3_vfs *, int size, char *out) { return gSystem->xRandomness(gSystem, size, out); }
int layerSleep(sqlite3_vfs *, int microseconds) { return gSystem->xSleep(gSystem, microseconds); }
int layerCurrentTime(sqlite3_vfs *, double *out) { return gSystem->xCurrentTime(gSystem, out); }
int layerGetLastError(sqlite3_vfs *, int size, char *out) { return gSystem->xGetLastError(gSystem, size, out); }
int layerCurrentTimeInt64(sqlite3_vfs *, sqlite3_int64 *out) { return gSystem->xCurrentTimeInt64(gSystem, out); }

const char kLayerName[] = "scenira-store";

} // namespace

const char *sqliteStoreFileLayerName()
{
    static const bool registered = [] {
        gSystem = sqlite3_vfs_find(nullptr);
        if (!gSystem)
            return false;
        static sqlite3_vfs layer{};
        layer.iVersion = 2;
        layer.szOsFile = kLayerFileBytes + gSystem->szOsFile;
        layer.mxPathname = gSystem->mxPathname;
        layer.zName = kLayerName;
        layer.xOpen = layerOpen;
        layer.xDelete = layerDelete;
        layer.xAccess = layerAccess;
        layer.xFullPathname = layerFullPathname;
        layer.xDlOpen = layerDlOpen;
        layer.xDlError = layerDlError;
        layer.xDlSym = layerDlSym;
        layer.xDlClose = layerDlClose;
        layer.xRandomness = layerRandomness;
        layer.xSleep = layerSleep;
        layer.xCurrentTime = layerCurrentTime;
        layer.xGetLastError = layerGetLastError;
        layer.xCurrentTimeInt64 = layerCurrentTimeInt64;
        return sqlite3_vfs_register(&layer, 0) == SQLITE_OK;
    }();
    // Without it, SQLite's own layer: the same files, written as SQLite writes them.
    return registered ? kLayerName : nullptr;
}

} // namespace tq
