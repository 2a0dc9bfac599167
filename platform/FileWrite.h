#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

class QIODevice;

// Every file the program writes for a person goes through here: it is written as a new file beside
// its destination, every write checked, flushed, synced to disk and closed with its close checked,
// and only then renamed over the destination. The destination holds its old content or the
// complete new one, never a part. (QSaveFile is not enough: its commit() can report success when
// its last buffered block was refused by a full disk.)
namespace FileWrite {

// A file whose writes are watched: Qt reports a write that the disk took only in part as a short
// write, without an error, so a writer that does not compare counts (an image or PDF writer) would
// not notice. Any such write marks the file refused.
// Every few megabytes written, the system is asked to start writing them to the disk, so a large
// file goes to the disk while the rest of it is made rather than all at the sync that ends it.
class File : public QFile {
public:
    bool refused() const { return failed; }
    // For a file opened again: its earlier writes no longer count.
    void forgetRefusal()
    {
        failed = false;
        unsent = 0;
    }

protected:
    qint64 writeData(const char* data, qint64 length) override;

private:
    bool failed = false;
    qint64 unsent = 0;   // bytes written since the disk was last asked to take them
};

// The reason given when the disk refused data: full, over a quota or over a size limit.
QString diskRefused();
// The reason for the error number `error` of a failed write: diskRefused() for a full disk, the
// system's text otherwise.
QString reasonFor(int error);

// The file a write to `path` replaces: its absolute form, or for a symbolic link the file the link
// finally points to (the link stays a link). Empty, with the reason in *error, for a link that
// points nowhere or loops, and for a name that leads to a named pipe, a device or a socket, which
// is never written to or replaced.
QString saveTarget(const QString& path, QString* error);
// The permission bits of the existing regular file `target`; -1 when there is none (a new file
// gets the process's default).
int modeFor(const QString& target);
// Whether `target` is an existing file that this process may not write, as the system answers
// for its user, groups and access lists, or one marked read-only for everyone (refused to the
// superuser too). Such a file is not replaced, even where the folder would allow it.
bool isReadOnlyFile(const QString& target);
// What tells a file from another one, or from itself after a change: its device and inode, size,
// modification and change times to the nanosecond, links, permission bits, owner and group. Empty
// when the file cannot be found. The second form is for a file open under the descriptor `fd`.
QList<qint64> fileStamp(const QString& path);
QList<qint64> fileStamp(int fd);
// The digest (SHA-256) of the bytes of the file open under `fd`, read whole from its start;
// empty when it could not be read, or when `stop` was set meanwhile. The file's offset is left
// alone, so another reader of `fd` may go on at once. With `copyTo`, the bytes read are written
// there too; *copied tells whether all of them were.
QByteArray contentDigest(int fd, const std::atomic<bool>* stop = nullptr, int copyTo = -1, bool* copied = nullptr);
// A new file without a name, for a copy of the `size` bytes of the file at `path` that only this
// process reaches and that goes when it is closed (also when the process is killed): in the
// file's own folder, on the same disk, when that disk has room for it to spare, else in the
// temporary folder when that has. Open for reading and writing; -1 when there is room nowhere.
int namelessCopyFor(const QString& path, qint64 size);
// A fresh hidden name in the folder of `path`, for the new file that will replace it. The first
// time in a folder, the working copies there that saves which never finished left behind (the
// process was killed) are removed.
QString tempFileFor(const QString& path);

// The folder in which the working copy that replaces `target` is made: the target's own folder
// where this process may write there; else, for a file it may write in a folder it may not (a
// group's file in someone else's folder), a folder of its own on the same disk where it has one
// (its home, its cache), else the temporary folder. Such a copy is then written over the file in
// place (writeOver) instead of renamed over it.
QString workingFolderFor(const QString& target);
// Writes the bytes of the file `from` over the existing file `to` in place, from its start, cuts
// it to their length and syncs it to disk, then reads it back: true when `to` holds exactly those
// bytes. `to` keeps its owner, group, permission bits and extended attributes. On failure `to`
// may be cut short or mixed: `from` is left for the caller, who keeps it and names it; *error
// says why.
bool writeOver(const QString& from, const QString& to, QString* error);

// Whether the disk that holds `folder` refuses a file of a megabyte more (full, over a quota or
// over the size limit): asked by setting that much aside in a new file there, removed again. For
// telling why another program failed to write there.
bool noRoomIn(const QString& folder);

// Creates `path` anew (never over an existing file) with the permission bits `mode` (-1: the
// process's default) and opens it in `file` for unbuffered writing, so that a refused block shows
// at the write that was refused. False, with errno set, when it cannot be created.
bool createNewFile(File& file, const QString& path, int mode);
// Opens the file at `path`, one this process made, cut back to its first `length` bytes, for
// unbuffered writing after them; finishNewFile ends it as it ends a new file (and removes it when
// anything failed). False, with errno set, when it cannot be opened or cut.
bool reopenCut(File& file, const QString& path, qint64 length);
// Ends the file at `path` that createNewFile opened: flushes it, syncs it to disk and closes it,
// each step checked. `written` says whether its writer made the whole content. Empty when the file
// is complete on disk; otherwise the file is removed and the result is diskRefused() when a write,
// the sync or the close failed, empty when only the writer gave up.
QString finishNewFile(File& file, const QString& path, bool written);
// Renames `from` over `to` in one step; a `to` that is a named pipe, a device or a socket is
// refused. An existing `to` passes its owner and group (where the
// process may set them), permission bits and extended attributes on to `from` first. On failure
// `to` is untouched and `from` is left for the caller, who removes it or, when it holds the only
// copy of unsaved work, keeps it. A large file replaced is let go of on a thread of its own:
// giving its space and cached pages back to the system takes tens of milliseconds for a few
// hundred megabytes, which the caller need not wait for.
bool replaceFile(const QString& from, const QString& to, QString* error);

// Writes a file at `path` whole, or leaves what was there as it was: `fill` writes the content
// into the device it is given and returns false when it could not make it (*why may then hold its
// reason). A symbolic link at `path` stays a link to the replaced file; a read-only file is not
// replaced. Empty on success; otherwise the reason, in words a person can act on.
QString writeFile(const QString& path, const std::function<bool(QIODevice& out, QString* why)>& fill);
QString writeFile(const QString& path, const QByteArray& bytes);

} // namespace FileWrite
