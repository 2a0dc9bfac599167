#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFile;
class QObject;

// Small, stateless integrations with the operating system.
namespace Platform {

// The process-wide test-mode flag: set once at start, before any other thread runs.
void setTestMode(bool on);
bool testMode();
// A scripted run whose shown, framed window takes a person's keys and clicks: popups open and a
// field editor commits when it loses the focus, as outside test mode. Set once at start.
void setLiveInput(bool on);
bool liveInput();

// A folder private to this process run (mode 0700, under the temporary folder), made on first
// use. Test mode keeps its data, settings and logs there instead of in a fixed shared name, so
// parallel runs never see each other and no other user can plant files in it.
QString testRunFolder();

// Makes `path` a folder of ours that only we can enter: created 0700 when missing; an existing
// one must be a real folder (not a link) owned by this user, and is made 0700. False otherwise.
bool makePrivateFolder(const QString& path);
// The folder `name` inside the user's cache folder (the run's private folder in test mode), made
// private with makePrivateFolder; empty when it can't be made safely. The cache folder itself may
// be shared with other parts of the program; only `name` must be ours alone.
QString privateCacheFolder(const QString& name);
// Writes all `size` bytes to the open file `fd`, going on after a partial write or an interrupted
// call. False when the disk takes fewer: it is full, the file reached the process's size limit,
// or the device failed.
bool writeAll(int fd, const char* data, qint64 size);
// Puts what was written to `fd` on disk and closes it; the descriptor is closed in any case.
// False when either step failed (a full disk may only say so here).
bool syncAndClose(int fd);
// Writes `bytes` to `path` as a new file (0600) in the same folder that then takes the place of
// whatever `path` named, in one step: a link at `path` is replaced, never followed, and readers
// never see a half-written file. False, with nothing left behind, when any step fails.
bool replaceFile(const QString& path, const QByteArray& bytes);
// What `path` leads to (links followed) when that is no regular file, in a person's words: "a
// folder", "a named pipe", "a device", "a socket" or "something else"; empty for a regular file
// and for a name that leads nowhere.
QString fileKind(const QString& path);
// The one guard in front of every read of a file a person names: empty when `path` leads to a
// regular file or to nothing at all (the open that follows says so), else the sentence that
// refuses it, "PATH is a named pipe, not a file." (or a folder, a device, a socket). Looks only
// at the name: nothing is opened, so a pipe with no writer never keeps the caller waiting.
QString notAFile(const QString& path);
// True, with notAFile's sentence in *error (may be null), when `path` leads to something other
// than a regular file; false for a regular file and for nothing at all.
bool refusedAsNotAFile(const QString& path, QString* error);
// Opens `path` read-only into `file` only when it is a regular file: refused by notAFile first,
// then opened without waiting and looked at again, so a name swapped for a pipe meanwhile never
// blocks either. False when refused, with notAFile's sentence in *refused (may be null), or when
// the system would not open it, with *refused empty and errno saying why. The file is opened from
// its descriptor, so its fileName() is empty: the caller keeps the path.
bool openRegularFile(QFile& file, const QString& path, QString* refused = nullptr);
// Reads a file the user picked, only when it is a regular file of at most `maxBytes` bytes, through
// openRegularFile. Empty, with the reason in *error (may be null) as notAFile's sentence, "too
// large" or the system's message, when it can't be read.
QByteArray readRegularFile(const QString& path, qint64 maxBytes, QString* error = nullptr);

// Whether the file was downloaded from the internet: browsers record where a download came from
// in the extended attribute "user.xdg.origin.url". A file system without extended attributes
// marks nothing, so its files never count as downloaded.
bool isFromInternet(const QString& path);

// Whether the file lies inside the "Printed" subfolder of the data folder, where printed jobs are
// placed. Both are compared as canonical paths, so links and "..", and a relative path, cannot
// disguise either side; a missing file or folder never matches.
bool isPrintedJob(const QString& path);

// Makes the program the desktop's default application for PDF files: writes the desktop entry
// "quillmar.desktop" for the running executable into the user's applications folder
// ($XDG_DATA_HOME/applications) and names it the default for application/pdf through xdg-mime.
// `iconPng`, when not empty, is a PNG image that the entry shows as the program's icon (stored
// beside the user's icons in $XDG_DATA_HOME/icons). On failure returns false and puts one
// user-facing sentence into *error (when not null). In test mode it succeeds at once and changes
// nothing.
bool registerPdfHandler(QString* error, const QByteArray& iconPng = QByteArray());

// Whether xdg-mime names the program's desktop entry as the default application for PDF files
// and that entry starts this program file. False when it names another one, none, gives no
// answer, or the entry starts another program. Reads the real state in test mode too. Blocks
// while xdg-mime runs (up to 15 seconds).
bool isDefaultPdfApp();
// The same check on a thread of its own: `done` runs later on `context`'s thread with the answer,
// unless `context` is gone by then.
void checkDefaultPdfApp(QObject* context, std::function<void(bool)> done);

// Opens the system's settings for default applications. Desktops differ too much for one way to
// do that, and xdg-mime changes the default directly, so this does nothing here.
void openDefaultAppsSettings();

// The file of the installed font whose full name ("DejaVu Sans Bold") is `fullName`, compared
// ignoring case; empty when no installed font has that name (a font that fontconfig would only
// substitute doesn't count). The Windows core fonts, which Debian can't ship, are found as their
// metric-compatible stand-ins: Arial as Liberation Sans, Times New Roman as Liberation Serif,
// Courier New as Liberation Mono (style words kept: "Arial Bold" is "Liberation Sans Bold"), and
// Arial Unicode MS as DejaVu Sans. Any thread.
QString macFontFile(const QString& fullName);
// The file of the installed font of `family` in the style asked for, as fontconfig lists it: the
// family compared as fontconfig compares families (ignoring case and blanks, so "DejaVuSans" and
// "Deja Vu Sans" are "DejaVu Sans"), bold or not, italic (or oblique) or not, the weight nearest
// the regular or bold one and then the normal width preferred. Empty when the family has no face
// of that style (a font fontconfig would only substitute doesn't count). Any thread.
QString fontFileByFamily(const QString& family, bool bold, bool italic);
// The file of the installed font whose PostScript name is exactly `postScriptName`; empty when
// none. Any thread.
QString fontFileByPostScriptName(const QString& postScriptName);
// Reads the system's font configuration (fontconfig's files and caches, which the first text a
// window lays out needs) on a thread of its own, so that a start can go on with what needs no
// fonts. awaitFontConfiguration() waits until that read has ended; it returns at once when none
// was started. Both on the main thread; a second start does nothing.
void startReadingFontConfiguration();
void awaitFontConfiguration();

// The Print dialog's PDF menu entry (a script other programs' print dialogs offer) has no Linux
// counterpart: none is ever installed, installing fails in every mode with the not-available
// sentence in *error (when not null), and removing one that isn't there succeeds.
bool pdfServiceInstalled();
bool installPdfService(QString* error);
bool removePdfService(QString* error);

// "<feature> is not available in the Linux version yet.", translated; `feature` is a fixed English
// phrase.
QString notAvailable(const char* feature);

} // namespace Platform
