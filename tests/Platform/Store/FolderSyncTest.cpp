// A store file moved into place is durable only once its folder is synced. This program
// stands in for the C library's rename and fsync (passing every call on) to see the order in
// which the store makes them.
#include "StoreTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
std::vector<std::string> *gCalls = nullptr;   // "rename <to>", "fsync <path>" while recording

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(const std::string &call)
{
    std::lock_guard lock(gMutex);
    if (gCalls)
        gCalls->push_back(call);
}

} // namespace

extern "C" int rename(const char *from, const char *to) noexcept
{
    static const auto real = next<int (*)(const char *, const char *)>("rename");
    const int rc = real(from, to);
    if (rc == 0)
        note(std::string("rename ") + to);
    return rc;
}

extern "C" int fsync(int fd)
{
    static const auto real = next<int (*)(int)>("fsync");
    char path[PATH_MAX] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), path, sizeof path - 1) > 0)
        note(std::string("fsync ") + path);
    return real(fd);
}

using namespace tq;

TEST(StoreFolderSync, EveryRenameIntoPlaceIsFollowedByASyncOfTheFolder)
{
    for (const QString &type : {kSQLiteStoreType, kXMLStoreType}) {
        QTemporaryDir dir;
        const QString folder = QFileInfo(dir.path()).canonicalFilePath();
        const QString path = QDir(folder).filePath(type == kSQLiteStoreType ? "doc.scenira" : "doc.sceniraxml");
        test::Stack s(kXMLStoreType, QString());
        s.context->insertNewObject("Scene");
        std::vector<std::string> calls;
        {
            std::lock_guard lock(gMutex);
            gCalls = &calls;
        }
        ASSERT_TRUE(s.coordinator->migratePersistentStore(type, path, &s.error)) << s.error.localizedDescription().toStdString();
        s.context->insertNewObject("ChapterMarker");
        ASSERT_TRUE(s.context->save());   // XML: written aside and renamed again
        {
            std::lock_guard lock(gMutex);
            gCalls = nullptr;
        }
        const std::string renamed = "rename " + path.toStdString(), synced = "fsync " + folder.toStdString();
        int renames = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (calls[i] != renamed)
                continue;
            ++renames;
            EXPECT_TRUE(i + 1 < calls.size() && calls[i + 1] == synced) << type.toStdString() << ": rename " << renames << " not followed by "
                                                                          << synced;
        }
        EXPECT_EQ(renames, type == kSQLiteStoreType ? 1 : 2) << type.toStdString();
    }
}
