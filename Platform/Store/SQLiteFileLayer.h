#pragma once
// The file layer the SQLite store's connections open their files through: SQLite's own, except
// for how a database file grows. Internal to the store layer.
//
// A large value is stepped into its row as zeros of its length, which SQLite writes out page by
// page, reads back and writes again once the value's bytes go into the row: every byte of the
// media went to the file twice. Here a write past the end of the file whose tail is zeros
// lengthens the file over it (which reads as zeros) and holds back the bytes before that tail;
// reads of it are answered from what is held, a write of the same place replaces it, and what
// is still held is written before the file is synced, unlocked, mapped, cut or closed, and
// before any other read or write that meets it. So the file is, byte for byte, what SQLite
// wrote whenever anyone else can see it. Runs of bytes written in order are handed to the disk
// as they come, so that the sync at the commit waits for little more than the last of them.
namespace tq {

// The name to give sqlite3_open_v2; registered the first time it is asked for.
const char *sqliteStoreFileLayerName();

} // namespace tq
